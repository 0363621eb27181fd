// The scrolling body of one settings tab: a centred column of groups, at
// most a comfortable reading width wide on a large window. A click that no
// control takes (a label, a subtitle, empty space) takes the keyboard focus
// away from any text field, so a half-typed value stops being edited.
#pragma once

#include <QScrollArea>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace kb::ui {

class SettingRow;
class SettingsSwitch;
class ValueStepper;

class SettingsTabPage : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kMaxColumnWidth = 760;

    explicit SettingsTabPage(const QString& objectName, QWidget* parent = nullptr);

    /// Appends a group (or any block) to the column; the page takes it.
    void addBlock(QWidget* block);
    /// Ends the column: what follows is empty space.
    void finish();

private:
    QWidget* m_content = nullptr;
    QVBoxLayout* m_column = nullptr;
};

/// A row with a switch whose key is `key`; tapping the row toggles it too.
/// `onToggle` gets the new state.
SettingRow* switchRow(const QString& title, const std::optional<QString>& subtitle, const QString& key, bool on,
                      std::function<void(bool)> onToggle, SettingsSwitch** created = nullptr);

/// A row with a trailing control (the row takes it).
SettingRow* controlRow(const QString& title, const std::optional<QString>& subtitle, QWidget* control);

} // namespace kb::ui
