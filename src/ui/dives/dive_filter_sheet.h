// The bottom sheet that narrows the dive list by mode, site, buddy and tag.
// It works on copies, so the list's own filter changes only on Apply.
#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

#include "ui/dives/dive_filters.h"

class QAbstractButton;
class QVBoxLayout;

namespace kb::ui {

class DiveFilterSheet : public QWidget {
    Q_OBJECT
public:
    DiveFilterSheet(DiveFilterFacets facets, const DiveFilterSelection& current, QWidget* parent = nullptr);

    /// The working copies as a selection.
    [[nodiscard]] DiveFilterSelection selection() const { return m_working; }

Q_SIGNALS:
    void applied(const kb::ui::DiveFilterSelection& selection);
    void cancelled();

private:
    void rebuild();
    QWidget* section(const QString& title, const QString& key, QWidget* content);
    QWidget* modeChips();
    QWidget* multiChips(const QString& key, const std::vector<std::string>& values, std::set<std::string>& chosen);

    DiveFilterFacets m_facets;
    DiveFilterSelection m_working;
    QWidget* m_sections = nullptr;
};

/// Shows the sheet over `anchor`'s window; the new selection on Apply, none
/// on Cancel or a dismissal.
QCoro::Task<std::optional<DiveFilterSelection>> showDiveFilterSheet(QWidget* anchor, DiveFilterFacets facets,
                                                                    DiveFilterSelection current);

} // namespace kb::ui
