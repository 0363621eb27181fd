#include "ui/shell/subsurface_push_message.h"

#include "sync/subsurface_git/subsurface_sync.h"
#include "ui/shell/message_bar.h"

namespace kb::ui {

PushMessage subsurfacePushMessage(const subsurface::SubsurfaceSyncResult& result)
{
    const auto skipped = result.aborted.size();
    if (result.pushed == 0 && skipped == 0)
        return {QStringLiteral("Already up to date."), MessageBar::kDefaultTimeoutMs};
    QString text = QStringLiteral("Pushed %1 dive(s)").arg(result.pushed);
    if (skipped >= 1)
        text += QStringLiteral(", skipped %1 (foreign edits)").arg(skipped);
    if (result.unchanged >= 1)
        text += QStringLiteral(", %1 unchanged").arg(result.unchanged);
    return {text + QStringLiteral("."), MessageBar::kDefaultTimeoutMs};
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
