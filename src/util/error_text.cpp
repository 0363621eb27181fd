/*
 * Gets a message out of a captured exception by rethrowing it, since an exception_ptr offers no
 * direct access; logging builds on that same text.
 */
#include "util/error_text.h"

#include "util/debug_log.h"

namespace kb::util {

std::string errorText(const std::exception_ptr& error)
{
    if (!error)
        return "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string logFailure(std::string_view step, const std::exception_ptr& error)
{
    std::string text = errorText(error);
    std::string line;
    // The 9 is the length of " failed: ".
    line.reserve(step.size() + 9 + text.size());
    line.append(step).append(" failed: ").append(text);
    debugLog(line);
    return text;
}

} // namespace kb::util
