// What the repair tools need from the screen that runs them: a yes/no
// question (with an optional tick box), a message bar, a report dialog and
// whether the screen is still shown. The tools decide every text; the screen
// only draws it.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kb::repair {

/// An optional tick box under a question's text; ticking it changes the
/// confirm button's label.
struct RepairCheckbox {
    QString title;
    QString subtitle;
    QString confirmLabelWhenTicked;
};

struct RepairQuestion {
    QString title;
    QString text;
    QString cancelLabel = QStringLiteral("Cancel");
    QString confirmLabel;
    /// The confirm button in the error colours (a destructive step).
    bool destructive = false;
    std::optional<RepairCheckbox> checkbox;
};

struct RepairAnswer {
    bool confirmed = false;
    bool ticked = false; ///< the tick box's state when the dialog closed
};

class RepairPrompts {
public:
    virtual ~RepairPrompts() = default;

    /// Whether the screen that started the action is still shown; an action
    /// ends quietly once it is not.
    [[nodiscard]] virtual bool stillShown() const = 0;
    virtual void showMessage(const QString& text, int timeoutMs) = 0;
    /// Waits for the answer; closing the dialog any other way counts as no.
    virtual QCoro::Task<RepairAnswer> ask(RepairQuestion question) = 0;
    /// Shows a long report (monospaced, selectable, with Copy and Close) and
    /// returns when it closes.
    virtual QCoro::Task<void> showReport(QString title, QString report) = 0;
};

} // namespace kb::repair
