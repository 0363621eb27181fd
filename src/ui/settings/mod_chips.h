// The analyzer's MOD ppO₂ values as chips: one per value with a remove cross
// (while more than one is left) and a "+ Add" chip that asks for a new value.
#pragma once

#include <QDialog>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class FlowLayout;

/// The add dialog's reading of its text: trimmed, commas read as points,
/// rounded to two decimals; none unless the rounded value lies in 0.2..2.0.
[[nodiscard]] std::optional<double> parseModPpo2Input(const QString& text);

class AddModDialog : public QDialog {
    Q_OBJECT

public:
    explicit AddModDialog(QWidget* parent = nullptr);

    /// The accepted value, once the dialog was accepted.
    [[nodiscard]] std::optional<double> value() const { return m_value; }
    [[nodiscard]] QString errorText() const;

    /// Reads the field: closes with the value, or shows the error and stays.
    void submit();

private:
    QLineEdit* m_input = nullptr;
    QLabel* m_error = nullptr;
    std::optional<double> m_value;
};

class ModChips : public QWidget {
    Q_OBJECT

public:
    explicit ModChips(SettingsNotifier& settings, QWidget* parent = nullptr);

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

    /// Opens the add dialog (what the "+ Add" chip does).
    void openAddDialog();

private:
    void rebuild();

    SettingsNotifier& m_settings;
    FlowLayout* m_flow = nullptr;
};

} // namespace kb::ui
