/*
 * Turns an analyzer reading into dive planning figures and lays them out as tiles in a grid of
 * four columns. PlanningGrid::setInputs() is the way in: planningTiles() computes plain tile data,
 * and each PlanningTileView shows the entry at its own position. Figures that depend on the mix
 * pass through usableFractions() first, which keeps zero or non-finite oxygen out of the
 * divisions. The number of tiles depends only on the configured ppO2s and not on the reading, so
 * the views are reused from one reading to the next.
 */
#include "ui/analyzer/planning_grid.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

#include "analysis/gas/mix_grading.h"
#include "analysis/series/breathing_gas_series.h"
#include "labels/cylinder_label.h"
#include "platform/settings/settings_notifier.h"
#include "ui/charts/chart_colors.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/hero_stat.h"
#include "ui/components/painted_label.h"
#include "ui/components/theme_follower.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

constexpr int kColumns = 4;
constexpr int kTileGap = 8;
constexpr int kRowGap = 10;
constexpr double kDilPpo2 = 1.1;
// The footnote spells this limit out as "1.4 MOD", so its text has to change together with the
// value.
constexpr double kEndPpo2 = 1.4;
constexpr double kMinPpo2 = 0.16;
constexpr double kValueSize = 18;

QString fixed(double value, int decimals) { return QString::fromStdString(util::fixedDecimals(value, decimals)); }

/// Seawater at 10 m per bar, 1 bar at the surface.
double depthForPartialPressure(double partialPressure, double fraction) { return (partialPressure / fraction - 1) * 10; }

// Builds the tile for one ppO2 limit. Its value stays unset without a usable gas, which the view
// shows as a dash, and becomes "n/a" when there is a gas but no depth for it.
PlanningTile modTile(double ppo2, const std::optional<UsableFractions>& gas,
                     const std::optional<model::DesiredMix>& desired)
{
    const QString text = ppo2Text(ppo2);
    PlanningTile tile;
    tile.key = QStringLiteral("analyzer-mod-") + text;
    tile.label = QStringLiteral("MOD ") + text;
    // Compared with a tolerance because the ppO2 is a configured double and need not equal the
    // constant bit for bit.
    if (std::abs(ppo2 - kDilPpo2) < 0.000000001)
        tile.tag = QStringLiteral("DIL");
    if (!gas)
        return tile;
    // With 32 % oxygen and a limit of 1.4 this is (1.4 / 0.32 - 1) * 10 = 33.75 m. It only decides
    // whether a depth exists; the figure shown comes from limitDepthMeters(). Pure oxygen at 0.5
    // gives -5 m and so "n/a".
    const double mod = depthForPartialPressure(ppo2, gas->o2);
    std::optional<int> depth;
    if (std::isfinite(mod) && mod > 0) {
        const double o2 = gas->o2 * 100;
        std::optional<int> wantedO2;
        // The desired oxygen is handed on only if the measured mix isn't graded as a hard
        // mismatch; otherwise the depth rests on the measurement alone. Grading works in percent,
        // hence the factors of 100.
        if (desired && analysis::gradeMix(desired->o2, desired->he, o2, gas->he * 100).level !=
                           analysis::MixMatchLevel::hard)
            wantedO2 = desired->o2;
        depth = labels::limitDepthMeters(wantedO2, o2, ppo2);
    }
    if (depth) {
        tile.value = QString::number(*depth);
        tile.unit = QStringLiteral("m");
    } else {
        tile.value = QStringLiteral("n/a");
    }
    return tile;
}

} // namespace

std::optional<UsableFractions> usableFractions(const std::optional<analyzer::AnalyzerReading>& reading)
{
    // Oxygen has to be above zero because the depth formula divides by it. Helium is tested for
    // being finite before the clamp below: std::max(0.0, NaN) gives 0, so a broken helium value
    // would pass as a mix without helium.
    if (!reading || !std::isfinite(reading->o2) || reading->o2 <= 0 || !std::isfinite(reading->he))
        return std::nullopt;
    // Helium comes first, then oxygen. Percent becomes a fraction, and a slightly negative helium
    // reading counts as none: 21 % oxygen with -0.2 % helium gives {0, 0.21}.
    return UsableFractions{std::max(0.0, reading->he) / 100, reading->o2 / 100};
}

QString ppo2Text(double ppo2)
{
    QString text = fixed(ppo2, 2);
    // Drops one zero at most, so one decimal always remains: 1.4 gives "1.4", 1.25 stays "1.25"
    // and 1 gives "1.0". The text is also part of the tile's key.
    if (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
}

// Returns the MOD tiles in the order of `modPpo2s`, followed by five fixed ones. Every tile is
// added even when it has no value, so three ppO2s always give eight tiles and none changes its
// place when a reading comes or goes.
std::vector<PlanningTile> planningTiles(const std::optional<analyzer::AnalyzerReading>& reading,
                                        const std::vector<double>& modPpo2s, bool endCountsOxygen,
                                        const std::optional<model::DesiredMix>& desired)
{
    const std::optional<UsableFractions> gas = usableFractions(reading);
    std::vector<PlanningTile> tiles;
    tiles.reserve(modPpo2s.size() + 5);
    for (double ppo2 : modPpo2s)
        tiles.push_back(modTile(ppo2, gas, desired));

    // END and density at the 1.4 bar limit, whatever ppO2s are configured.
    PlanningTile end{QStringLiteral("analyzer-end"), QStringLiteral("END"), {}, {}, {}, {}};
    PlanningTile density{QStringLiteral("analyzer-density"), QStringLiteral("Density"), {}, {}, {}, {}};
    if (gas) {
        // Stays unrounded for the two figures below; only their results are rounded for display.
        // If the depth isn't a positive number, both tiles keep their dash.
        const double d14 = depthForPartialPressure(kEndPpo2, gas->o2);
        if (std::isfinite(d14) && d14 > 0) {
            end.value = fixed(analysis::endMeters(endCountsOxygen, d14, gas->he, gas->o2), 0);
            end.unit = QStringLiteral("m");
            // Nitrogen is not measured but taken as the rest of the mix. For 32 % oxygen without
            // helium it is 0.68, the weighted sum is about 1.237, and at 33.75 m the factor is
            // 3.375 + 1.013 = 4.388, which gives about 5.43 g/L.
            const double n2 = 1 - gas->o2 - gas->he;
            const double grams = (gas->o2 * 1.314 + gas->he * 0.166 + n2 * 1.2013) * (d14 / 10 + 1.013);
            density.value = QString::fromStdString(analysis::densityFigure(grams));
            density.unit = QStringLiteral("g/L");
            // The band is chosen from the unrounded density, not from the text shown.
            density.valueColor = chart_colors::bandColor(analysis::densityBandFor(grams));
        }
    }
    tiles.push_back(std::move(end));
    tiles.push_back(std::move(density));

    PlanningTile minDepth{QStringLiteral("analyzer-min-depth"), QStringLiteral("Min. depth"), {}, {}, {}, {}};
    if (gas) {
        // Here a result of zero or less is an answer and not a gap: the mix reaches the minimum
        // ppO2 at the surface already. With 10 % oxygen the depth is (0.16 / 0.1 - 1) * 10 = 6 m;
        // with 21 % it is negative, so the tile says "surface".
        const double m = depthForPartialPressure(kMinPpo2, gas->o2);
        if (m > 0) {
            minDepth.value = fixed(m, 0);
            minDepth.unit = QStringLiteral("m");
        } else {
            minDepth.value = QStringLiteral("surface");
        }
    }
    tiles.push_back(std::move(minDepth));

    PlanningTile temp{QStringLiteral("analyzer-temp"), QStringLiteral("Gas temp"), {}, {}, {}, {}};
    // Temperature and ambient pressure are taken from the reading itself and not from `gas`, so
    // they still show when the oxygen value can't be used.
    if (reading && reading->gasTemperature && std::isfinite(*reading->gasTemperature)) {
        temp.value = fixed(*reading->gasTemperature, 1);
        temp.unit = QStringLiteral("°C");
    }
    tiles.push_back(std::move(temp));

    PlanningTile baro{QStringLiteral("analyzer-baro"), QStringLiteral("Ambient"), {}, {}, {}, {}};
    if (reading && reading->ambientPressure && std::isfinite(*reading->ambientPressure)) {
        baro.value = fixed(*reading->ambientPressure, 0);
        baro.unit = QStringLiteral("hPa");
    }
    tiles.push_back(std::move(baro));
    return tiles;
}

// The flag must be the one given to planningTiles(), or the note would describe another END than
// the tile shows. setInputs() takes both from the same settings.
QString planningFootnote(bool endCountsOxygen)
{
    return QStringLiteral("END and density at the 1.4 MOD. Seawater, 10 m/bar. ") +
           (endCountsOxygen ? QStringLiteral("END counts O₂ and N₂ as narcotic.")
                            : QStringLiteral("END counts only N₂ as narcotic.")) +
           QStringLiteral(" Orientation only — plan with your own tools.");
}

// ---- PlanningTileView

PlanningTileView::PlanningTileView(QWidget* parent)
    : QWidget(parent)
{
    // The width hint is ignored so that a long value can't widen its column; the grid's equal
    // stretches set the width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* labelRow = new QHBoxLayout;
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(4);
    m_label = new PaintedLabel(QString(), textFont(10, 600, 0.8), &ThemePalette::textSecondary, this);
    m_label->setObjectName(QStringLiteral("planning-tile-label"));
    m_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    labelRow->addWidget(m_label);
    m_tag = new PaintedLabel(QString(), textFont(10, 700, 0.8), &ThemePalette::accentPrimary, this);
    m_tag->setObjectName(QStringLiteral("planning-tile-tag"));
    m_tag->hide();
    labelRow->addWidget(m_tag);
    labelRow->addStretch(1);
    column->addLayout(labelRow);
    m_value = new HeroValueLine(QStringLiteral("–"), QString(), std::nullopt, kValueSize, false, true, this);
    m_value->setObjectName(QStringLiteral("planning-tile-value"));
    m_value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(m_value);
}

void PlanningTileView::setTile(const PlanningTile& tile)
{
    // Skips the work when nothing changed. The name is empty until the first tile is set, so a new
    // view is always filled once, even by a tile equal to the default one.
    if (tile == m_tile && !objectName().isEmpty())
        return;
    m_tile = tile;
    // The name follows the tile and not the view: when the configured ppO2s change but their
    // number doesn't, the same view goes on under the new key.
    setObjectName(tile.key);
    m_label->setText(tile.label.toUpper());
    m_tag->setText(tile.tag.value_or(QString()));
    m_tag->setVisible(tile.tag.has_value());
    // valueText() reads m_tile, so the new tile has to be stored before this call.
    m_value->setValue(valueText(), tile.unit.value_or(QString()));
    m_value->setColor(tile.valueColor);
}

QString PlanningTileView::valueText() const { return m_tile.value.value_or(QStringLiteral("–")); }

// ---- PlanningGrid

PlanningGrid::PlanningGrid(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("analyzer-planning"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new PaintedLabel(QStringLiteral("PLANNING"), textFont(11, 700, 1.5), &ThemePalette::accentPrimary,
                                   this);
    title->setObjectName(QStringLiteral("analyzer-planning-title"));
    header->addWidget(title);
    header->addStretch(1);
    m_info = new QToolButton(this);
    m_info->setObjectName(QStringLiteral("analyzer-planning-info"));
    m_info->setToolTip(QStringLiteral("About these numbers"));
    m_info->setAccessibleName(QStringLiteral("About these numbers"));
    m_info->setAutoRaise(true);
    m_info->setMinimumSize(44, 44);
    m_info->setIconSize(QSize(20, 20));
    setThemedIcon(m_info, AppIcon::info, &ThemePalette::textMuted, 20);
    connect(m_info, &QToolButton::clicked, this, [this] { invokeGuarded("Planning footnote", [this] { toggleFootnote(); }); });
    header->addWidget(m_info);
    column->addLayout(header);

    m_grid = new QGridLayout;
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(kTileGap);
    m_grid->setVerticalSpacing(kRowGap);
    for (int c = 0; c < kColumns; ++c)
        m_grid->setColumnStretch(c, 1);
    column->addLayout(m_grid);

    m_footnote = new PaintedLabel(QString(), textFont(11), &ThemePalette::textMuted, this);
    m_footnote->setObjectName(QStringLiteral("analyzer-planning-footnote"));
    m_footnote->setMaxLines(0);
    column->addWidget(m_footnote);
    // Needs both the info button and the footnote label, so it comes after they are made. The
    // label has no text until setInputs() is first called.
    applyFootnote();
}

void PlanningGrid::setInputs(const std::optional<analyzer::AnalyzerReading>& reading, const SettingsNotifier& settings,
                             const std::optional<model::DesiredMix>& desired, bool wide)
{
    const std::vector<PlanningTile> tiles =
        planningTiles(reading, settings.analyzerModPpo2s(), settings.endCountsOxygen(), desired);
    // Only a different number of ppO2s leads to new views. Deleting a view also takes it out of
    // the grid layout, so the cells are free when the new ones are added.
    if (tiles.size() != m_tiles.size()) {
        for (PlanningTileView* view : m_tiles)
            delete view;
        m_tiles.clear();
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            auto* view = new PlanningTileView(this);
            // Fills the grid row by row: with four columns, index 5 lands in row 1, column 1.
            m_grid->addWidget(view, static_cast<int>(i) / kColumns, static_cast<int>(i) % kColumns);
            m_tiles.push_back(view);
        }
    }
    for (std::size_t i = 0; i < tiles.size(); ++i)
        m_tiles[i]->setTile(tiles[i]);
    m_footnote->setText(planningFootnote(settings.endCountsOxygen()));
    // A change of width leaves m_footnoteToggled alone, so a note opened in the narrow layout is
    // open again on the return to it.
    if (wide != m_wide) {
        m_wide = wide;
        applyFootnote();
    }
}

// Tells whether the note is switched on, which holds even while the page around it isn't on
// screen.
bool PlanningGrid::footnoteShown() const { return !m_footnote->isHidden(); }

void PlanningGrid::toggleFootnote()
{
    m_footnoteToggled = !m_footnoteToggled;
    applyFootnote();
}

// The wide layout shows the note at all times and needs no button; the narrow one shows the button
// and leaves the note to the user's toggle. To be called after either flag changes.
void PlanningGrid::applyFootnote()
{
    m_info->setVisible(!m_wide);
    m_footnote->setVisible(m_wide || m_footnoteToggled);
}

} // namespace kb::ui
