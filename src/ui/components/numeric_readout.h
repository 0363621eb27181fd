// A number in the monospaced number font at one of three sizes, so columns
// of figures line up digit by digit.
#pragma once

#include <optional>

#include "ui/components/painted_label.h"

namespace kb::ui {

enum class ReadoutSize {
    sm, ///< 13 pt, weight 400
    md, ///< 16 pt, weight 500
    lg, ///< 24 pt, weight 600
};

[[nodiscard]] QFont readoutFont(ReadoutSize size);

class NumericReadout : public PaintedLabel {
    Q_OBJECT

public:
    /// Without a colour the text takes the primary text colour.
    NumericReadout(const QString& text, ReadoutSize size, std::optional<QColor> colour = std::nullopt,
                   QWidget* parent = nullptr);

    [[nodiscard]] ReadoutSize size() const { return m_size; }

private:
    ReadoutSize m_size;
};

} // namespace kb::ui
