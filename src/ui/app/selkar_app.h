// The root of the window: it holds the tab shell for the life of the process
// and keeps the whole application on the theme the settings name. A theme
// change cross-fades from a picture of the old look to the new one, so the
// diver sees one smooth change instead of widgets restyling one by one; the
// shell itself is never rebuilt, so the open tab and every pushed page stay.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

struct AppThemeData;

class SelkarApp : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kThemeFadeMs = 200;
    /// How a theme reaches the widgets; the whole application by default.
    using ThemeApplier = std::function<void(const AppThemeData&)>;

    /// Takes over `shell` as the window's content; without one the theme is
    /// in place before any shell is built, and setShell gives it later.
    SelkarApp(SettingsNotifier& settings, QWidget* shell, ThemeApplier applier = {}, QWidget* parent = nullptr);

    [[nodiscard]] QWidget* shell() const { return m_shell; }
    /// Takes over `shell` as the window's content (once).
    void setShell(QWidget* shell);
    /// The theme id the window shows now.
    [[nodiscard]] const std::optional<std::string>& appliedThemeId() const { return m_appliedThemeId; }

private:
    void applyTheme(const AppThemeData& theme);
    void startCrossFade();

    SettingsNotifier& m_settings;
    QWidget* m_shell;
    ThemeApplier m_applier;
    std::optional<std::string> m_appliedThemeId;
    QPointer<QWidget> m_fade;
};

} // namespace kb::ui
