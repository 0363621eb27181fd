// The buddies as the annotations list them: one row per trimmed name with
// its dive count (a name counts once per dive) and date range, reloaded on
// every change of the annotations.
#pragma once

#include <cstdint>
#include <string>

#include "data/db/dao/dive_annotations_dao.h"
#include "ui/equipment/list_holder.h"

namespace kb::ui {

class BuddiesNotifier : public ListHolder<db::BuddyStat> {
public:
    explicit BuddiesNotifier(db::DiveAnnotationsDao& dao, QObject* parent = nullptr);

    [[nodiscard]] std::vector<db::BuddyStat> buddies() const { return rows(); }
    /// Renames the buddy on every dive (onto an existing name: a merge, a
    /// dive naming both keeps one), loads once (the write's echo reloads
    /// nothing), and gives the number of annotations changed.
    std::int64_t rename(const std::string& oldName, const std::string& newName);
    /// Takes the name off every dive (the dives and other buddies stay) and
    /// loads once.
    void remove(const std::string& name);

private:
    db::DiveAnnotationsDao& m_dao;
};

} // namespace kb::ui
