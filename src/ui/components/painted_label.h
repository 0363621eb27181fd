// A text that paints itself with a fixed font and a palette colour. Style
// sheets set on a window (the theme's "QWidget { font-size: ... }") rewrite
// the font of every QLabel below it; the components need their exact type
// scale, so their texts are drawn with fonts they own.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

#include "ui/components/component_style.h"

namespace kb::ui {

class PaintedLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)

public:
    PaintedLabel(const QString& text, const QFont& font, ColorRef colour, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_text; }
    void setText(const QString& text);
    [[nodiscard]] const QFont& labelFont() const { return m_font; }
    void setLabelFont(const QFont& font);
    void setColor(ColorRef colour);
    /// The colour the text is drawn in under the current theme.
    [[nodiscard]] QColor currentColor() const { return m_colour.resolve(this); }
    void setAlignment(Qt::Alignment alignment);
    /// 1 (the default): one line, cut with an ellipsis when too narrow.
    /// n > 1: wraps at word boundaries, at most n lines, the last one cut with
    /// an ellipsis. 0: wraps without limit.
    void setMaxLines(int lines);
    /// Line height as a multiple of the font size (1.0 = tight); unset, the
    /// font's own line spacing.
    void setLineHeight(std::optional<double> factor);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return m_maxLines != 1; }
    [[nodiscard]] int heightForWidth(int width) const override;

    /// The lines as they are drawn at `width` (after wrapping and eliding).
    [[nodiscard]] QStringList linesFor(double width) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] double lineHeight() const;
    [[nodiscard]] QStringList wrappedLines(double width) const;
    void relayout();
    void forgetLayout();
    [[nodiscard]] double naturalWidth() const;

    QString m_text;
    QFont m_font;
    ColorRef m_colour;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int m_maxLines = 1;
    std::optional<double> m_lineHeight;
    /// The lines at the last few widths asked for, the latest first. A
    /// layout pass asks for the height at its natural width, at the width
    /// it gives and at the width of a narrower column, again and again as
    /// the window around the label is laid out; each answer shapes and wraps
    /// the whole text, so a single width would be wrapped anew at every turn.
    struct Wrapped {
        double width = 0;
        QStringList lines;
    };
    static constexpr std::size_t kWrappedWidths = 6;
    mutable std::vector<Wrapped> m_wrapped;
    /// The width of the whole text on one line, once per text and font.
    mutable std::optional<double> m_naturalWidth;
};

} // namespace kb::ui
