/*
 * Stacks the banner above the body in a column without margins or gaps; a hidden banner takes no
 * layout space, so the body then fills the full height.
 */
#include "ui/shell/sync_health_banner_column.h"

#include "ui/shell/sync_health_banner.h"

#include <QVBoxLayout>

namespace kb::ui {

SyncHealthBannerColumn::SyncHealthBannerColumn(cloud::SyncHealthService& service, QWidget* body, QWidget* parent)
    : QWidget(parent)
    , m_banner(new SyncHealthBanner(service, this))
    , m_body(body)
{
    setObjectName(QStringLiteral("sync-health-column"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_banner);
    layout->addWidget(m_body, 1);
}

} // namespace kb::ui
