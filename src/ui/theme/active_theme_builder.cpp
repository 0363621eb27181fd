/*
 * On a settings notification, looks up the stored theme id and hands that theme's cached data to
 * the builder.
 */
#include "ui/theme/active_theme_builder.h"

#include <QApplication>

#include "platform/settings/settings_notifier.h"

namespace kb::ui {

ActiveThemeBuilder::ActiveThemeBuilder(SettingsNotifier& settings, Builder builder, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_builder(std::move(builder))
{
    connect(&m_settings, &SettingsNotifier::changed, this, &ActiveThemeBuilder::rebuild);
    // Connecting delivers nothing by itself, so the starting theme has to be handed over here.
    rebuild();
}

void ActiveThemeBuilder::rebuild()
{
    if (!m_builder)
        return;
    const AppThemeDef& theme = AppThemes::byId(m_settings.themeId().toStdString());
    m_builder(AppTheme::dataFor(theme));
}

ActiveThemeBuilder::Builder ActiveThemeBuilder::applyToApplication()
{
    return [](const AppThemeData& theme) {
        // The cast gives null when no QApplication exists, and the theme is then dropped.
        if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
            AppTheme::apply(*app, theme);
    };
}

} // namespace kb::ui
