#include "build_info.h"

namespace kb {
const char* appVersion()
{
    return KB_VERSION;
}
} // namespace kb
