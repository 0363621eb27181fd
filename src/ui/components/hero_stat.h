// A headline number with its unit and a small label below. The value and
// unit shrink together to fit the width they get, never grow, and stay on
// one line: a long value gets smaller instead of wrapping or being cut.
#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace kb::ui {

class PaintedLabel;

/// The value and unit of a HeroStat on one shared baseline.
class HeroValueLine : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)

public:
    HeroValueLine(const QString& value, const QString& unit, std::optional<QColor> colour, double valueSize,
                  bool centered, bool tight, QWidget* parent = nullptr);

    [[nodiscard]] const QString& text() const { return m_value; }
    [[nodiscard]] const QString& unit() const { return m_unit; }
    /// Live read-outs change the line in place instead of building a new
    /// stat for every value.
    void setValue(const QString& value, const QString& unit);
    void setColor(std::optional<QColor> colour);
    void setValueSize(double valueSize);
    /// The value's point size at the current width (valueSize or smaller).
    [[nodiscard]] double fittedValueSize() const { return fittedValueSize(width()); }
    [[nodiscard]] double fittedValueSize(int width) const;
    /// Width the value and unit take at full size.
    [[nodiscard]] double naturalWidth() const;
    [[nodiscard]] QColor currentColor() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] double widthAt(double scale) const;
    [[nodiscard]] double lineHeight() const;

    QString m_value;
    QString m_unit;
    std::optional<QColor> m_colour;
    double m_valueSize;
    bool m_centered;
    bool m_tight;
};

struct HeroStatOptions {
    std::optional<QString> unit;
    std::optional<QColor> valueColor;
    double valueSize = 28;
    bool centered = false;
    std::optional<QString> valueKey; ///< object name of the value line
    bool tight = false; ///< line height 1.0 for value and label
};

class HeroStat : public QWidget {
    Q_OBJECT

public:
    using Options = HeroStatOptions;

    /// The label is shown as given (callers pass it in capitals).
    HeroStat(const QString& value, const QString& label, Options options = {}, QWidget* parent = nullptr);

    [[nodiscard]] HeroValueLine* valueLine() const { return m_value; }
    [[nodiscard]] PaintedLabel* labelView() const { return m_label; }

private:
    HeroValueLine* m_value = nullptr;
    PaintedLabel* m_label = nullptr;
};

/// Hero stats side by side in equal shares of the width, separated by 25 px
/// gaps with a 1 px rule in the border colour.
class HeroStatRow : public QWidget {
    Q_OBJECT

public:
    explicit HeroStatRow(const QList<QWidget*>& children, QWidget* parent = nullptr);
};

} // namespace kb::ui
