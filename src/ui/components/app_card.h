// Surfaces that hold content: a filled card (optionally outlined) and a
// panel that is only an outline.
#pragma once

#include <QWidget>

namespace kb::ui {

class AppCard : public QWidget {
    Q_OBJECT

public:
    /// The card takes ownership of `child`; `padding` on every side.
    explicit AppCard(QWidget* child, bool withBezel = false, int padding = 12, QWidget* parent = nullptr);

    [[nodiscard]] bool withBezel() const { return m_withBezel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool m_withBezel;
};

class BezelPanel : public QWidget {
    Q_OBJECT

public:
    explicit BezelPanel(QWidget* child, int padding = 12, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};

/// Fills and/or outlines `rect` with the component corner radius; shared by
/// cards, panels and chips.
void paintComponentBox(QPainter& painter, const QRect& rect, const QColor* fill, const QColor* outline);

} // namespace kb::ui
