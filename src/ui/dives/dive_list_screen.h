// The root page of the Dives tab: every dive by month under a debounced
// search field, the filter sheet and its removable chips, and one list view
// whose delegate paints the rows. Opening a dive or a merged group is
// announced for the detail screens to pick up; the list reloads when the
// page they push is closed (the shell watches its navigator for that).
#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "data/db/merged_dive.h"
#include "ui/dives/dive_filters.h"
#include "ui/dives/dive_list_items.h"

class QAction;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;

namespace kb::ui {

class DiveListModel;
class DiveListNotifier;
class DiveListView;
class DiveRowDelegate;
struct DiveListSnapshot;

class DiveListScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSearchDebounceMs = 150;
    /// How long "Dive #N deleted" shows with its "UNDO" (longer while the
    /// focus is in it; gone when the diver leaves the list's page).
    static constexpr int kDeletedMessageMs = 6000;

    explicit DiveListScreen(DiveListNotifier& notifier, QWidget* parent = nullptr);
    ~DiveListScreen() override;

    [[nodiscard]] DiveListModel& model() const { return *m_model; }
    [[nodiscard]] DiveListView& view() const { return *m_view; }
    [[nodiscard]] const DiveFilterSelection& filter() const { return m_filter; }
    [[nodiscard]] QString query() const { return m_query; }
    /// The dives that passed the last filter pass, in list order.
    [[nodiscard]] const std::vector<DiveRow>& filteredDives() const { return *m_filtered; }
    /// How many filter passes ran (a debounced burst of typing runs one).
    [[nodiscard]] int filterPasses() const { return m_filterPasses; }

    /// The dive shown now on the page this list opened (paged to from the
    /// one opened): its row becomes the current one, so the list comes back
    /// on the dive last read.
    void showAsCurrent(const std::string& diveId);

    void setFilter(DiveFilterSelection selection);
    /// Puts the text in the search field and applies it at once.
    void setQuery(const QString& text);
    /// Reloads the list; a failure is written as "loadDives failed: <error>".
    void refresh();
    /// How long the deleted dive's bar shows (tests shorten it).
    void setDeletedMessageMs(int ms) { m_deletedMessageMs = ms; }

    /// The filter sheet over the facets of all loaded dives.
    QCoro::Task<> openFilterSheet();
    /// Asks "Delete dive?" for the dive, then hides it with an undo.
    QCoro::Task<> confirmDelete(std::string diveId);
    /// Reads the members' samples and announces the merged dive.
    QCoro::Task<> openMerged(MergeGroup group);

Q_SIGNALS:
    /// A dive was tapped: the pager's dives (the filtered list), the
    /// position of the tapped one and the running numbers.
    void openDiveRequested(const std::vector<kb::db::Dive>& dives, int index, const kb::ui::DiveNumbers& numbers);
    /// A merged group was opened: the merged dive with its samples, the
    /// earliest member's running number, and the earliest member's id, whose
    /// annotations the detail screen edits.
    void openMergedDiveRequested(const kb::db::MergeMember& merged, std::optional<std::int64_t> sequenceNumber,
                                 const std::string& annotationDiveId);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onNotifierChanged();
    /// Shows the load's dives that pass the search and filter; `touched`:
    /// the dives whose rows changed since the list shown (null: any).
    void applyFilter(const std::unordered_set<const db::Dive*>* touched);
    /// applyFilter for a changed search or filter, shown from the top.
    void applyNewSearch();
    void updatePage();
    void rebuildChips();
    void onQueryEdited(const QString& text);
    void clearQuery();
    void onRowTapped(int row, QPoint pos);
    void onContextMenu(int row, QPoint globalPos, bool byKeyboard);
    void openDive(const db::Dive& dive);
    [[nodiscard]] std::int64_t numberShownFor(const db::Dive& dive) const;
    [[nodiscard]] std::size_t filteredCount() const;

    DiveListNotifier& m_notifier;
    DiveListModel* m_model = nullptr;
    DiveRowDelegate* m_delegate = nullptr;
    DiveListView* m_view = nullptr;
    QStackedWidget* m_pages = nullptr;
    QStackedWidget* m_listOrNone = nullptr;
    QLineEdit* m_search = nullptr;
    QAction* m_clearSearch = nullptr;
    QWidget* m_chips = nullptr;
    QTimer* m_debounce = nullptr;
    QString m_query;
    DiveFilterSelection m_filter;
    /// Without a query or filter, the dives of the shown load themselves.
    std::shared_ptr<const std::vector<DiveRow>> m_filtered = std::make_shared<const std::vector<DiveRow>>();
    std::shared_ptr<const DiveListSnapshot> m_shown;
    int m_filterPasses = 0;
    int m_deletedMessageMs = kDeletedMessageMs;
    bool m_loadedOnce = false;
    bool m_selectionMode = false;
};

} // namespace kb::ui
