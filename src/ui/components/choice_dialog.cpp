/*
 * Asks one modal question and waits in exec() for the answer. The dialog lives on the stack, so
 * the widgets parented to it go when the function returns. A click handler stores its button's
 * index and accepts the dialog, which ends exec(), and the stored index is the result.
 */
#include "ui/components/choice_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kb::ui {

int askChoice(QWidget* parent, const QString& objectName, const QString& title, const QString& text,
              const std::vector<std::pair<QString, QString>>& buttons, int filled)
{
    QDialog dialog(parent);
    // A window does not inherit its parent's palette: the question takes
    // the look of the window it stands over, also where only that window
    // is themed.
    if (parent)
        dialog.setPalette(parent->window()->palette());
    dialog.setObjectName(objectName);
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto* heading = new QLabel(title, &dialog);
    heading->setObjectName(objectName + QStringLiteral("-title"));
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    auto* body = new QLabel(text, &dialog);
    body->setObjectName(objectName + QStringLiteral("-text"));
    body->setWordWrap(true);
    body->setMinimumWidth(320);
    layout->addWidget(heading);
    layout->addWidget(body);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Only a click changes this, so closing with Escape or from the title bar returns -1.
    int answer = -1;
    for (int i = 0; i < static_cast<int>(buttons.size()); ++i) {
        auto* b = new QPushButton(buttons[static_cast<std::size_t>(i)].first, &dialog);
        b->setObjectName(buttons[static_cast<std::size_t>(i)].second);
        // Push buttons in a dialog start out auto-default, which lets the default follow the
        // focus; switched off, it stays with the button at `filled`.
        b->setAutoDefault(false);
        b->setFlat(i != filled);
        if (i == filled)
            b->setDefault(true);
        // `i` is copied because the counter moves on; the two locals are still alive whenever a
        // click arrives during exec().
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, &answer, i] {
            answer = i;
            dialog.accept();
        });
        row->addWidget(b);
    }
    layout->addLayout(row);
    dialog.exec();
    return answer;
}

} // namespace kb::ui
