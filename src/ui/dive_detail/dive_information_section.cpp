/*
 * Shows a dive's conditions, temperatures, computer settings and sensors, and takes the diver's
 * ratings and temperatures. Free functions turn stored codes and JSON into display texts, and the
 * section puts them into rows. Until the annotation holder has an annotation a placeholder stands
 * in; the first notification that finds one builds the content, fills the temperature fields once
 * and swaps the placeholder out. From then on ratings are refreshed on each notification, while a
 * temperature field changes by typing or by another writer's update. A temperature outside its
 * range puts the field's mark on the holder, and the destructor must release those marks.
 */
#include "ui/dive_detail/dive_information_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

#include "ui/components/data_row.h"
#include "ui/components/number_check.h"
#include "ui/components/numeric_readout.h"
#include "ui/components/painted_label.h"
#include "ui/components/section_header.h"
#include "ui/components/status_dot.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/dive_detail/star_rating.h"
#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"
#include "util/json.h"
#include "util/number_text.h"

namespace kb::ui {

namespace dive_info {

// Both limits belong to the denser type: 1009 is fresh, 1010 brackish, 1020 salt. The density is
// divided by 1000 for display, so 1025 reads "Salt — 1.025 kg/L".
QString waterTypeText(std::int64_t densityKgM3)
{
    const char* type = densityKgM3 < 1010 ? "Fresh" : (densityKgM3 < 1020 ? "Brackish" : "Salt");
    return QString::fromUtf8(type) + QStringLiteral(" — ") +
        QString::fromStdString(util::fixedDecimals(static_cast<double>(densityKgM3) / 1000.0, 3)) +
        QStringLiteral(" kg/L");
}

// Lower-case hexadecimal, padded with zeros to at least eight digits: 2748 reads "00000abc". A
// longer number is not cut.
QString serialText(std::int64_t serial)
{
    return QStringLiteral("%1").arg(static_cast<qulonglong>(serial), 8, 16, QLatin1Char('0')).toLower();
}

QString firmwareText(std::optional<std::int64_t> firmware)
{
    // The downloaded log carries no firmware (the computer names it only at
    // connection): a dash would read as a value lost.
    if (!firmware)
        return QStringLiteral("Not in the dive log");
    // Only the digits are put in upper case, so the prefix keeps its small x: 171 reads "0xAB".
    return QStringLiteral("0x") + QString::number(static_cast<qulonglong>(*firmware), 16).toUpper();
}

// The gradient factors are added for code 0 alone, and only when both are stored; one without the
// other is left out. A code not listed here reads "Unknown" instead of failing.
QString decoModelText(std::int64_t decoModelCode, std::optional<std::int64_t> gfLow,
                      std::optional<std::int64_t> gfHigh)
{
    switch (decoModelCode) {
    case 0: {
        QString text = QStringLiteral("Bühlmann ZHL-16");
        if (gfLow && gfHigh)
            text += QStringLiteral(" · GF %1 / %2").arg(*gfLow).arg(*gfHigh);
        return text;
    }
    case 1:
        return QStringLiteral("VPM-B");
    case 2:
        return QStringLiteral("VPM-B/GFS");
    default:
        return QStringLiteral("Unknown");
    }
}

QString sampleIntervalText(std::int64_t intervalMs)
{
    // Whole milliseconds: the halves are exact in integer arithmetic.
    const std::int64_t magnitude = intervalMs < 0 ? -intervalMs : intervalMs;
    // Adding half a second before the integer division rounds to the nearest second, halves away
    // from zero: 2500 gives 3000 / 1000 = 3, 2499 gives 2999 / 1000 = 2. The sign is taken off
    // before and put back after, because integer division cuts towards zero and would round a
    // negative value differently. An interval under 500 ms reads "0 s".
    const std::int64_t seconds = (magnitude + 500) / 1000;
    return QString::number(intervalMs < 0 ? -seconds : seconds) + QStringLiteral(" s");
}

// The suffix starts at version 13 itself; 12 shows as the bare number.
QString logVersionText(std::int64_t logVersion)
{
    QString text = QString::number(logVersion);
    if (logVersion >= 13)
        text += QStringLiteral(" (PNF)");
    return text;
}

namespace {

/// The list a stored JSON text holds, or none when it holds no list.
std::optional<util::Json> storedList(const std::optional<std::string>& text)
{
    if (!text || text->empty())
        return std::nullopt;
    // A text that does not parse counts as no list, just like valid JSON of another kind, so the
    // callers have a single empty case to handle and a damaged column cannot stop the page from
    // being built.
    try {
        util::Json value = util::parseJson(*text);
        if (!value.is_array())
            return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Goes by the number of list entries alone and does not look inside them: none, or no readable
// list, gives "Off", 1 gives "Standard (1 tank)", 2 "Standard (2 tanks)", and 3 "HP-CCR (3
// tanks)".
QString airIntegrationText(const std::optional<std::string>& tanksJson)
{
    const std::optional<util::Json> list = storedList(tanksJson);
    const std::size_t count = list ? list->size() : 0;
    if (count == 0)
        return QStringLiteral("Off");
    if (count <= 2)
        return QStringLiteral("Standard (%1 tank%2)").arg(count).arg(count == 1 ? "" : "s");
    return QStringLiteral("HP-CCR (%1 tanks)").arg(count);
}

// All or nothing: with fewer than three entries, or a non-number among the first three, all three
// cells get the fallback, so stored and fallback values are never mixed. Entries after the third
// are ignored.
std::array<double, 3> cellCalibration(const std::optional<std::string>& calibrationJson)
{
    constexpr std::array<double, 3> kFallback{0.021, 0.021, 0.021};
    const std::optional<util::Json> list = storedList(calibrationJson);
    if (!list || list->size() < 3)
        return kFallback;
    std::array<double, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        const util::Json& entry = (*list)[i];
        if (!entry.is_number())
            return kFallback;
        values[i] = entry.get<double>();
    }
    return values;
}

} // namespace dive_info

namespace {

// One rating row: its caption, the words under the two ends of the stars, the suffix of its object
// names, and the holder's setter with the annotation field it writes. Setter and field must belong
// together, since buildContent writes through the one and refresh reads through the other.
struct RatingRowSpec {
    const char* label;
    const char* low;
    const char* high;
    const char* key;
    void (DiveAnnotationsNotifier::*set)(std::optional<std::int64_t>);
    std::optional<std::int64_t> model::DiveAnnotation::*field;
};

// The order matters beyond display: buildContent adds one star widget per entry to m_ratings, and
// refresh pairs the two lists by index.
const RatingRowSpec kRatingRows[] = {
    {"Dive rating", "", "", "rating", &DiveAnnotationsNotifier::setRating, &model::DiveAnnotation::rating},
    {"Visibility", "Bad", "Good", "visibility", &DiveAnnotationsNotifier::setVisibility,
     &model::DiveAnnotation::visibility},
    {"Surface waves", "Large", "Small", "wavesize", &DiveAnnotationsNotifier::setWavesize,
     &model::DiveAnnotation::wavesize},
    {"Current", "Strong", "Weak", "current", &DiveAnnotationsNotifier::setCurrent, &model::DiveAnnotation::current},
    {"Surge", "Strong", "Weak", "surge", &DiveAnnotationsNotifier::setSurge, &model::DiveAnnotation::surge},
    {"Chill", "Freezing", "Comfy", "chill", &DiveAnnotationsNotifier::setChill, &model::DiveAnnotation::chill},
};

// Shared by the rating rows and the calibration row, and used as the left indent of the end
// captions, so that these start where the stars do.
constexpr int kLabelWidth = 130;
/// The temperature fields' names, also the marks they hold the holder back with.
const QString kAirField = QStringLiteral("info-air-temp");
const QString kWaterField = QStringLiteral("info-water-temp");

void addSpace(QVBoxLayout* column, int pixels) { column->addSpacing(pixels); }

// Builds caption, input and message line in one box, and hands the input and its check back
// through the two reference parameters. Both are set when the call returns, so a caller can
// connect to them only after it.
QWidget* temperatureField(const QString& label, const QString& objectName, const QString& hint, QLineEdit*& field,
                          const NumberRule& rule, CheckedNumber*& check, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* caption = new QLabel(label, box);
    caption->setProperty("kbRole", QStringLiteral("inputLabel"));
    column->addWidget(caption);
    field = new QLineEdit(box);
    field->setObjectName(objectName);
    field->setPlaceholderText(hint);
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // Other characters are dropped as they are typed.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,\\-]*")), field));
    column->addWidget(field);
    check = new CheckedNumber(field, rule, box);
    column->addWidget(check->message());
    return box;
}

using TemperatureSetter = void (DiveAnnotationsNotifier::*)(std::optional<double>);

/// Hands the holder what a temperature field holds: a temperature it allows
/// (or none for an empty field), or, for a refused text, the stored one,
/// with the field held back until it is corrected.
void takeTemperature(DiveAnnotationsNotifier& notifier, const QString& field, CheckedNumber& check,
                     TemperatureSetter set, std::optional<double> model::DiveAnnotation::*stored)
{
    // The validator filters characters, not numbers: "1-2" or a lone "-" can be typed. The
    // decision whether the text is a temperature in range is made here.
    const NumberVerdict verdict = check.check();
    if (verdict.ok()) {
        (notifier.*set)(verdict.value);
        // Lifts a hold that an earlier refused text may have left, after the new value has been
        // handed over.
        notifier.acceptField(field);
        return;
    }
    // The callback writes the value from the annotation it is given, so the refused text never
    // reaches the holder. It captures the holder and two member pointers but no widget, so it does
    // not depend on the section still being there.
    notifier.refuseField(
        field, [&notifier, set, stored](const model::DiveAnnotation& saved) { (notifier.*set)(saved.*stored); });
}

// One coloured dot and one figure with four decimals per cell, in cell order; the fallback
// therefore reads 0.0210. Object names count from 1 while the array counts from 0, so values[0] is
// "info-cell-1".
QWidget* calibrationRow(const std::array<double, 3>& values, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("info-cell-calibration"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(0);
    auto* label = new PaintedLabel(QStringLiteral("Cell calibration"), textFont(14), &ThemePalette::textMuted, row);
    label->setFixedWidth(kLabelWidth);
    line->addWidget(label);
    const ThemePalette palette = PaletteContext::palette(parent);
    const ThemeColor cells[] = {palette.cell1, palette.cell2, palette.cell3};
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0)
            line->addSpacing(12);
        line->addWidget(new StatusDot(toQColor(cells[i]), 8, row));
        line->addSpacing(4);
        auto* value =
            new NumericReadout(QString::fromStdString(util::fixedDecimals(values[i], 4)), ReadoutSize::sm, {}, row);
        value->setObjectName(QStringLiteral("info-cell-%1").arg(i + 1));
        line->addWidget(value);
    }
    line->addStretch(1);
    return row;
}

// Gives the row its object name, so the call sites below stay one expression each.
DataRow* dataRow(const QString& label, const QString& value, bool numeric, const QString& objectName, QWidget* parent)
{
    auto* row = new DataRow(label, value, numeric, DataRow::kDefaultLabelWidth, parent);
    row->setObjectName(objectName);
    return row;
}

} // namespace

DiveInformationSection::DiveInformationSection(DiveAnnotationsNotifier& notifier, db::Dive dive,
                                               std::optional<double> meanWaterTempC, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
    , m_dive(std::move(dive))
    , m_meanWaterTempC(meanWaterTempC)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Has to exist before onNotifierChanged is called at the end of the constructor, since refresh
    // shows or hides it without a null check.
    m_loading = makeLoadingPlaceholder(24, this);
    layout->addWidget(m_loading);
    connect(&m_notifier, &DiveAnnotationsNotifier::changed, this, &DiveInformationSection::onNotifierChanged);
    // Another writer's temperature shows as it lands, unless the diver's
    // refused text stands in that field.
    connect(&m_notifier, &DiveAnnotationsNotifier::takenFromStore, this, [this](const QStringList& fields) {
        // Once m_hydrated is set, both input pointers are valid, because maybeHydrate builds the
        // content first. Before that the change can be skipped: hydration will read the annotation
        // as it then stands.
        const auto& annotation = m_notifier.annotation();
        if (!m_hydrated || !annotation)
            return;
        // setText does not emit textEdited, so the value shown here is neither checked nor written
        // back. The two fields are judged apart: a refused water text does not keep a new air
        // temperature from showing.
        if (fields.contains(QStringLiteral("air temperature")) && !m_notifier.holdsBack(kAirField))
            m_air->setText(formatWholeOrOneDecimal(annotation->airTempC));
        if (fields.contains(QStringLiteral("water temperature")) && !m_notifier.holdsBack(kWaterField))
            m_water->setText(formatWholeOrOneDecimal(annotation->waterTempC));
    });
    // No database read: what the holder has is shown at once.
    onNotifierChanged();
}

DiveInformationSection::~DiveInformationSection()
{
    // The signals are cut before the marks are released, so a notification set off by the release
    // cannot call into a half-destroyed section. Without the releases the holder would stay held
    // back by fields that no longer exist.
    disconnect(&m_notifier, nullptr, this, nullptr);
    m_notifier.releaseHeldBack(kAirField);
    m_notifier.releaseHeldBack(kWaterField);
}

// Hydration comes first because it creates the content that refresh then shows; in the other order
// the first annotation would leave the placeholder standing until the next notification.
void DiveInformationSection::onNotifierChanged()
{
    maybeHydrate();
    refresh();
}

void DiveInformationSection::maybeHydrate()
{
    const auto& annotation = m_notifier.annotation();
    if (m_hydrated || !annotation)
        return;
    // The widgets are built on first need, so a section whose holder never gets an annotation
    // stays at its placeholder.
    if (!m_content)
        buildContent();
    // Filled once: later notifications never overwrite what is being typed.
    m_air->setText(formatWholeOrOneDecimal(annotation->airTempC));
    m_water->setText(formatWholeOrOneDecimal(annotation->waterTempC));
    // Set last, once both fields exist and are filled, as the takenFromStore handler relies on it.
    m_hydrated = true;
}

// Brings visibility and stars in line with the holder. If the annotation goes away again, the
// content is hidden but kept, and comes back without being rebuilt. The temperature fields are
// left alone here because their text may be unfinished.
void DiveInformationSection::refresh()
{
    const auto& annotation = m_notifier.annotation();
    if (!annotation || !m_content) {
        m_loading->setVisible(true);
        if (m_content)
            m_content->setVisible(false);
        return;
    }
    m_loading->setVisible(false);
    m_content->setVisible(true);
    for (std::size_t i = 0; i < m_ratings.size(); ++i)
        m_ratings[i]->setValue((*annotation).*(kRatingRows[i].field));
}

void DiveInformationSection::buildContent()
{
    // Counts the builds; maybeHydrate's test of m_content keeps this at one.
    ++m_contentBuilds;
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("info-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The section sits on the page's background, not the viewport's own.
    scroll->viewport()->setAutoFillBackground(false);
    // The selectors name the two objects, so the transparent background applies to the scroll area
    // and its page and not to the inputs and rows inside.
    scroll->setStyleSheet(QStringLiteral("QScrollArea#info-scroll, QWidget#info-page { background: transparent; }"));
    auto* page = new QWidget(scroll);
    page->setObjectName(QStringLiteral("info-page"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(0);

    column->addWidget(new SectionHeader(QStringLiteral("Conditions"), page));
    for (const RatingRowSpec& spec : kRatingRows) {
        auto* row = new QWidget(page);
        row->setObjectName(QStringLiteral("info-rating-") + QLatin1String(spec.key));
        auto* rowColumn = new QVBoxLayout(row);
        rowColumn->setContentsMargins(0, 2, 0, 2);
        rowColumn->setSpacing(0);
        auto* top = new QHBoxLayout;
        top->setSpacing(0);
        auto* label = new PaintedLabel(QString::fromUtf8(spec.label), textFont(13), &ThemePalette::textSecondary, row);
        label->setFixedWidth(kLabelWidth);
        top->addWidget(label);
        // The holder itself is captured, not this section: GCC 12's vptr
        // check takes a wrong object for a captured `this` beside a pointer
        // to member, and reports (and follows) it in a sanitized build.
        auto set = spec.set;
        DiveAnnotationsNotifier* notifier = &m_notifier;
        auto* stars = new StarRating(
            std::nullopt, [notifier, set](std::optional<std::int64_t> v) { (notifier->*set)(v); }, 24, false, row);
        stars->setObjectName(QStringLiteral("info-stars-") + QLatin1String(spec.key));
        // Added in the order of kRatingRows, which refresh depends on; a row without stars would
        // shift all the ratings after it.
        m_ratings.push_back(stars);
        top->addWidget(stars);
        top->addStretch(1);
        rowColumn->addLayout(top);
        auto* ends = new QHBoxLayout;
        // The captions sit in a box of fixed width with a stretch between them, which pushes one
        // to each end. The dive rating has empty captions but keeps the line, so its row is laid
        // out like the others.
        ends->setContentsMargins(kLabelWidth, 1, 0, 2);
        auto* endBox = new QWidget(row);
        endBox->setFixedWidth(220);
        auto* endLine = new QHBoxLayout(endBox);
        endLine->setContentsMargins(0, 0, 0, 0);
        endLine->addWidget(new PaintedLabel(QString::fromUtf8(spec.low), textFont(11), &ThemePalette::textMuted, endBox));
        endLine->addStretch(1);
        endLine->addWidget(
            new PaintedLabel(QString::fromUtf8(spec.high), textFont(11), &ThemePalette::textMuted, endBox));
        ends->addWidget(endBox);
        ends->addStretch(1);
        rowColumn->addLayout(ends);
        column->addWidget(row);
    }

    addSpace(column, 16);
    column->addWidget(new SectionHeader(QStringLiteral("Environment"), page));
    auto* temps = new QHBoxLayout;
    temps->setSpacing(12);
    // The dive's mean water temperature is offered as placeholder text in the water field. It is
    // not handed to the holder, so an untouched field does not record it as the diver's own
    // figure.
    const QString hint =
        m_meanWaterTempC ? formatWholeOrOneDecimal(m_meanWaterTempC) + QStringLiteral(" (avg)") : QString();
    // Temperatures a diver meets: air from a polar winter to a desert noon,
    // water from sea ice to a hot spring. A temperature past them is left
    // out, with the range under its field.
    const NumberRule airRule{.min = -50, .max = 60, .unit = QStringLiteral("°C")};
    // Each field has its own range: 45 lies within the air limits but is refused as a water
    // temperature.
    const NumberRule waterRule{.min = -3, .max = 40, .unit = QStringLiteral("°C")};
    CheckedNumber* airCheck = nullptr;
    CheckedNumber* waterCheck = nullptr;
    temps->addWidget(temperatureField(QStringLiteral("Air temp (°C)"), kAirField, {}, m_air, airRule, airCheck, page),
                     1, Qt::AlignTop);
    temps->addWidget(
        temperatureField(QStringLiteral("Water temp (°C)"), kWaterField, hint, m_water, waterRule, waterCheck, page), 1,
        Qt::AlignTop);
    column->addLayout(temps);
    DiveAnnotationsNotifier* notifier = &m_notifier;
    // Connected after temperatureField has set m_air and airCheck: the lambda copies the check's
    // pointer, and an earlier copy would still be null.
    connect(m_air, &QLineEdit::textEdited, this, [notifier, airCheck] {
        takeTemperature(*notifier, kAirField, *airCheck, &DiveAnnotationsNotifier::setAirTempC,
                        &model::DiveAnnotation::airTempC);
    });
    connect(m_water, &QLineEdit::textEdited, this, [notifier, waterCheck] {
        takeTemperature(*notifier, kWaterField, *waterCheck, &DiveAnnotationsNotifier::setWaterTempC,
                        &model::DiveAnnotation::waterTempC);
    });

    addSpace(column, 12);
    column->addWidget(dataRow(QStringLiteral("Water type"), dive_info::waterTypeText(m_dive.waterDensity), false,
                              QStringLiteral("info-water-type"), page));
    column->addWidget(dataRow(QStringLiteral("Atm. pressure"),
                              QString::number(m_dive.atmosphericPressureMbar) + QStringLiteral(" mbar"), false,
                              QStringLiteral("info-atm-pressure"), page));

    addSpace(column, 16);
    column->addWidget(new SectionHeader(QStringLiteral("Dive computer"), page));
    column->addWidget(dataRow(QStringLiteral("Model"), diveComputerModelLabel(m_dive.dcModel), false,
                              QStringLiteral("info-model"), page));
    column->addWidget(dataRow(QStringLiteral("Serial"), dive_info::serialText(m_dive.dcSerial), true,
                              QStringLiteral("info-serial"), page));
    // The computer's own count, which the import lists; the dive list
    // numbers the diver's log from 1.
    column->addWidget(dataRow(QStringLiteral("Dive number"), QStringLiteral("#") + QString::number(m_dive.dcDiveNumber),
                              true, QStringLiteral("info-dc-dive-number"), page));
    // The numeric flag follows whether a code is stored, because the text for a missing one is a
    // sentence and not a figure.
    column->addWidget(dataRow(QStringLiteral("Firmware"), dive_info::firmwareText(m_dive.dcFirmware),
                              m_dive.dcFirmware.has_value(), QStringLiteral("info-firmware"), page));
    column->addWidget(dataRow(QStringLiteral("Deco model"),
                              dive_info::decoModelText(m_dive.decoModel, m_dive.gfLow, m_dive.gfHigh), false,
                              QStringLiteral("info-deco-model"), page));
    column->addWidget(dataRow(QStringLiteral("Sample interval"), dive_info::sampleIntervalText(m_dive.sampleIntervalMs),
                              true, QStringLiteral("info-sample-interval"), page));
    column->addWidget(dataRow(QStringLiteral("Log version"), dive_info::logVersionText(m_dive.logVersion), true,
                              QStringLiteral("info-log-version"), page));
    column->addWidget(
        dataRow(QStringLiteral("Units"), QStringLiteral("Metric"), false, QStringLiteral("info-units"), page));

    addSpace(column, 12);
    column->addWidget(new SectionHeader(QStringLiteral("Sensors"), page));
    column->addWidget(calibrationRow(dive_info::cellCalibration(m_dive.sensorCalibrationJson), page));
    column->addWidget(dataRow(QStringLiteral("Air-integration"), dive_info::airIntegrationText(m_dive.tanksJson), false,
                              QStringLiteral("info-air-integration"), page));

    // The whole group hangs on the configured time: without it, stored remaining times are not
    // shown either. Within the group, start and end each appear on their own when present.
    if (m_dive.configuredStackSeconds) {
        addSpace(column, 12);
        column->addWidget(new SectionHeader(QStringLiteral("Scrubber"), page));
        column->addWidget(dataRow(QStringLiteral("Configured"), formatStackHm(*m_dive.configuredStackSeconds), true,
                                  QStringLiteral("info-scrubber-configured"), page));
        const auto& start = m_dive.stackRemainingAtStartSeconds;
        const auto& end = m_dive.stackRemainingAtEndSeconds;
        if (start)
            column->addWidget(dataRow(QStringLiteral("Remaining start"), formatStackHm(*start), true,
                                      QStringLiteral("info-scrubber-start"), page));
        if (end)
            column->addWidget(dataRow(QStringLiteral("Remaining end"), formatStackHm(*end), true,
                                      QStringLiteral("info-scrubber-end"), page));
        // The time used is the difference of the two readings, so both are needed: 10800 s at the
        // start and 7200 s at the end give 3600 s used.
        if (start && end)
            column->addWidget(dataRow(QStringLiteral("Used this dive"), formatStackHm(*start - *end), true,
                                      QStringLiteral("info-scrubber-used"), page));
    }
    column->addStretch(1);

    // The page is handed over once its layout is in place, as QScrollArea requires for the widget
    // to show; the scroll area then owns it.
    scroll->setWidget(page);
    // Set at the end of the build: from here on maybeHydrate does not build again and refresh may
    // show the content.
    m_content = scroll;
    layout()->addWidget(m_content);
}

} // namespace kb::ui
