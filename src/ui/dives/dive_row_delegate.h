// Paints every row of the dive list: month headers, single dives (with the
// selection check box and tint, and the red delete strip while swiped) and
// merged groups with their merge line and "Merge options" button.
#pragma once

#include <QColor>
#include <QStyledItemDelegate>

#include "ui/dives/dive_list_items.h"

namespace kb::ui {

class DiveListModel;

/// "2 dives · SI 25min", or "3 dives · 2 surface intervals".
[[nodiscard]] QString mergeLineText(const MergeGroup& group);

class DiveRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 34;
    static constexpr int kMergeLineHeight = 34; ///< 28 px line and 6 px below
    static constexpr int kCheckboxSize = 18;
    static constexpr QRgb kDeleteRed = 0xFFE74C3C;

    DiveRowDelegate(DiveListModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// The merge line of a merged row drawn in `rowRect`.
    [[nodiscard]] static QRect mergeLineRect(const QRect& rowRect);
    /// The "Merge options" button on that line.
    [[nodiscard]] static QRect mergeMenuRect(const QRect& rowRect);

private:
    DiveListModel& m_model;
};

} // namespace kb::ui
