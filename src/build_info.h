// Version and build information of the executable.
#pragma once

namespace kb {
[[nodiscard]] const char* appVersion();
}
