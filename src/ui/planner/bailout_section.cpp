/*
 * Words a bailout plan and shows it in widgets that are built once and then refilled, recoloured,
 * shown or hidden. New inputs replace the old ones as a whole, and refresh sends them through the
 * free text and colour helpers into the banners, the tiles and the stop ladder. The risks at gas
 * switches are worked out once per refresh and feed both ICD banners and the team suggestion, so
 * these agree. Without a team the tab bar is hidden and only the solo column shows. The
 * constructor must create every widget before its closing refresh, which uses them without null
 * checks.
 */
#include "ui/planner/bailout_section.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSpacerItem>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

#include "analysis/gas/gas_naming.h"
#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/components/section_header.h"
#include "ui/planner/plan_fields.h"
#include "ui/planner/stop_ladder_table.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

using analysis::BailoutScenario;
using analysis::IcdSeverity;

// Alpha is the top byte, the order QColor::fromRgba reads in BailoutBanner::paintEvent.
constexpr std::uint32_t kBlue = 0xFF60A5FA;
constexpr std::uint32_t kOrange = 0xFFF39C12;
constexpr std::uint32_t kRed = 0xFFE74C3C;
constexpr std::uint32_t kGreen = 0xFF4ADE80;
// With helium falling by 45 the rule allows oxygen to rise by 9, so a switch of +32 / -45 breaks
// it.
const QString kIcdRule =
    QStringLiteral("\u0394O\u2082 should not exceed |\u0394He|/5. Inserting an intermediate trimix reduces the helium "
                   "gradient at each switch.");

QString whole(double v) { return QString::fromStdString(util::fixedDecimals(v, 0)); }

QString gasName(const model::DiveGasMixPtr& gas)
{
    // A stage or switch without a mix still gets its line, with a question mark for the name.
    return gas ? QString::fromStdString(analysis::gasMixName(gas->o2, gas->he)) : QStringLiteral("?");
}

bool anySevere(const std::vector<analysis::IcdRisk>& risks)
{
    return std::any_of(risks.begin(), risks.end(),
                       [](const analysis::IcdRisk& r) { return r.severity == IcdSeverity::severe; });
}

/// `content` with `gap` pixels above it, so both come and go together.
QWidget* gapped(QWidget* content, int gap, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, gap, 0, 0);
    layout->setSpacing(0);
    // Adding to an installed layout reparents the content to the box. Banners created without a
    // parent get their owner here.
    layout->addWidget(content);
    return box;
}

QWidget* column(QWidget* parent, int spacing)
{
    auto* w = new QWidget(parent);
    // The section's constructor casts this layout back to QVBoxLayout without a check, so its type
    // has to stay the same.
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return w;
}

} // namespace

QString bailoutScenarioText(BailoutScenario scenario, double depthM, int bottomSac, int decoSac)
{
    const QString lead = scenario == BailoutScenario::gueStandards
                             ? QStringLiteral("GUE standards \u2014 no user bailout tanks defined. ")
                             : QStringLiteral("User-defined bailout tanks. ");
    return lead + QStringLiteral("Worst-case bailout from ") + whole(depthM) + QStringLiteral(" m \u00B7 bottom SAC ")
           + QString::number(bottomSac) + QStringLiteral(" L/min \u00B7 deco SAC ") + QString::number(decoSac)
           + QStringLiteral(" L/min.");
}

QString formatStage(const analysis::TeamGasStage& stage)
{
    QString text = QStringLiteral("  ") + gasName(stage.gas) + QStringLiteral(" \u2014 ") + whole(stage.litres)
                   + QStringLiteral(" L");
    if (stage.recommendation) {
        const analysis::TankRecommendation& rec = *stage.recommendation;
        text += QStringLiteral(" \u2192 ");
        // The count is written from two tanks up: one reads "AL80 @ 232 bar", two read "2× AL80 @
        // 232 bar".
        if (rec.count >= 2)
            text += QString::number(rec.count) + QStringLiteral("\u00D7 ");
        text += QString::fromStdString(rec.tank.name) + QStringLiteral(" @ ") + QString::number(rec.fillPressureBar)
                + QStringLiteral(" bar");
    }
    return text;
}

QString formatRisk(const analysis::IcdRisk& risk)
{
    // QString::number writes the minus itself, so only the plus is added. An unchanged oxygen
    // share reads "+0", an unchanged helium share plain "0".
    const QString o2 = (risk.o2Change >= 0 ? QStringLiteral("+") : QString()) + QString::number(risk.o2Change);
    const QString he = (risk.heChange > 0 ? QStringLiteral("+") : QString()) + QString::number(risk.heChange);
    return QStringLiteral("  \u2022 ") + gasName(risk.fromGas) + QStringLiteral(" \u2192 ") + gasName(risk.toGas)
           + QStringLiteral(" at ") + whole(risk.depthM) + QStringLiteral(" m (\u0394O\u2082 ") + o2
           + QStringLiteral(" / \u0394He ") + he + QStringLiteral(" \u2014 ")
           + (risk.severity == IcdSeverity::severe ? QStringLiteral("severe") : QStringLiteral("marginal"))
           + QLatin1Char(')');
}

std::vector<BailoutBanner::Line> icdBannerLines(const std::vector<analysis::IcdRisk>& risks)
{
    std::vector<BailoutBanner::Line> lines;
    lines.push_back({icdBannerTitle(risks), 600});
    // Fields are given by position: text, weight, italic, secondary, indent, space before. Only
    // the first risk is set off from the title; two risks make four lines with the title and the
    // rule.
    for (std::size_t i = 0; i < risks.size(); ++i)
        lines.push_back({formatRisk(risks[i]), 400, false, true, 0, i == 0 ? 2 : 0});
    lines.push_back({kIcdRule, 400, true, true, 0, 4});
    return lines;
}

// Shares its test with icdBannerTitle, so red and the word "severe" go together. An empty list
// gives orange, which refresh keeps out of sight by hiding the boxes.
std::uint32_t icdBannerColour(const std::vector<analysis::IcdRisk>& risks) { return anySevere(risks) ? kRed : kOrange; }

QString plainSwitchNote() { return QStringLiteral("Blue rows switch gas without an ICD risk."); }

bool hasPlainSwitchRow(const std::vector<analysis::StopLadderLine>& lines)
{
    return std::any_of(lines.begin(), lines.end(), [](const analysis::StopLadderLine& line) {
        return line.isSwitch && line.severity == IcdSeverity::none;
    });
}

QString icdBannerTitle(const std::vector<analysis::IcdRisk>& risks)
{
    return anySevere(risks) ? QStringLiteral("ICD risk \u2014 severe gas switch(es) detected")
                            : QStringLiteral("ICD risk \u2014 switch breaks the 5:1 rule");
}

std::optional<QString> teamIcdSuggestion(const std::vector<analysis::TeamCarry>& team,
                                         const std::vector<analysis::IcdRisk>& risks)
{
    // A marginal risk alone gives no suggestion. An empty team carries nothing, so a severe risk
    // then yields the first mix; the hidden team column keeps that from showing.
    if (!anySevere(risks))
        return std::nullopt;
    const auto carried = [&team](int o2, int he) {
        for (const analysis::TeamCarry& diver : team) {
            for (const analysis::TeamGasStage& stage : diver.stages) {
                // Both shares must match exactly: a stage of 20/35 does not count as 21/35. A
                // stage without a mix matches nothing.
                if (stage.gas && stage.gas->o2 == o2 && stage.gas->he == he)
                    return true;
            }
        }
        return false;
    };
    // The order sets the priority. A team that lacks both mixes is told of 21/35, one that has it
    // but lacks 35/25 is told of the latter, and one with both gets none.
    if (!carried(21, 35))
        return QStringLiteral("TX 21/35 (57 m switch depth)");
    if (!carried(35, 25))
        return QStringLiteral("TX 35/25 (36 m switch depth)");
    return std::nullopt;
}

std::vector<BailoutTile> bailoutTiles(const analysis::BailoutResult& result)
{
    double needed = 0;
    double available = 0;
    // One gas without an available figure makes the sum incomplete. With 1200 L known for one gas
    // and nothing for another, the tile shows a dash instead of 1200 L.
    bool allAvailable = true;
    int stages = 0;
    for (const auto& [gas, usage] : result.usage) {
        needed += usage.litresNeeded;
        if (usage.litresAvailable)
            available += *usage.litresAvailable;
        else
            allAvailable = false;
        // Counts tanks, not gases: recommendations of 2 and 1 give 3, and a gas without a
        // recommendation adds nothing.
        if (usage.recommendation)
            stages += usage.recommendation->count;
    }
    // The result has three tiles in either scenario. Refresh indexes it once per tile view, so a
    // view added in the constructor needs a tile here too.
    std::vector<BailoutTile> tiles;
    tiles.push_back({QStringLiteral("Total time"),
                     QString::number(result.ascentDuration.count() / 60) + QStringLiteral(" min")});
    tiles.push_back({QStringLiteral("Total vol"), whole(needed) + QStringLiteral(" L")});
    if (result.scenario == BailoutScenario::gueStandards)
        tiles.push_back({QStringLiteral("Stages needed"), QString::number(stages)});
    else
        tiles.push_back({QStringLiteral("Available"),
                         allAvailable ? whole(available) + QStringLiteral(" L") : QStringLiteral("\u2014")});
    return tiles;
}

// ---- BailoutBanner

BailoutBanner::BailoutBanner(const QString& objectName, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    auto* layout = new QVBoxLayout(this);
    // The left margin covers the painted 3-pixel border plus 10 pixels of air, which equals the
    // margin on the right.
    layout->setContentsMargins(13, 8, 10, 8);
    layout->setSpacing(0);
}

void BailoutBanner::setColour(std::uint32_t argb)
{
    if (argb == m_colour)
        return;
    m_colour = argb;
    update();
}

void BailoutBanner::setLines(const std::vector<Line>& lines)
{
    if (lines == m_lines && m_shown == static_cast<int>(lines.size()))
        return;
    m_lines = lines;
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    // Labels and gaps are added in pairs and not removed, so both vectors keep the same length and
    // gap i sits right above label i. A shorter text later leaves spare pairs behind.
    while (m_labels.size() < lines.size()) {
        // Each line has its own gap above it, resized in place.
        auto* gap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
        layout->addSpacerItem(gap);
        m_gaps.push_back(gap);
        auto* label = new PaintedLabel({}, textFont(11), &ThemePalette::textPrimary, this);
        label->setMaxLines(0);
        layout->addWidget(label);
        m_labels.push_back(label);
    }
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        PaintedLabel* label = m_labels[i];
        if (i >= lines.size()) {
            // A spacer cannot be hidden like a widget, so its height is set to zero; otherwise the
            // gap of a former line would stay. Going from five lines to three collapses the last
            // two pairs this way.
            m_gaps[i]->changeSize(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
            label->hide();
            continue;
        }
        // Each style property is set again, since the reused label may have shown a different kind
        // of line before, such as an italic rule where a plain switch now stands.
        const Line& line = lines[i];
        QFont font = textFont(11, line.weight);
        font.setItalic(line.italic);
        label->setLabelFont(font);
        label->setColor(line.secondary ? ColorRef(&ThemePalette::textSecondary) : ColorRef(&ThemePalette::textPrimary));
        label->setText(line.text);
        label->setContentsMargins(line.indent, 0, 0, 0);
        m_gaps[i]->changeSize(0, line.spaceBefore, QSizePolicy::Minimum, QSizePolicy::Fixed);
        label->setVisible(true);
    }
    m_shown = static_cast<int>(lines.size());
    // QSpacerItem::changeSize does not tell the layout, so the new gaps would not take effect
    // without this.
    layout->invalidate();
}

QStringList BailoutBanner::texts() const
{
    QStringList out;
    // Stops at m_shown because labels beyond it are hidden but still hold the text of an earlier,
    // longer list.
    for (int i = 0; i < m_shown; ++i)
        out << m_labels[static_cast<std::size_t>(i)]->text();
    return out;
}

void BailoutBanner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QColor colour = QColor::fromRgba(m_colour);
    // The fill is a copy, so that lowering its alpha leaves the border in the full colour. The
    // border is painted second and lies over the fill.
    QColor fill = colour;
    fill.setAlphaF(0.12);
    painter.fillRect(rect(), fill);
    painter.fillRect(QRect(0, 0, 3, height()), colour);
}

// ---- BailoutTileView

BailoutTileView::BailoutTileView(const QString& objectName, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(objectName);
    // The width stretches with the row while the height stays at the size hint's 48 pixels, which
    // the fixed text positions in paintEvent count on.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BailoutTileView::setTile(const BailoutTile& tile)
{
    if (tile.label == m_tile.label && tile.value == m_tile.value)
        return;
    m_tile = tile;
    // Label and value are painted rather than held in child widgets, so assistive technology can
    // read them only through this name.
    setAccessibleName(tile.label + QLatin1Char(' ') + tile.value);
    update();
}

QSize BailoutTileView::sizeHint() const { return {100, 48}; }

void BailoutTileView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The palette is looked up at each paint and not stored, so a repaint is enough to pick up
    // other colours.
    const ThemePalette palette = PaletteContext::palette(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(palette.surfaceRaised));
    painter.drawRoundedRect(rect(), kCornerRadius, kCornerRadius);
    painter.setFont(textFont(10, 500, 0.6));
    painter.setPen(toQColor(palette.textMuted));
    // The label takes rows 6 to 22 and the value 24 to 42, which leaves 6 pixels below in a height
    // of 48. Upper case is applied only here; tile() and the accessible name keep the text as
    // given.
    painter.drawText(QRect(10, 6, width() - 20, 16), Qt::AlignLeft | Qt::AlignVCenter, m_tile.label.toUpper());
    painter.setFont(numberFont(13));
    painter.setPen(toQColor(palette.textPrimary));
    painter.drawText(QRect(10, 24, width() - 20, 18), Qt::AlignLeft | Qt::AlignVCenter, m_tile.value);
}

// ---- BailoutSection

BailoutSection::BailoutSection(QWidget* parent)
    : BailoutSection(BailoutSectionInputs{}, parent)
{
}

BailoutSection::BailoutSection(BailoutSectionInputs inputs, QWidget* parent)
    : QWidget(parent)
    , m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("bailout-section"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new SectionHeader(QStringLiteral("Bailout"), this));
    auto* subtitle = new PaintedLabel(QStringLiteral("Bailout \u2014 worst case from max depth"), textFont(11),
                                      &ThemePalette::textPrimary, this);
    subtitle->setObjectName(QStringLiteral("bailout-subtitle"));
    layout->addWidget(subtitle);
    layout->addSpacing(4);
    m_scenario = new BailoutBanner(QStringLiteral("bailout-scenario"), this);
    layout->addWidget(m_scenario);
    layout->addSpacing(8);

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("bailout-tabs"));
    // The order matters: showTab takes index 1 for the team.
    m_tabs->addTab(QStringLiteral("Solo"));
    m_tabs->addTab(QStringLiteral("Team"));
    m_tabs->setExpanding(false);
    layout->addWidget(m_tabs);
    // Connected after the tabs are added, because adding the first one makes it current and emits
    // currentChanged. showTab would then run while m_solo and m_team are still null.
    connect(m_tabs, &QTabBar::currentChanged, this, &BailoutSection::showTab);

    m_solo = column(this, 0);
    m_solo->setObjectName(QStringLiteral("bailout-solo"));
    auto* solo = static_cast<QVBoxLayout*>(m_solo->layout());
    auto* tilesRow = new QHBoxLayout;
    tilesRow->setSpacing(8);
    for (const char* key : {"bailout-tile-time", "bailout-tile-volume", "bailout-tile-third"}) {
        auto* tile = new BailoutTileView(QString::fromLatin1(key), m_solo);
        tilesRow->addWidget(tile, 1);
        m_tiles.push_back(tile);
    }
    solo->addLayout(tilesRow);
    // Starts without rows; refresh hands it the stops and the start time through setLegs.
    m_ladder = new StopLadderTable({}, std::chrono::seconds{0}, kLadderSevereColour, kLadderMarginalColour,
                                   kLadderSwitchColour, m_solo);
    m_ladder->setObjectName(QStringLiteral("bailout-ladder"));
    m_ladderBox = gapped(m_ladder, 12, m_solo);
    solo->addWidget(m_ladderBox);
    m_soloIcd = new BailoutBanner(QStringLiteral("bailout-icd"));
    m_soloIcdBox = gapped(m_soloIcd, 8, m_solo);
    solo->addWidget(m_soloIcdBox);
    m_switchNote = new BailoutBanner(QStringLiteral("bailout-switch-note"));
    m_switchNote->setColour(kLadderSwitchColour);
    // Text and colour of this note do not depend on the inputs, so refresh only switches its box
    // on and off.
    m_switchNote->setLines({{plainSwitchNote(), 400, false, true}});
    m_switchNoteBox = gapped(m_switchNote, 8, m_solo);
    solo->addWidget(m_switchNoteBox);
    m_verdict = new BailoutBanner(QStringLiteral("bailout-verdict"));
    // This box is not kept in a member because nothing hides it separately: the verdict shows
    // whenever the solo column does.
    solo->addWidget(gapped(m_verdict, 8, m_solo));
    layout->addWidget(m_solo);

    m_team = column(this, 0);
    m_team->setObjectName(QStringLiteral("bailout-team"));
    auto* team = static_cast<QVBoxLayout*>(m_team->layout());
    m_teamBanner = new BailoutBanner(QStringLiteral("bailout-team-carry"), m_team);
    m_teamBanner->setColour(kBlue);
    team->addWidget(m_teamBanner);
    m_teamIcd = new BailoutBanner(QStringLiteral("bailout-team-icd"));
    m_teamIcdBox = gapped(m_teamIcd, 8, m_team);
    team->addWidget(m_teamIcdBox);
    m_suggestion = new BailoutBanner(QStringLiteral("bailout-suggestion"));
    m_suggestion->setColour(kOrange);
    m_suggestionBox = gapped(m_suggestion, 8, m_team);
    team->addWidget(m_suggestionBox);
    layout->addWidget(m_team);

    refresh();
}

void BailoutSection::setInputs(BailoutSectionInputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

// The bar exists in either case; null tells the caller that it is hidden.
QTabBar* BailoutSection::tabs() const { return m_inputs.team.empty() ? nullptr : m_tabs; }

// Without stops refresh leaves the table's former rows in place. Returning null keeps a caller
// from reading them as the current ascent.
StopLadderTable* BailoutSection::ladder() const { return m_inputs.result.stops.empty() ? nullptr : m_ladder; }

void BailoutSection::showTab(int index)
{
    // The team check is needed besides the index: the bar may still stand on Team after the team
    // was taken away.
    const bool team = !m_inputs.team.empty() && index == 1;
    m_solo->setVisible(!team);
    m_team->setVisible(team);
    relayoutTree(this);
}

void BailoutSection::refresh()
{
    const analysis::BailoutResult& result = m_inputs.result;
    m_scenario->setColour(result.scenario == BailoutScenario::tanksDefined ? kBlue : kOrange);
    m_scenario->setLines({{bailoutScenarioText(result.scenario, m_inputs.bailoutDepthM, m_inputs.bottomSac,
                                               m_inputs.decoSac),
                           400, false, true}});

    const std::vector<BailoutTile> tiles = bailoutTiles(result);
    for (std::size_t i = 0; i < m_tiles.size(); ++i)
        m_tiles[i]->setTile(tiles[i]);

    // The ladder is filled only when there are stops, and this has to come before the switch note
    // below, which reads the rows back from it.
    const bool stops = !result.stops.empty();
    m_ladderBox->setVisible(stops);
    if (stops)
        m_ladder->setLegs(result.stops, m_inputs.timeBeforeBailout);

    const std::vector<analysis::IcdRisk> risks = analysis::detectIcdRisks(result.stops);
    const std::uint32_t icdColour = icdBannerColour(risks);
    m_soloIcdBox->setVisible(!risks.empty());
    // The test for stops comes first so that rows left from an earlier ascent cannot bring up the
    // note.
    m_teamIcdBox->setVisible(!risks.empty());
    // A blue row shows no figure out of range: the note says what it is.
    m_switchNoteBox->setVisible(stops && hasPlainSwitchRow(m_ladder->lines()));
    // Without risks the banners keep their old lines and colour, unseen in hidden boxes. With
    // risks both get the same content, as the list comes from the one set of stops.
    if (!risks.empty()) {
        const std::vector<BailoutBanner::Line> lines = icdBannerLines(risks);
        m_soloIcd->setColour(icdColour);
        m_soloIcd->setLines(lines);
        m_teamIcd->setColour(icdColour);
        m_teamIcd->setLines(lines);
    }

    // Each verdict sets its colour, since the banner would otherwise keep the one from the
    // previous inputs.
    switch (result.verdict) {
    case analysis::BailoutVerdict::sufficient:
        m_verdict->setColour(kGreen);
        break;
    case analysis::BailoutVerdict::partialShortfall:
        m_verdict->setColour(kOrange);
        break;
    case analysis::BailoutVerdict::insufficient:
        m_verdict->setColour(kRed);
        break;
    }
    // Built afresh each time; an empty list hides the labels that earlier inputs filled.
    std::vector<BailoutBanner::Line> verdictLines;
    for (const std::string& line : result.lines)
        verdictLines.push_back({QString::fromStdString(line)});
    m_verdict->setLines(verdictLines);

    std::vector<BailoutBanner::Line> teamLines;
    teamLines.push_back({QStringLiteral("Team of ") + QString::number(m_inputs.team.size())
                             + QStringLiteral(" \u2014 suggested per-diver carry"),
                         400, false, true});
    // Every diver gets a bold heading with 4 pixels above and the stages indented by 8. Two divers
    // with three stages each make nine lines with the opening one.
    for (const analysis::TeamCarry& diver : m_inputs.team) {
        teamLines.push_back({QStringLiteral("Diver ") + QString::number(diver.diverNumber), 600, false, false, 0, 4});
        for (const analysis::TeamGasStage& stage : diver.stages)
            teamLines.push_back({formatStage(stage), 400, false, false, 8});
    }
    m_teamBanner->setLines(teamLines);
    const std::optional<QString> suggestion = teamIcdSuggestion(m_inputs.team, risks);
    // The box follows the suggestion, so one that no longer applies disappears even though its
    // text stays in the banner.
    m_suggestionBox->setVisible(suggestion.has_value());
    if (suggestion)
        m_suggestion->setLines({{QStringLiteral("Suggestion: add ") + *suggestion
                                 + QStringLiteral(" to one diver's carry to shrink the helium gradient at the "
                                                  "bottom-mix switch.")}});

    m_tabs->setVisible(!m_inputs.team.empty());
    // Passing the current index on keeps the chosen tab when the inputs change. Without a team
    // index 0 brings back the solo column.
    showTab(m_inputs.team.empty() ? 0 : m_tabs->currentIndex());
}

} // namespace kb::ui
