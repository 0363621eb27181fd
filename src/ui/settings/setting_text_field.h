// The compact text field of the settings tabs. It takes its initial text only
// when it is made; afterwards it keeps what the diver typed, and every edit
// hands the whole text to the change action, which parses it and calls the
// store's setter only when the text reads as a value. So a value the store
// clamps never rewrites what is being typed; the clamped value shows the next
// time the tab is built.
#pragma once

#include <QLineEdit>

#include <functional>
#include <optional>

namespace kb::ui {

enum class SettingKeyboard { text, wholeNumber, decimalNumber };

struct SettingTextFieldOptions {
    std::optional<QString> suffix; ///< a unit shown after the text
    int width = 96;
    SettingKeyboard keyboard = SettingKeyboard::text;
    Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter;
};

class SettingTextField : public QLineEdit {
    Q_OBJECT

public:
    using Options = SettingTextFieldOptions;

    SettingTextField(const QString& initialText, std::function<void(const QString&)> onChanged, Options options = {},
                     QWidget* parent = nullptr);

    [[nodiscard]] const std::optional<QString>& suffix() const { return m_suffix; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void(const QString&)> m_onChanged;
    std::optional<QString> m_suffix;
};

/// The change actions' readers: the whole text, blanks around it ignored, a
/// point as the decimal separator; none when it is not a number.
[[nodiscard]] std::optional<double> parseSettingDecimal(const QString& text);
[[nodiscard]] std::optional<int> parseSettingWhole(const QString& text);

} // namespace kb::ui
