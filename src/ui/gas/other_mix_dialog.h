// The dialog that asks for any mix as whole O2 and He percentages, for a
// wanted mix or a top-off gas that no chip offers.
#pragma once

#include <QDialog>

#include <QCoro/QCoroTask>

#include <optional>

#include "data/models/desired_mix.h"

class QLabel;
class QLineEdit;

namespace kb::ui {

class OtherMixDialog : public QDialog {
    Q_OBJECT

public:
    explicit OtherMixDialog(QWidget* parent = nullptr);

    /// The O2 and He errors of the fields as they read now (empty: none).
    struct Errors {
        QString o2;
        QString he;
    };
    [[nodiscard]] Errors check() const;
    /// The mix once OK closed the dialog with one.
    [[nodiscard]] const std::optional<model::DesiredMix>& mix() const { return m_mix; }
    /// OK: closes with the mix, or shows the errors.
    void submit();

private:
    void showErrors();

    QLineEdit* m_o2 = nullptr;
    QLineEdit* m_he = nullptr;
    QLabel* m_o2Error = nullptr;
    QLabel* m_heError = nullptr;
    bool m_showErrors = false;
    std::optional<model::DesiredMix> m_mix;
};

/// The entered mix, or none when the dialog was cancelled or dismissed.
QCoro::Task<std::optional<model::DesiredMix>> showOtherMixDialog(QWidget* parent);

} // namespace kb::ui
