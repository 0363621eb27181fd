#include "util/debug_log.h"

#include "util/url_credentials.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace kb::util {
namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

DebugLogSink& currentSink()
{
    static DebugLogSink sink;
    return sink;
}

} // namespace

void debugLog(std::string_view line)
{
    // A URL a line names (a remote's, as a library wrote it) keeps no
    // password in a log.
    const std::string said =
        line.find("://") == std::string_view::npos ? std::string(line) : withoutUrlCredentials(line);
    line = said;
    // Held while writing so lines from different threads never interleave.
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(line);
        return;
    }
    std::cerr << line << '\n';
}

DebugLogSink setDebugLogSink(DebugLogSink sink)
{
    std::lock_guard lock(sinkMutex());
    return std::exchange(currentSink(), std::move(sink));
}

} // namespace kb::util
