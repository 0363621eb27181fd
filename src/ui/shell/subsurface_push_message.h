// The message bar text after "Push to Subsurface Cloud".
#pragma once

#include <QString>

#include <exception>

namespace kb::subsurface {
struct SubsurfaceSyncResult;
}

namespace kb::ui {

struct PushMessage {
    QString text;
    int timeoutMs;
};

[[nodiscard]] PushMessage subsurfacePushMessage(const subsurface::SubsurfaceSyncResult& result);
/// The text for a failed push; `error` is the exception the push ended with.
[[nodiscard]] PushMessage subsurfacePushFailureMessage(const std::exception_ptr& error);

} // namespace kb::ui
