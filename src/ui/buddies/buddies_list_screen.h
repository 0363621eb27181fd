// Every buddy named on a dive, with the number of dives and the dates;
// rename (a merge onto an existing name) or remove a buddy across all dives.
#pragma once

#include <QWidget>

#include <memory>

#include "ui/buddies/buddies_notifier.h"
#include "ui/sites/name_stats_list.h"

namespace kb::ui {

class PageAppBar;

class BuddiesListScreen : public QWidget {
    Q_OBJECT
public:
    explicit BuddiesListScreen(db::DiveAnnotationsDao& annotations, QWidget* parent = nullptr);
    ~BuddiesListScreen() override;

    [[nodiscard]] BuddiesNotifier& notifier() { return *m_n; }
    [[nodiscard]] NameStatsList& list() { return *m_list; }
    [[nodiscard]] PageAppBar* appBar() const { return m_bar; }

Q_SIGNALS:
    void backRequested();

private:
    std::unique_ptr<BuddiesNotifier> m_n;
    PageAppBar* m_bar = nullptr;
    NameStatsList* m_list = nullptr;
};

} // namespace kb::ui
