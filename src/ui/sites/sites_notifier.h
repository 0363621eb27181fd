// The dive sites as the annotations name them: one row per trimmed site
// name with its dive count, date range and latest position, and the places
// on the map that carry no name, reloaded on every change of the
// annotations.
#pragma once

#include <cstdint>
#include <string>

#include "data/db/dao/dive_annotations_dao.h"
#include "ui/equipment/list_holder.h"
#include "ui/sites/unnamed_sites.h"

namespace kb::ui {

class SitesNotifier : public ListHolder<db::SiteStat> {
public:
    explicit SitesNotifier(db::DiveAnnotationsDao& dao, QObject* parent = nullptr);

    [[nodiscard]] std::vector<db::SiteStat> sites() const { return rows(); }
    /// The places with a position and no site name that hold a live dive, as
    /// loaded with the sites.
    [[nodiscard]] const std::vector<UnnamedSite>& unnamedSites() const { return m_unnamed; }
    /// Renames the site on every dive (onto an existing name: a merge),
    /// loads once (the write's echo reloads nothing), and gives the number
    /// of annotations changed.
    std::int64_t rename(const std::string& oldName, const std::string& newName);
    /// Clears the site from every dive (the dives stay) and loads once.
    void remove(const std::string& name);

private:
    db::DiveAnnotationsDao& m_dao;
    std::vector<UnnamedSite> m_unnamed;
};

} // namespace kb::ui
