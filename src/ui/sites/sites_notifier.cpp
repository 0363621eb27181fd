#include "ui/sites/sites_notifier.h"

#include "data/db/sync/sync_watch.h"

namespace kb::ui {

SitesNotifier::SitesNotifier(db::DiveAnnotationsDao& dao, QObject* parent)
    : ListHolder(
          [this, &dao] {
              std::vector<db::SiteStat> named = dao.siteStats();
              std::vector<UnnamedSite> unnamed;
              for (auto& [key, site] : ui::unnamedSites(dao, dao.distinctSiteCoords()))
                  if (!site.diveNumbers.empty())
                      unnamed.push_back(std::move(site));
              // Both or neither: a failed read keeps the list as it was.
              m_unnamed = std::move(unnamed);
              return named;
          },
          dao.watchChanges(), false, parent)
    , m_dao(dao)
{
}

std::int64_t SitesNotifier::rename(const std::string& oldName, const std::string& newName)
{
    // A site's row sums many dives: it is read once after the write, not
    // once more on the write's echo.
    const std::int64_t changed = saveWithoutEcho([&] { return m_dao.renameSite(oldName, newName); });
    load();
    return changed;
}

void SitesNotifier::remove(const std::string& name)
{
    (void)saveWithoutEcho([&] { return m_dao.deleteSite(name); });
    load();
}

} // namespace kb::ui
