/*
 * Builds the About page from top to bottom: logo, name and tagline, a row of figures, then the
 * author, channel and Bluetooth log rows. The facts come in as an AboutInfo, which
 * currentAboutInfo() fills from the platform layer, and the two actions come in as callbacks. The
 * logo has two ways to the same gallery callback: the action given to Pressable, and a hold timed
 * by m_longPress, which eventFilter() starts on a left press and stops on release or leave.
 */
#include "ui/settings/about_tab.h"

#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/app_info.h"
#include "ui/brand/keelbright_logo.h"
#include "ui/components/component_style.h"
#include "ui/components/hero_stat.h"
#include "ui/components/painted_label.h"
#include "ui/components/pressable.h"
#include "ui/components/setting_row.h"
#include "ui/components/settings_group.h"

namespace kb::ui {

// Leaves channel alone, so the result carries the default that AboutInfo gives it, "Release".
AboutInfo currentAboutInfo()
{
    AboutInfo info;
    info.version = platform::appVersionName();
    info.buildNumber = platform::appBuildNumber();
    info.buildDate = platform::buildDate();
    info.author = QStringLiteral("Quillmarsh");
    return info;
}

AboutTab::AboutTab(AboutInfo info, std::function<void()> openGallery, std::function<void()> shareBleLog,
                   QWidget* parent)
    : SettingsTabPage(QStringLiteral("settings-about"), parent)
    , m_openGallery(std::move(openGallery))
{
    auto* hero = new QWidget;
    auto* column = new QVBoxLayout(hero);
    column->setContentsMargins(16, 24, 16, 8);
    column->setSpacing(6);
    m_logo = new KeelbrightLogo(KeelbrightMark::icon, 64, hero);
    m_logo->setObjectName(QStringLiteral("about-logo"));
    m_logo->setToolTip(QStringLiteral("Keelbright"));
    // From here on the logo's events pass through eventFilter(), which uses m_longPress on a left
    // press. The timer is made only at the end of this constructor, which is early enough because
    // no mouse event is delivered before control returns to the event loop.
    m_logo->installEventFilter(this);
    // A hold of the pointer opens the component gallery; from the keyboard,
    // Enter or Space on the logo does.
    Pressable::attach(
        *m_logo,
        [this] {
            // The gallery callback may be empty, and calling an empty std::function throws
            // std::bad_function_call, so both ways in test it first.
            if (m_openGallery)
                invokeGuarded("open component gallery", m_openGallery);
        },
        QStringLiteral("Keelbright"), Pressable::Clicks::own);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    auto* name = new PaintedLabel(QStringLiteral("Keelbright"), textFont(16, 600), &ThemePalette::textPrimary, hero);
    name->setObjectName(QStringLiteral("about-name"));
    name->setAlignment(Qt::AlignHCenter);
    column->addWidget(name);
    auto* tagline = new PaintedLabel(QStringLiteral("Dive log and analysis for CCR divers"), textFont(11),
                                     &ThemePalette::textMuted, hero);
    tagline->setAlignment(Qt::AlignHCenter);
    column->addWidget(tagline);
    column->addSpacing(16);

    QList<QWidget*> stats;
    HeroStatOptions version;
    version.centered = true;
    version.valueKey = QStringLiteral("about-version");
    stats << new HeroStat(info.version, QStringLiteral("VERSION"), version);
    HeroStatOptions build = version;
    build.valueKey = QStringLiteral("about-build");
    stats << new HeroStat(QString::number(info.buildNumber), QStringLiteral("BUILD"), build);
    // Without a readable date the row holds two figures instead of three.
    if (std::optional<QString> date = platform::formatBuildDate(info.buildDate)) {
        HeroStatOptions dateOptions = version;
        dateOptions.valueKey = QStringLiteral("about-date");
        stats << new HeroStat(*date, QStringLiteral("DATE"), dateOptions);
    }
    column->addWidget(new HeroStatRow(stats, hero));
    addBlock(hero);

    auto valueLabel = [](const QString& text, const QString& key) {
        auto* label = new PaintedLabel(text, textFont(14), &ThemePalette::textSecondary);
        label->setObjectName(key);
        return label;
    };
    auto* about = new SettingsGroup(QStringLiteral("About"));
    SettingRowOptions author;
    author.trailing = valueLabel(info.author, QStringLiteral("about-author-value"));
    auto* authorRow = new SettingRow(QStringLiteral("Author"), author);
    authorRow->setObjectName(QStringLiteral("about-author"));
    about->addRow(authorRow);
    SettingRowOptions channel;
    channel.trailing = valueLabel(info.channel, QStringLiteral("about-channel-value"));
    about->addRow(new SettingRow(QStringLiteral("Channel"), channel));
    addBlock(about);

    auto* support = new SettingsGroup(QStringLiteral("Support"));
    SettingRowOptions share;
    share.subtitle = QStringLiteral("Protocol events and timings only, no dive data");
    // Moved because the tab keeps no copy of its own, unlike the gallery callback.
    share.onTap = std::move(shareBleLog);
    auto* shareRow = new SettingRow(QStringLiteral("Share Bluetooth debug log"), share);
    shareRow->setObjectName(QStringLiteral("about-share-ble-log"));
    support->addRow(shareRow);
    addBlock(support);
    finish();

    m_longPress = new QTimer(this);
    // Single shot, so one hold opens the gallery once, however long the button stays down.
    m_longPress->setSingleShot(true);
    m_longPress->setInterval(kLongPressMs);
    connect(m_longPress, &QTimer::timeout, this, [this] {
        if (m_openGallery)
            invokeGuarded("open component gallery", m_openGallery);
    });
}

bool AboutTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_logo) {
        // Returning true ends the press here: neither the logo nor its parent gets it. Calling
        // start() on a running timer begins the full 500 ms anew.
        if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_longPress->start();
            return true;
        }
        // A release after 300 ms stops the timer before it fires; after 600 ms it has already
        // fired and stop() does nothing. The event itself still goes on to the base class.
        if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave)
            m_longPress->stop();
    }
    return SettingsTabPage::eventFilter(watched, event);
}

} // namespace kb::ui
