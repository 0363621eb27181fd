// The one error type of the dive-log parser: the log bytes do not have the
// shape of a dive log. The import flow catches it per dive and goes on.
#pragma once

#include <stdexcept>

namespace kb::shearwater {

class FormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kb::shearwater
