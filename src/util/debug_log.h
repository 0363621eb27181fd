// One place where developer-facing debug lines go. Qt-free so every layer can
// write them; the application may route them elsewhere (e.g. to qDebug) and
// tests may capture them.
#pragma once

#include <functional>
#include <string_view>

namespace kb::util {

using DebugLogSink = std::function<void(std::string_view line)>;

/// Writes one debug line (without a trailing newline) to the current sink;
/// the default sink writes it to stderr. Safe to call from any thread.
void debugLog(std::string_view line);

/// Replaces the sink and returns the previous one; an empty sink restores
/// the default.
DebugLogSink setDebugLogSink(DebugLogSink sink);

} // namespace kb::util
