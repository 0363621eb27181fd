// Keeps the window on the theme the settings name. Whenever the settings
// notify (for any setting) the builder is handed the theme data of the stored
// theme id; the root application uses it to restyle the window.
#pragma once

#include <QObject>

#include <functional>

#include "ui/theme/app_theme.h"

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class ActiveThemeBuilder : public QObject {
    Q_OBJECT

public:
    using Builder = std::function<void(const AppThemeData&)>;

    /// Calls `builder` at once with the current theme, then after every
    /// notification of `settings`.
    ActiveThemeBuilder(SettingsNotifier& settings, Builder builder, QObject* parent = nullptr);

    /// The builder the root application uses: the whole application takes
    /// the theme.
    [[nodiscard]] static Builder applyToApplication();

private:
    void rebuild();

    SettingsNotifier& m_settings;
    Builder m_builder;
};

} // namespace kb::ui
