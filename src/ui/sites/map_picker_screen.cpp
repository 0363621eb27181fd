#include "ui/sites/map_picker_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/shell/nav_stack.h"
#include "ui/sites/site_form_view.h"

namespace kb::ui {

MapPickerScreen::MapPickerScreen(std::optional<double> latitude, std::optional<double> longitude, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("map-picker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->addWidget(makeSmallTitle(QStringLiteral("Pick on map"), this));
    m_latitude = new QLineEdit(formatCoordinate(latitude), this);
    m_latitude->setObjectName(QStringLiteral("map-picker-latitude"));
    m_latitude->setPlaceholderText(QStringLiteral("Latitude"));
    m_longitude = new QLineEdit(formatCoordinate(longitude), this);
    m_longitude->setObjectName(QStringLiteral("map-picker-longitude"));
    m_longitude->setPlaceholderText(QStringLiteral("Longitude"));
    column->addWidget(m_latitude);
    column->addWidget(m_longitude);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("map-picker-cancel"));
    cancel->setProperty("kbVariant", QStringLiteral("text"));
    auto* use = new QPushButton(QStringLiteral("Use position"), this);
    use->setObjectName(QStringLiteral("map-picker-use"));
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(use);
    column->addLayout(buttons);
    column->addStretch(1);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(use, &QPushButton::clicked, this, [this] { finish(true); });
}

std::optional<LatLon> MapPickerScreen::typedPosition() const
{
    const auto lat = parseTypedDecimal(m_latitude->text());
    const auto lon = parseTypedDecimal(m_longitude->text());
    if (!lat || !lon)
        return std::nullopt;
    return LatLon{*lat, *lon};
}

void MapPickerScreen::finish(bool usePosition)
{
    if (m_finished)
        return;
    m_finished = true;
    Q_EMIT finished(usePosition ? typedPosition() : std::nullopt);
    if (auto* stack = qobject_cast<NavStack*>(parentWidget()); stack && stack->top() == this)
        stack->pop();
    else if (isWindow())
        close();
}

} // namespace kb::ui
