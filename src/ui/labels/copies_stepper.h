// How many labels to print: a compact minus / count / plus row that keeps
// the count within 1 to 9 (its owner keeps the count), and the "Copies"
// dialog built on it.
#pragma once

#include <QDialog>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace kb::ui {

class CopiesStepper : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMin = 1;
    static constexpr int kMax = 9;

    CopiesStepper(int copies, std::function<void(int)> onChanged, QWidget* parent = nullptr);

    /// Shows another count (the owner's new value).
    void setCopies(int copies);
    [[nodiscard]] int copies() const { return m_copies; }

private:
    int m_copies;
    std::function<void(int)> m_onChanged;
    QToolButton* m_dec = nullptr;
    QLabel* m_value = nullptr;
    QToolButton* m_inc = nullptr;
};

/// The "Copies" dialog ("copies-dialog"): a stepper from 1, "Cancel" and
/// "Print" ("copies-dialog-print").
class CopiesDialog : public QDialog {
    Q_OBJECT
public:
    explicit CopiesDialog(QWidget* parent = nullptr);
    [[nodiscard]] int copies() const { return m_copies; }

private:
    int m_copies = 1;
};

/// Opens the dialog over `context`; the count, or none when cancelled.
QCoro::Task<std::optional<int>> showCopiesDialog(QWidget* context);

} // namespace kb::ui
