#include "ui/sites/sites_notifier.h"

#include "data/db/sync/sync_watch.h"

namespace kb::ui {

SitesNotifier::SitesNotifier(db::DiveAnnotationsDao& dao, QObject* parent)
    : ListHolder([&dao] { return dao.siteStats(); }, dao.watchChanges(), false, parent)
    , m_dao(dao)
{
}

std::int64_t SitesNotifier::rename(const std::string& oldName, const std::string& newName)
{
    const std::int64_t changed = m_dao.renameSite(oldName, newName);
    load();
    return changed;
}

void SitesNotifier::remove(const std::string& name)
{
    (void)m_dao.deleteSite(name);
    load();
}

} // namespace kb::ui
