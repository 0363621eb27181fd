#include "ui/buddies/buddies_notifier.h"

#include "data/db/sync/sync_watch.h"

namespace kb::ui {

BuddiesNotifier::BuddiesNotifier(db::DiveAnnotationsDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.buddyStats(); }, dao.watchChanges(), false, parent)
    , m_dao(dao)
{
}

std::int64_t BuddiesNotifier::rename(const std::string& oldName, const std::string& newName)
{
    // Merged counts (a dive naming both counts once) are the store's to
    // tell: read once after the write, not once more on its echo.
    const std::int64_t changed = saveWithoutEcho([&] { return m_dao.renameBuddy(oldName, newName); });
    load();
    return changed;
}

void BuddiesNotifier::remove(const std::string& name)
{
    (void)saveWithoutEcho([&] { return m_dao.deleteBuddy(name); });
    load();
}

} // namespace kb::ui
