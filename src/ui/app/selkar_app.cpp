#include "ui/app/selkar_app.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>

#include "platform/settings/settings_notifier.h"
#include "ui/shell/dialog_scrim.h"
#include "ui/theme/active_theme_builder.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

SelkarApp::SelkarApp(SettingsNotifier& settings, QWidget* shell, ThemeApplier applier, QWidget* parent)
    : QMainWindow(parent)
    , m_settings(settings)
    , m_shell(shell)
    , m_applier(applier ? std::move(applier) : ActiveThemeBuilder::applyToApplication())
{
    setObjectName(QStringLiteral("selkar-app"));
    setWindowTitle(QStringLiteral("Keelbright"));
    if (m_shell)
        setCentralWidget(m_shell);
    // Dialogs and sheets dim the page they ask over.
    new DialogScrim(this);
    new ActiveThemeBuilder(
        m_settings, [this](const AppThemeData& theme) { applyTheme(theme); }, this);
}

void SelkarApp::setShell(QWidget* shell)
{
    if (m_shell || !shell)
        return;
    m_shell = shell;
    setCentralWidget(m_shell);
}

void SelkarApp::applyTheme(const AppThemeData& theme)
{
    // The builder runs after every settings change; restyling the whole
    // application costs a full polish, so only a different theme does it.
    const std::string id = m_settings.themeId().toStdString();
    if (id == m_appliedThemeId)
        return;
    if (m_appliedThemeId && isVisible())
        startCrossFade();
    m_appliedThemeId = id;
    m_applier(theme);
}

void SelkarApp::startCrossFade()
{
    // A second change inside the fade starts from what is on screen now.
    delete m_fade;
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("theme-cross-fade"));
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setPixmap(grab());
    picture->setGeometry(rect());
    auto* effect = new QGraphicsOpacityEffect(picture);
    effect->setOpacity(1.0);
    picture->setGraphicsEffect(effect);
    picture->show();
    picture->raise();
    m_fade = picture;

    auto* fade = new QPropertyAnimation(effect, "opacity", picture);
    fade->setObjectName(QStringLiteral("theme-cross-fade-animation"));
    fade->setDuration(kThemeFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, picture, &QObject::deleteLater);
    fade->start();
}

} // namespace kb::ui
