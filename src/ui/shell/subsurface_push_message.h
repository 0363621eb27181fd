// What a Subsurface push says it did, in one wording per outcome wherever
// it is shown: the shell's "Push to Subsurface Cloud", and "Sync now" and
// "Push to Subsurface" of the Sync tab.
#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace kb::subsurface {
struct SubsurfaceSyncResult;
}

namespace kb::ui {

struct PushMessage {
    QString text;
    int timeoutMs;
};

/// The sentences of one push result: the headline ("Pushed 8 dives to
/// Subsurface", "Already up-to-date with Subsurface" only when nothing is
/// left unwritten, else "Nothing pushed to Subsurface"), then the dives
/// skipped and the dives held back, when there are any.
struct SubsurfacePushOutcome {
    QString headline;
    std::optional<QString> skipped; ///< "Skipped 2 dives"
    std::optional<QString> heldBack; ///< "8 dives came from another Subsurface account …"

    /// The sentences joined by ". ".
    [[nodiscard]] QString text() const;
};

[[nodiscard]] SubsurfacePushOutcome subsurfacePushOutcome(const subsurface::SubsurfaceSyncResult& result);

/// The outcome's text, shown for the default time.
[[nodiscard]] PushMessage subsurfacePushMessage(const subsurface::SubsurfaceSyncResult& result);
/// The text for a failed push; `error` is the exception the push ended with.
[[nodiscard]] PushMessage subsurfacePushFailureMessage(const std::exception_ptr& error);

} // namespace kb::ui
