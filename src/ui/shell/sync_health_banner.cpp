/*
 * Paints a coloured strip whose texts, colour and icon come from the service's latest snapshot.
 * The service's changed signal runs rebuild(), which asks showsFor() and then contentFor(), and
 * either hides the strip or fills and shows it. A press only starts a poll and alters nothing on
 * the strip itself. The service is held by a weak pointer, so the same rebuild() also handles its
 * destruction.
 */
#include "ui/shell/sync_health_banner.h"

#include "sync/cloud/sync_health_service.h"
#include "ui/components/component_style.h"
#include "ui/components/icon_view.h"
#include "ui/components/pressable.h"
#include "ui/components/painted_label.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kb::ui {
namespace {

using cloud::SyncHealthSeverity;

constexpr int kIconSize = 22;
// White for the title, white at 70 % for the detail line under it.
const QColor kTitleColour(255, 255, 255);
// 0.7 × 255 = 178.5, rounded up to 179.
const QColor kDetailColour(255, 255, 255, 179);

} // namespace

SyncHealthBanner::SyncHealthBanner(cloud::SyncHealthService& service, QWidget* parent)
    : QWidget(parent)
    , m_service(&service)
{
    setObjectName(QStringLiteral("sync-health-banner"));
    setCursor(Qt::PointingHandCursor);
    // A click, Enter or Space asks the service again.
    Pressable::attach(*this, [this] { poll(); });
    // Preferred, not Fixed: a detail wrapped onto its second line makes the
    // strip taller than its size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 8, 8);
    layout->setSpacing(12);
    m_icon = new IconView(AppIcon::warning, kTitleColour, kIconSize, this);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = new PaintedLabel(QString(), textFont(14, 600), kTitleColour, this);
    m_title->setObjectName(QStringLiteral("sync-health-title"));
    m_detail = new PaintedLabel(QString(), textFont(12), kDetailColour, this);
    m_detail->setObjectName(QStringLiteral("sync-health-detail"));
    m_detail->setMaxLines(2);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    // Only the text column stretches; the icons on both sides keep their own width.
    layout->addLayout(texts, 1);
    auto* refresh = new IconView(AppIcon::refresh, kTitleColour, 20, this);
    refresh->setObjectName(QStringLiteral("sync-health-refresh"));
    layout->addWidget(refresh, 0, Qt::AlignVCenter);

    connect(&service, &cloud::SyncHealthService::changed, this, &SyncHealthBanner::rebuild);
    // QPointer is already null when destroyed() is emitted, so this rebuild finds no service and
    // hides the strip.
    connect(&service, &QObject::destroyed, this, &SyncHealthBanner::rebuild);
    // Takes in a snapshot the service may already hold, for which no signal will come.
    rebuild();
}

bool SyncHealthBanner::showsFor(const cloud::SyncHealthService& service)
{
    const auto& snapshot = service.snapshot();
    return snapshot && snapshot->severity != SyncHealthSeverity::ok && !snapshot->fetchFailed;
}

std::optional<SyncHealthBanner::Content> SyncHealthBanner::contentFor(const cloud::SyncHealthSnapshot& snapshot)
{
    // Without a worst slot the title still gets a number: "Sync queue critical (0 MB)".
    const QString retained = QString::number(snapshot.worstSlot ? snapshot.worstSlot->retainedMb : 0);
    switch (snapshot.severity) {
    case SyncHealthSeverity::ok:
        return std::nullopt;
    case SyncHealthSeverity::critical:
        // Tested before the general critical text, since a lost slot is told as invalidated and
        // without a size.
        if (snapshot.worstSlot && snapshot.worstSlot->walStatus == QLatin1String("lost"))
            return Content{QStringLiteral("Sync queue invalidated"),
                           QStringLiteral("PowerSync will re-bootstrap on next reconnect. Your local data is safe."),
                           QColor::fromRgba(kCriticalColour), AppIcon::error};
        return Content{QStringLiteral("Sync queue critical (") + retained + QStringLiteral(" MB)"),
                       QStringLiteral("Approaching the WAL retention cap. PowerSync may re-bootstrap soon."),
                       QColor::fromRgba(kCriticalColour), AppIcon::error};
    case SyncHealthSeverity::warn:
        return Content{QStringLiteral("Sync queue building up (") + retained + QStringLiteral(" MB)"),
                       QStringLiteral("Keep the app open so PowerSync can drain the upload queue."),
                       QColor::fromRgba(kWarnColour), AppIcon::warning};
    }
    // Reached by a severity that no case names; the strip then stays hidden, as for ok.
    return std::nullopt;
}

void SyncHealthBanner::rebuild()
{
    std::optional<Content> content;
    // The order matters: contentFor() is given the dereferenced snapshot, which showsFor() has
    // just found present.
    if (m_service && showsFor(*m_service))
        content = contentFor(*m_service->snapshot());
    if (!content) {
        hide();
        return;
    }
    m_colour = content->colour;
    m_title->setText(content->title);
    m_detail->setText(content->detail);
    // The view is replaced only when the symbol changes, so repeated news of the same rating keeps
    // the widget.
    if (m_icon->icon() != content->icon) {
        auto* icon = new IconView(content->icon, kTitleColour, kIconSize, this);
        // replaceWidget() puts the new view in the old one's place and hands back the old layout
        // item, which is ours to delete; the old widget is left alive and needs its own delete.
        delete layout()->replaceWidget(m_icon, icon);
        delete m_icon;
        m_icon = icon;
    }
    m_icon->setObjectName(content->icon == AppIcon::error ? QStringLiteral("sync-health-icon-error")
                                                          : QStringLiteral("sync-health-icon-warning"));
    show();
    // The background is painted from m_colour in paintEvent(), so a new colour needs a repaint
    // even when the strip was already visible.
    update();
}

void SyncHealthBanner::poll()
{
    // Not awaited: the banner follows the service's announcement.
    if (m_service && !m_service->disposed())
        (void)m_service->pollOnce();
}

void SyncHealthBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_colour);
}

} // namespace kb::ui
