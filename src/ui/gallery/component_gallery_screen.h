// A developer screen that shows the current palette and every design
// component with sample values, in whatever theme is active. It holds no
// state and changes nothing.
#pragma once

#include <QRgb>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace kb::ui {

class NumericReadout;

/// "#" and the six hexadecimal red, green and blue digits of a colour, upper
/// case (alpha dropped): 0xFF0A1518 gives "#0A1518".
[[nodiscard]] QString swatchHexText(QRgb argb);

class ComponentGalleryScreen : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Component gallery";

    explicit ComponentGalleryScreen(QWidget* parent = nullptr);

    /// The scrolled content, every section in one column.
    [[nodiscard]] QWidget* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void addSection(QVBoxLayout* column, const QString& title, QWidget* body, bool first = false);

    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
};

} // namespace kb::ui
