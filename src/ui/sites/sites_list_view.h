// Every dive site with its dive count and dates; rename (a merge onto an
// existing name) or remove a site across all dives. Holds its own sites
// holder for as long as it is shown.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/sites/name_stats_list.h"
#include "ui/sites/sites_notifier.h"

namespace kb::ui {

class SitesListView : public QWidget {
    Q_OBJECT
public:
    explicit SitesListView(db::DiveAnnotationsDao& annotations, QWidget* parent = nullptr);
    ~SitesListView() override;

    [[nodiscard]] SitesNotifier& notifier() { return *m_n; }
    [[nodiscard]] NameStatsList& list() { return *m_list; }

private:
    std::unique_ptr<SitesNotifier> m_n;
    NameStatsList* m_list = nullptr;
};

} // namespace kb::ui
