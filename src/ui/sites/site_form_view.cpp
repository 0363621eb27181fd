/*
 * Edits a dive's site name and position, passing valid input to a shared annotations notifier and
 * showing what that notifier holds. The fields are filled once, when an annotation first exists;
 * afterwards typing flows from the fields to the notifier, and store changes flow back through a
 * separate signal. Code writes the fields with setText, which does not emit textEdited, so filling
 * them never counts as typing and each path that needs to report does so itself. A position goes
 * out only when both halves are usable or both are empty; otherwise it is held back under a key
 * and the last saved one is restored.
 */
#include "ui/sites/site_form_view.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include "data/db/dao/dive_annotations_dao.h"
#include "ui/components/app_icons.h"
#include "ui/components/painted_label.h"
#include "ui/components/number_check.h"
#include "ui/components/flow_layout.h"
#include "ui/components/theme_follower.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/maps/map_icons.h"
#include "ui/shell/message_bar.h"
#include "ui/sites/location_service.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"
#include "util/number_text.h"

namespace kb::ui {

// Always six decimals, so 12.5 reads "12.500000"; a missing value gives an empty string, which the
// position check takes as an empty field.
QString formatCoordinate(std::optional<double> degrees)
{
    if (!degrees)
        return {};
    return QString::fromStdString(util::fixedDecimals(*degrees, 6));
}

namespace {

// An upper bound: the popup is never wider than the name field itself.
constexpr int kSuggestionsWidth = 320;
constexpr int kSuggestionsRows = 7; // about 200 px of rows

// Used for stored values, which are shown without the padding to six places that formatCoordinate
// adds.
QString shortestText(std::optional<double> degrees)
{
    return degrees ? QString::fromStdString(util::shortestDouble(*degrees)) : QString();
}

// The parent owns both widgets and the column only places them, so the column may still be outside
// any widget's layout when this runs, as it is for latitude and longitude.
QLineEdit* labelledField(const QString& label, const QString& objectName, QWidget* parent, QVBoxLayout* column)
{
    auto* caption = new QLabel(label, parent);
    caption->setProperty("kbRole", QStringLiteral("inputLabel"));
    column->addWidget(caption);
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    caption->setBuddy(field);
    column->addWidget(field);
    return field;
}

// The same key must be used to hold, query and release the position; with a different one the hold
// would outlive the form.
const QString kHeldBackPosition = QStringLiteral("site-position");

/// Space between the form and the frame of the tab that holds it.
constexpr int kFormInset = 8;

} // namespace

// The notifier and the annotations DAO are kept by reference and must outlive the form: even the
// destructor calls the notifier.
SiteFormView::SiteFormView(DiveAnnotationsNotifier& notifier, db::DiveAnnotationsDao& annotations,
                           std::function<void()> onPickOnMap, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
    , m_annotations(annotations)
    , m_onPickOnMap(std::move(onPickOnMap))
{
    auto* column = new QVBoxLayout(this);
    // Room inside the frame of the Form tab, which the form fills: its
    // "Site" title stood against the frame.
    column->setContentsMargins(kFormInset, kFormInset, kFormInset, kFormInset);
    column->setSpacing(4);
    column->addWidget(makeSmallTitle(QStringLiteral("Site"), this));
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("site-name"));
    m_name->setPlaceholderText(QStringLiteral("Site name"));
    column->addWidget(m_name);
    // Attached with setWidget rather than QLineEdit::setCompleter, so the field neither drives the
    // popup nor takes the picked text itself; showSuggestions and pickSite do that. Completion is
    // unfiltered because suggestions() has already chosen the names, matching anywhere in them and
    // not just at the start.
    m_completer = new QCompleter(new QStringListModel(this), this);
    m_completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_completer->setMaxVisibleItems(kSuggestionsRows);
    m_completer->setWidget(m_name);
    m_completer->popup()->setObjectName(QStringLiteral("site-name-suggestions"));
    // Lets eventFilter see the field gain focus, which opens the suggestions before anything is
    // typed.
    m_name->installEventFilter(this);

    auto* coordinates = new QHBoxLayout;
    coordinates->setSpacing(12);
    auto* latBox = new QVBoxLayout;
    m_latitude = labelledField(QStringLiteral("Latitude"), QStringLiteral("site-latitude"), this, latBox);
    auto* lonBox = new QVBoxLayout;
    m_longitude = labelledField(QStringLiteral("Longitude"), QStringLiteral("site-longitude"), this, lonBox);
    for (QLineEdit* field : {m_latitude, m_longitude})
        field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_latitudeCheck =
        new CheckedNumber(m_latitude, NumberRule{.min = -90, .max = 90, .unit = QStringLiteral("°")}, this);
    m_longitudeCheck =
        new CheckedNumber(m_longitude, NumberRule{.min = -180, .max = 180, .unit = QStringLiteral("°")}, this);
    // Each column keeps its field at the top: a message under one field (it
    // keeps its room while hidden) never moves the other field away from a
    // click aimed at it.
    for (auto [box, check] : {std::pair{latBox, m_latitudeCheck}, std::pair{lonBox, m_longitudeCheck}}) {
        box->addWidget(check->message());
        box->addStretch(1);
        box->setSpacing(4);
    }
    coordinates->addLayout(latBox, 1);
    coordinates->addLayout(lonBox, 1);
    column->addLayout(coordinates);
    m_positionStatus = new PaintedLabel(QString(), textFont(12), number_check_detail::invalidInputColour(), this);
    m_positionStatus->setObjectName(QStringLiteral("site-position-status"));
    m_positionStatus->setMaxLines(0);
    m_positionStatus->hide();
    // The buttons below stay where they are when the status comes and goes.
    keepRoomWhileHidden(m_positionStatus);
    column->addWidget(m_positionStatus);

    auto* buttons = new QWidget(this);
    auto* flow = new FlowLayout(8, 8, buttons);
    flow->setContentsMargins(0, 6, 0, 0);
    auto* here = new QPushButton(QStringLiteral("Use current location"), buttons);
    here->setObjectName(QStringLiteral("site-use-current-location"));
    here->setProperty("kbVariant", QStringLiteral("outlined"));
    followTheme(here, QStringLiteral("icon"), [here] {
        here->setIcon(mapIcon(MapIcon::myLocation, toQColor(PaletteContext::palette(here).accentPrimary), 18,
                              here->devicePixelRatioF()));
    });
    flow->addWidget(here);
    auto* pick = new QPushButton(QStringLiteral("Pick on map"), buttons);
    pick->setObjectName(QStringLiteral("site-pick-on-map"));
    pick->setProperty("kbVariant", QStringLiteral("outlined"));
    setThemedIcon(pick, AppIcon::map, &ThemePalette::accentPrimary, 18);
    flow->addWidget(pick);
    column->addWidget(buttons);

    // textEdited fires for the user's edits only. With textChanged, filling the field from the
    // notifier would write the same name straight back to it.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_notifier.setSiteName(trimmedOrNone(text));
        showSuggestions();
    });
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this, &SiteFormView::pickSite);
    connect(m_latitude, &QLineEdit::textEdited, this, &SiteFormView::reportPosition);
    connect(m_longitude, &QLineEdit::textEdited, this, &SiteFormView::reportPosition);
    connect(here, &QPushButton::clicked, this, &SiteFormView::useCurrentLocation);
    connect(pick, &QPushButton::clicked, this, [this] {
        if (m_onPickOnMap)
            runLogged("Pick on map", m_onPickOnMap);
    });
    // Matters until the first fill only; after that maybeHydrate returns at once, so the form's
    // own edits do not rewrite the fields under the cursor.
    connect(&m_notifier, &DiveAnnotationsNotifier::changed, this, &SiteFormView::maybeHydrate);
    // Another writer's site shows as it lands, unless the diver's refused
    // position stands in the fields.
    connect(&m_notifier, &DiveAnnotationsNotifier::takenFromStore, this, [this](const QStringList& fields) {
        const auto& annotation = m_notifier.annotation();
        // Before the first fill there is nothing to update: maybeHydrate will read the whole
        // annotation, this change included.
        if (!m_hydrated || !annotation)
            return;
        if (fields.contains(QStringLiteral("site name")))
            m_name->setText(annotation->siteName ? QString::fromStdString(*annotation->siteName) : QString());
        if (fields.contains(QStringLiteral("site position")) && !m_notifier.holdsBack(kHeldBackPosition)) {
            m_latitude->setText(shortestText(annotation->siteLatitude));
            m_longitude->setText(shortestText(annotation->siteLongitude));
        }
    });
    // Fills the form at once if the notifier already has an annotation, since no further signal
    // need come.
    maybeHydrate();
    // The site names are read once control is back in the event loop, so building the form does
    // not wait for the query. With the form as context, the call is dropped if the form is
    // destroyed first.
    QTimer::singleShot(0, this, &SiteFormView::bootstrap);
}

SiteFormView::~SiteFormView()
{
    // Comes before the release below, so that nothing the notifier emits from here on reaches a
    // form being torn down.
    disconnect(&m_notifier, nullptr, this, nullptr);
    // The typed text goes with the form.
    m_notifier.releaseHeldBack(kHeldBackPosition);
}

// Shows and judges a position without handing it to the notifier, which is left to the caller. It
// judges here because setText does not trigger reportPosition, and old messages would otherwise
// stay beside the new values.
void SiteFormView::showPosition(std::optional<double> latitude, std::optional<double> longitude)
{
    m_latitude->setText(formatCoordinate(latitude));
    m_longitude->setText(formatCoordinate(longitude));
    (void)judgePosition();
}

// Matches without regard to case and anywhere in the name, so "ree" finds "Blue Reef". An empty
// field offers every known name, in the order they were loaded.
QStringList SiteFormView::suggestions() const
{
    const QString typed = m_name->text().toLower();
    QStringList out;
    for (const std::string& name : m_siteNames) {
        const QString text = QString::fromStdString(name);
        if (typed.isEmpty() || text.toLower().contains(typed))
            out << text;
    }
    return out;
}

void SiteFormView::showSuggestions()
{
    const QStringList names = suggestions();
    // The cast relies on the constructor having given the completer a QStringListModel.
    static_cast<QStringListModel*>(m_completer->model())->setStringList(names);
    if (names.isEmpty()) {
        m_completer->popup()->hide();
        return;
    }
    // The rectangle is relative to the name field and as tall as it, so the popup opens against
    // the field's edge and not over the text. A field 500 wide gets a popup of 320, one 200 wide
    // gets 200.
    m_completer->complete(QRect(0, 0, std::min(kSuggestionsWidth, m_name->width()), m_name->height()));
}

bool SiteFormView::eventFilter(QObject* watched, QEvent* event)
{
    // Deferred so the popup opens after the field has finished handling its focus event. A field
    // that already has text stays quiet until it is edited.
    if (watched == m_name && event->type() == QEvent::FocusIn && m_name->text().isEmpty())
        QTimer::singleShot(0, this, &SiteFormView::showSuggestions);
    return QWidget::eventFilter(watched, event);
}

// Takes a suggestion as the site name and, if both coordinate fields are blank, also the position
// last stored for that site. One filled field is enough to keep whatever the diver entered.
void SiteFormView::pickSite(const QString& name)
{
    m_name->setText(name);
    m_notifier.setSiteName(trimmedOrNone(name));
    if (!m_latitude->text().trimmed().isEmpty() || !m_longitude->text().trimmed().isEmpty())
        return;
    runLogged("Site position", [&] {
        const auto coords = m_annotations.getLatestSiteCoords(name.toStdString());
        if (!coords)
            return;
        // A site last stored with half a position fills that half and asks
        // for the other, like a half typed by hand.
        showPosition(coords->lat, coords->lon);
        // showPosition has only displayed the values; this passes them on, as read back from the
        // fields, or holds them back if a half is missing.
        reportPosition();
    });
}

// Checks permission, asks for it if it is denied, then requests a position whose result arrives in
// a callback. A failure at any of these steps ends in a message and leaves the fields as they
// were.
void SiteFormView::useCurrentLocation()
{
    // Read in the outer catch: `fail` uses the raw `this`, so it may run there only while the form
    // still exists.
    QPointer<SiteFormView> alive(this);
    const auto fail = [this](const QString& text) {
        MessageBar::show(this, QStringLiteral("Could not get current location: ") + text);
    };
    try {
        LocationService& location = LocationService::instance();
        LocationPermission permission = location.checkPermission();
        if (permission == LocationPermission::denied || permission == LocationPermission::deniedForever) {
            permission = location.requestPermission();
            if (!isGranted(permission)) {
                MessageBar::show(this, QStringLiteral("Location permission denied"));
                return;
            }
        }
        location.currentPosition(this, [this, fail](const PositionResult& result) {
            if (!result.position) {
                fail(result.error);
                return;
            }
            // Needs its own catch, because the outer one does not cover a callback that runs after
            // this method has returned.
            try {
                const double lat = result.position->latitude;
                const double lon = result.position->longitude;
                showPosition(lat, lon);
                // Passes the reading itself, not the six-decimal text now in the fields.
                m_notifier.setLatLon(lat, lon);
            } catch (...) {
                fail(QString::fromStdString(util::logFailure("Current location", std::current_exception())));
            }
        });
    } catch (...) {
        const std::string error = util::logFailure("Current location", std::current_exception());
        if (alive)
            fail(QString::fromStdString(error));
    }
}

void SiteFormView::bootstrap()
{
    runLogged("Site names", [this] {
        m_siteNames.clear();
        for (std::string& name : m_annotations.distinctSiteNames())
            if (!QString::fromStdString(name).trimmed().isEmpty())
                m_siteNames.push_back(std::move(name));
        maybeHydrate();
    });
}

// Fills the fields from the annotation exactly once. Without the flag, each later change signal
// would overwrite text being typed, including a refused coordinate.
void SiteFormView::maybeHydrate()
{
    const auto& annotation = m_notifier.annotation();
    if (m_hydrated || !annotation)
        return;
    m_name->setText(annotation->siteName ? QString::fromStdString(*annotation->siteName) : QString());
    m_latitude->setText(shortestText(annotation->siteLatitude));
    m_longitude->setText(shortestText(annotation->siteLongitude));
    m_hydrated = true;
}

// Runs on each edit of either coordinate. With a saved latitude of 10, typing "200" reports 2,
// then 20; the third digit passes 90, so the position is refused and the saved 10 is put back.
void SiteFormView::reportPosition()
{
    if (const auto position = judgePosition()) {
        m_notifier.setLatLon(position->first, position->second);
        return;
    }
    // Held back: the holder keeps the position it last loaded or saved, not
    // a value met on the way ("20" while "200" is typed).
    const auto [lat, lon] = m_notifier.savedPosition();
    const auto& annotation = m_notifier.annotation();
    // Skips the call when the holder already has the saved position, so further keystrokes in a
    // refused field do not report it again.
    if (annotation && (annotation->siteLatitude != lat || annotation->siteLongitude != lon))
        m_notifier.setLatLon(lat, lon);
}

// The outer optional says whether the position may be stored, the inner ones what it is. No result
// means held back; a pair of two empty values is a valid answer that clears the position. Also
// updates the field messages, the status line and the notifier's hold.
std::optional<std::pair<std::optional<double>, std::optional<double>>> SiteFormView::judgePosition()
{
    const NumberVerdict lat = m_latitudeCheck->check();
    const NumberVerdict lon = m_longitudeCheck->check();
    const bool latEmpty = m_latitude->text().trimmed().isEmpty();
    const bool lonEmpty = m_longitude->text().trimmed().isEmpty();
    const bool whole = (lat.value && lon.value) || (latEmpty && lonEmpty);
    bool latHolds = !lat.ok();
    bool lonHolds = !lon.ok();
    if (!whole) {
        // Half a position is no place: the missing half is asked for.
        if (latEmpty && lon.value) {
            m_latitudeCheck->say(QStringLiteral("Enter a latitude too"));
            latHolds = true;
        }
        if (lonEmpty && lat.value) {
            m_longitudeCheck->say(QStringLiteral("Enter a longitude too"));
            lonHolds = true;
        }
    }
    m_positionHeldBack = !whole;
    QString status;
    if (!whole)
        status = QStringLiteral("Position not stored: check the ") +
            (latHolds && lonHolds ? QStringLiteral("latitude and the longitude")
                 : latHolds       ? QStringLiteral("latitude")
                                  : QStringLiteral("longitude")) +
            QStringLiteral(".");
    m_positionStatus->setText(status);
    m_positionStatus->setVisible(!status.isEmpty());
    // Called on every check with the current verdict, so correcting the fields lifts the hold just
    // as a bad value sets it.
    m_notifier.holdBack(kHeldBackPosition, !whole);
    if (!whole)
        return std::nullopt;
    return std::pair{lat.value, lon.value};
}

} // namespace kb::ui
