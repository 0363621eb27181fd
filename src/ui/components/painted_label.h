// A text that paints itself with a fixed font and a palette colour. Style
// sheets set on a window (the theme's "QWidget { font-size: ... }") rewrite
// the font of every QLabel below it; the components need their exact type
// scale, so their texts are drawn with fonts they own.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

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

    QString m_text;
    QFont m_font;
    ColorRef m_colour;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    int m_maxLines = 1;
    std::optional<double> m_lineHeight;
    /// The lines of the last width asked for: a layout pass asks for the
    /// height at one width many times, and each answer wraps the whole text.
    mutable std::optional<double> m_linesWidth;
    mutable QStringList m_lines;
};

} // namespace kb::ui
