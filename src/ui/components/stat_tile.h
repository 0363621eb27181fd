// A small statistic: an upper-case caption (with its unit), the value as a
// numeric read-out, and an optional sub-line of at most two lines.
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

#include "ui/components/numeric_readout.h"

namespace kb::ui {

struct StatTileOptions {
    std::optional<QString> unit;
    std::optional<QString> sub;
    std::optional<QColor> valueColor;
    ReadoutSize size = ReadoutSize::md;
};

class StatTile : public QWidget {
    Q_OBJECT

public:
    using Options = StatTileOptions;

    StatTile(const QString& label, const QString& value, Options options = {}, QWidget* parent = nullptr);

    /// The caption: label, two spaces and the unit when there is one, upper-cased.
    [[nodiscard]] static QString caption(const QString& label, const std::optional<QString>& unit);

    [[nodiscard]] PaintedLabel* captionView() const { return m_caption; }
    [[nodiscard]] NumericReadout* valueView() const { return m_value; }
    [[nodiscard]] PaintedLabel* subView() const { return m_sub; }

private:
    PaintedLabel* m_caption = nullptr;
    NumericReadout* m_value = nullptr;
    PaintedLabel* m_sub = nullptr;
};

} // namespace kb::ui
