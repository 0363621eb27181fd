// Paints every row of the gas analysis log: the day headers and the tiles
// (role edge and tag, measured gas, sign-off tag, notes icon, time, the
// details line, the grade line, the print button, and the red delete strip
// behind a tile being swiped). The tile's hit regions carry the keys the
// screen acts on and tests click: "analysis-<id>" (the body),
// "analysis-role-<id>", "analysis-needs-signoff-<id>",
// "analysis-notes-<id>" and "analysis-print-<id>".
#pragma once

#include <QStyledItemDelegate>

#include <optional>
#include <utility>
#include <vector>

namespace kb::ui {

class GasAnalysisLogModel;
struct AnalysisTileText;

class GasAnalysisLogDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 30;
    static constexpr int kTileHeight = 62; ///< two lines
    static constexpr int kTileHeightWithRemarks = 80; ///< three lines
    static constexpr int kPrintButtonSize = 40;

    explicit GasAnalysisLogDelegate(GasAnalysisLogModel& model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    /// The keyed regions of the row drawn in `rowRect`, most specific first
    /// (a header has one, a tile its parts and then its body).
    [[nodiscard]] std::vector<std::pair<QString, QRect>> regions(int row, const QRect& rowRect) const;
    /// The key of the region under `pos`, if any.
    [[nodiscard]] std::optional<QString> regionAt(int row, const QRect& rowRect, const QPoint& pos) const;

private:
    struct TileLayout {
        QRect role;
        QRect name;
        std::optional<QRect> signoff;
        std::optional<QRect> notes;
        QRect time;
        QRect details;
        QRect remarks;
        std::optional<QRect> print;
    };
    [[nodiscard]] TileLayout layoutTile(const QRect& rowRect, const AnalysisTileText& text) const;
    void paintHeader(QPainter& painter, const QStyleOptionViewItem& option, int row) const;
    void paintTile(QPainter& painter, const QStyleOptionViewItem& option, int row) const;

    GasAnalysisLogModel& m_model;
};

} // namespace kb::ui
