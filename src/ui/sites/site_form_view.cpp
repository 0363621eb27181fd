#include "ui/sites/site_form_view.h"

#include <QCompleter>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include "data/db/dao/dive_annotations_dao.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "util/number_text.h"

namespace kb::ui {

QString formatCoordinate(std::optional<double> degrees)
{
    if (!degrees)
        return {};
    return QString::fromStdString(util::fixedDecimals(*degrees, 6));
}

namespace {

QLineEdit* labelledField(const QString& label, const QString& objectName, QWidget* parent, QVBoxLayout* column)
{
    auto* caption = new QLabel(label, parent);
    caption->setProperty("kbRole", QStringLiteral("inputLabel"));
    column->addWidget(caption);
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    column->addWidget(field);
    return field;
}

} // namespace

SiteFormView::SiteFormView(DiveAnnotationsNotifier& notifier, db::DiveAnnotationsDao& annotations,
                           std::function<void()> onPickOnMap, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
    , m_annotations(annotations)
    , m_onPickOnMap(std::move(onPickOnMap))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(makeSmallTitle(QStringLiteral("Site"), this));
    m_name = labelledField(QStringLiteral("Site name"), QStringLiteral("site-name"), this, column);
    m_completer = new QCompleter(new QStringListModel(this), this);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_name->setCompleter(m_completer);
    auto* coordinates = new QHBoxLayout;
    coordinates->setSpacing(12);
    auto* latBox = new QVBoxLayout;
    m_latitude = labelledField(QStringLiteral("Latitude"), QStringLiteral("site-latitude"), this, latBox);
    auto* lonBox = new QVBoxLayout;
    m_longitude = labelledField(QStringLiteral("Longitude"), QStringLiteral("site-longitude"), this, lonBox);
    coordinates->addLayout(latBox, 1);
    coordinates->addLayout(lonBox, 1);
    column->addLayout(coordinates);
    auto* pick = new QPushButton(QStringLiteral("Pick on map"), this);
    pick->setObjectName(QStringLiteral("site-pick-on-map"));
    pick->setProperty("kbVariant", QStringLiteral("outlined"));
    column->addWidget(pick, 0, Qt::AlignLeft);

    connect(m_name, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_notifier.setSiteName(trimmedOrNone(text)); });
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this, &SiteFormView::pickSite);
    connect(m_latitude, &QLineEdit::textEdited, this, &SiteFormView::reportPosition);
    connect(m_longitude, &QLineEdit::textEdited, this, &SiteFormView::reportPosition);
    connect(pick, &QPushButton::clicked, this, [this] {
        if (m_onPickOnMap)
            runLogged("Pick on map", m_onPickOnMap);
    });
    connect(&m_notifier, &DiveAnnotationsNotifier::changed, this, &SiteFormView::maybeHydrate);
    maybeHydrate();
    QTimer::singleShot(0, this, &SiteFormView::bootstrap);
}

void SiteFormView::showPosition(std::optional<double> latitude, std::optional<double> longitude)
{
    m_latitude->setText(formatCoordinate(latitude));
    m_longitude->setText(formatCoordinate(longitude));
}

void SiteFormView::pickSite(const QString& name)
{
    m_notifier.setSiteName(trimmedOrNone(name));
    if (!m_latitude->text().trimmed().isEmpty() || !m_longitude->text().trimmed().isEmpty())
        return;
    runLogged("Site position", [&] {
        const auto coords = m_annotations.getLatestSiteCoords(name.toStdString());
        if (!coords)
            return;
        showPosition(coords->lat, coords->lon);
        m_notifier.setLatLon(coords->lat, coords->lon);
    });
}

void SiteFormView::bootstrap()
{
    runLogged("Site names", [this] {
        m_siteNames.clear();
        QStringList names;
        for (const std::string& name : m_annotations.distinctSiteNames()) {
            if (QString::fromStdString(name).trimmed().isEmpty())
                continue;
            m_siteNames.push_back(name);
            names << QString::fromStdString(name);
        }
        static_cast<QStringListModel*>(m_completer->model())->setStringList(names);
    });
}

void SiteFormView::maybeHydrate()
{
    const auto& annotation = m_notifier.annotation();
    if (m_hydrated || !annotation)
        return;
    m_name->setText(annotation->siteName ? QString::fromStdString(*annotation->siteName) : QString());
    showPosition(annotation->siteLatitude, annotation->siteLongitude);
    m_hydrated = true;
}

void SiteFormView::reportPosition()
{
    m_notifier.setLatLon(parseTypedDecimal(m_latitude->text()), parseTypedDecimal(m_longitude->text()));
}

} // namespace kb::ui
