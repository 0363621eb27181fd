#include "ui/shell/subsurface_push_message.h"

#include "sync/subsurface_git/subsurface_sync.h"
#include "ui/shell/message_bar.h"

#include <QStringList>

namespace kb::ui {

namespace {

QString dives(std::int64_t count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" dive") : QStringLiteral(" dives"));
}

} // namespace

QString SubsurfacePushOutcome::text() const
{
    QStringList sentences{headline};
    if (skipped)
        sentences.append(*skipped);
    if (heldBack)
        sentences.append(*heldBack);
    return sentences.join(QStringLiteral(". "));
}

SubsurfacePushOutcome subsurfacePushOutcome(const subsurface::SubsurfaceSyncResult& result)
{
    SubsurfacePushOutcome outcome;
    const auto skipped = static_cast<std::int64_t>(result.aborted.size());
    if (skipped > 0)
        outcome.skipped = QStringLiteral("Skipped ") + dives(skipped);
    if (result.heldBack > 0) {
        // The import stored them from a repository that lacks them now: the
        // account's before a switch, or this one before they were deleted
        // there. Either way a push would copy them in.
        const bool one = result.heldBack == 1;
        outcome.heldBack = dives(result.heldBack) +
            QStringLiteral(" came from another Subsurface account, or %1 deleted from this one, and %2 not pushed here")
                .arg(one ? QStringLiteral("was") : QStringLiteral("were"), one ? QStringLiteral("is") : QStringLiteral("are"));
    }
    if (result.pushed > 0)
        outcome.headline = QStringLiteral("Pushed ") + dives(result.pushed) + QStringLiteral(" to Subsurface");
    else if (!outcome.skipped && !outcome.heldBack)
        outcome.headline = QStringLiteral("Already up-to-date with Subsurface");
    else
        outcome.headline = QStringLiteral("Nothing pushed to Subsurface");
    return outcome;
}

PushMessage subsurfacePushMessage(const subsurface::SubsurfaceSyncResult& result)
{
    return {subsurfacePushOutcome(result).text(), MessageBar::kDefaultTimeoutMs};
}

PushMessage subsurfacePushFailureMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const subsurface::NoCredentialsException&) {
        return {QStringLiteral("No Subsurface Cloud credentials saved. Add them in Settings → Subsurface Cloud."), 4000};
    } catch (const subsurface::SubsurfaceSyncException& e) {
        return {QStringLiteral("Sync failed: ") + e.message(), MessageBar::kDefaultTimeoutMs};
    } catch (const std::exception& e) {
        return {QStringLiteral("Sync failed: ") + QString::fromUtf8(e.what()), MessageBar::kDefaultTimeoutMs};
    } catch (...) {
        return {QStringLiteral("Sync failed: unknown error"), MessageBar::kDefaultTimeoutMs};
    }
}

} // namespace kb::ui
