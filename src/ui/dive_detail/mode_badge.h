// The dive-mode badge of a dive's header: the mode's two letters in its
// colour over the dive computer model's name, on a tinted, outlined box.
#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

class QLabel;

namespace kb::ui {

class ModeBadge : public QFrame {
    Q_OBJECT

public:
    ModeBadge(const QString& modeLabel, const QString& modelName, const QColor& colour, QWidget* parent = nullptr);

    [[nodiscard]] QString modeLabel() const;
    [[nodiscard]] QString modelName() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QColor m_colour;
    QLabel* m_mode = nullptr;
    QLabel* m_model = nullptr;
};

} // namespace kb::ui
