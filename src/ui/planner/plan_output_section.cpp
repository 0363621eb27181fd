#include "ui/planner/plan_output_section.h"

#include <QVBoxLayout>

#include "analysis/gas/gas_naming.h"
#include "analysis/planner/stop_ladder.h"
#include "analysis/series/breathing_gas_series.h"
#include "ui/charts/chart_colors.h"
#include "ui/components/flow_layout.h"
#include "ui/components/painted_label.h"
#include "ui/components/section_header.h"
#include "ui/planner/bailout_section.h"
#include "ui/planner/stop_ladder_table.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

const QString kHint = QStringLiteral("Add gases and segments to see the dive plan.");
const QString kNoDeco = QStringLiteral("NDL \u2014 no decompression required.");
constexpr int kTotalsHGap = 16;
constexpr int kTotalsVGap = 4;
constexpr std::uint32_t kOutputProblemColour = 0xFFE74C3C;
/// CNS past the single-exposure limit.
constexpr double kCnsLimitPercent = 100;

QString fixed(double value, int decimals) { return QString::fromStdString(util::fixedDecimals(value, decimals)); }

PaintedLabel* smallText(const QString& text, const QString& objectName, ColorRef colour)
{
    auto* label = new PaintedLabel(text, textFont(11), colour);
    label->setObjectName(objectName);
    label->setMaxLines(0);
    return label;
}

/// `content` with `gap` pixels above it, so both come and go together.
QWidget* withSpaceAbove(QWidget* content, int gap)
{
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, gap, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    return box;
}

} // namespace

QString surfacesText(std::chrono::seconds runTime)
{
    return QStringLiteral("The plan surfaces at %1 min and then goes down again.")
        .arg(QString::fromStdString(analysis::fmtMinutes(runTime)));
}

std::vector<PlanTotal> planTotals(const analysis::PlanResult& result, model::DivePlanMode mode)
{
    std::vector<PlanTotal> totals;
    const auto add = [&totals](QString text, std::optional<QRgb> warning = std::nullopt) {
        totals.push_back({std::move(text), warning});
    };
    std::optional<QRgb> cnsWarning;
    if (result.cnsPercent > kCnsLimitPercent)
        cnsWarning = chart_colors::kBandRed;
    // A red CNS reads past its limit: 100.036 % is "100.1", never "100.0".
    add(QStringLiteral("CNS ") +
            QString::fromStdString(util::figureAboveLimit(result.cnsPercent, kCnsLimitPercent, 1)) +
            QStringLiteral(" %"),
        cnsWarning);
    add(QStringLiteral("OTU ") + fixed(result.otu, 0));
    std::optional<QRgb> densityWarning;
    // The densest breath on a row of the ladder; a result whose ladder has
    // no breath (no legs, or none with time) reads the planner's own figure.
    double densest = analysis::densestBreathGPerL(result);
    if (!(densest > 0))
        densest = result.maxDensityGPerL;
    if (const analysis::DensityBand band = analysis::densityBandFor(densest); band != analysis::DensityBand::green)
        densityWarning = chart_colors::bandColor(band).rgba();
    // Read on the side of its band as the ladder's rows read it.
    add(QStringLiteral("\u03C1 max ") + QString::fromStdString(analysis::densityFigure(densest)) +
            QStringLiteral(" g/L"),
        densityWarning);
    // The whole dive, rounded up as the ladder's run time is: a diver never
    // reads less time than the plan needs.
    add(QStringLiteral("Run time ") + QString::fromStdString(analysis::fmtMinutes(result.runtime)) +
        QStringLiteral(" min"));
    if (mode == model::DivePlanMode::cc) {
        add(QStringLiteral("O\u2082 ") + fixed(result.oxygenLitres, 0) + QStringLiteral(" L"));
    } else if (result.litresByGas.empty()) {
        add(QStringLiteral("Gas ") + fixed(result.totalLitres, 0) + QStringLiteral(" L"));
    } else {
        for (const analysis::GasLitres& entry : result.litresByGas) {
            const std::string name = entry.gas ? analysis::gasMixName(entry.gas->o2, entry.gas->he) : "?";
            add(QString::fromStdString(name) + QLatin1Char(' ') + fixed(entry.litres, 0) + QStringLiteral(" L"));
        }
    }
    return totals;
}

QStringList planTotalsTexts(const analysis::PlanResult& result, model::DivePlanMode mode)
{
    QStringList texts;
    for (const PlanTotal& total : planTotals(result, mode))
        texts << total.text;
    return texts;
}

PlanOutputSection::PlanOutputSection(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("plan-output"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_hint = smallText(kHint, QStringLiteral("plan-output-hint"), &ThemePalette::textSecondary);
    m_hint->setContentsMargins(0, 16, 0, 16);
    m_layout->addWidget(m_hint);
    m_problem = smallText({}, QStringLiteral("plan-output-problem"), QColor::fromRgba(kOutputProblemColour));
    m_problem->setContentsMargins(0, 16, 0, 16);
    m_layout->addWidget(m_problem);

    auto* header = new SectionHeader(QStringLiteral("Output \u2014 dive plan"));
    header->setObjectName(QStringLiteral("plan-output-header"));
    m_header = header;
    m_layout->addWidget(m_header);
    // The runner gives every planned leg its own gas object; the ladder
    // tells gases apart by object, so equal plan gases must share one or
    // every leg would read as a gas switch.
    m_ladder = new StopLadderTable({}, std::chrono::seconds{0}, kLadderSevereColour, kLadderMarginalColour,
                                   kLadderSwitchColour);
    m_layout->addWidget(m_ladder);
    m_surfaces = smallText({}, QStringLiteral("plan-output-surfaces"), QColor::fromRgba(chart_colors::kBandOrange));
    m_surfaces->setContentsMargins(0, 4, 0, 0);
    m_layout->addWidget(m_surfaces);
    m_ndl = smallText(kNoDeco, QStringLiteral("plan-output-ndl"), &ThemePalette::textSecondary);
    m_ndl->setContentsMargins(0, 4, 0, 0);
    m_layout->addWidget(m_ndl);
    // Under the ladder as on the Bailout tab: a tinted row shows no figure
    // out of range, so the tint's cause is said here.
    m_icd = new BailoutBanner(QStringLiteral("plan-output-icd"));
    m_icdBox = withSpaceAbove(m_icd, 8);
    m_layout->addWidget(m_icdBox);
    m_switchNote = new BailoutBanner(QStringLiteral("plan-output-switch-note"));
    m_switchNote->setColour(kLadderSwitchColour);
    m_switchNote->setLines({{plainSwitchNote(), 400, false, true}});
    m_switchNoteBox = withSpaceAbove(m_switchNote, 8);
    m_layout->addWidget(m_switchNoteBox);
    m_noLegsHint = smallText(kHint, QStringLiteral("plan-output-hint"), &ThemePalette::textSecondary);
    m_noLegsHint->setContentsMargins(0, 8, 0, 8);
    m_layout->addWidget(m_noLegsHint);

    m_totals = new QWidget;
    m_totals->setObjectName(QStringLiteral("plan-output-totals"));
    auto* flow = new FlowLayout(kTotalsHGap, kTotalsVGap, m_totals);
    flow->setContentsMargins(0, 8, 0, 0);
    m_layout->addWidget(m_totals);
    m_layout->addStretch();
    setPlan(std::nullopt, model::DivePlanMode::cc);
}

void PlanOutputSection::setPlan(const std::optional<analysis::PlanResult>& result, model::DivePlanMode mode,
                                const std::optional<QString>& problem)
{
    m_hint->setVisible(!result && !problem);
    m_problem->setVisible(!result && problem);
    if (!result && problem)
        m_problem->setText(*problem);
    m_header->setVisible(result.has_value());
    m_totals->setVisible(result.has_value());
    if (!result) {
        m_ladderShown = false;
        m_ladder->hide();
        m_ndl->hide();
        m_surfaces->hide();
        m_noLegsHint->hide();
        m_icdBox->hide();
        m_switchNoteBox->hide();
        return;
    }

    std::vector<analysis::AscentStop> legs = result->bottomLegs;
    legs.insert(legs.end(), result->ascentLegs.begin(), result->ascentLegs.end());
    m_ladderShown = !legs.empty();
    m_ladder->setVisible(m_ladderShown);
    m_noLegsHint->setVisible(!m_ladderShown);
    // Every plan climbs to the surface; the note says no stop is needed.
    m_ndl->setVisible(m_ladderShown && !result->decompressionRequired);
    // A 0 m segment between deep ones is easy to type and is a second dive
    // inside the first: the ladder shows it, but a diver should not have to
    // find it there.
    const std::optional<std::chrono::seconds> surfaced = analysis::surfacesBeforeTheEnd(*result);
    m_surfaces->setVisible(surfaced.has_value());
    if (surfaced)
        m_surfaces->setText(surfacesText(*surfaced));
    std::vector<analysis::IcdRisk> risks;
    if (m_ladderShown) {
        legs = analysis::shareEqualGases(std::move(legs));
        m_ladder->setLegs(legs, std::chrono::seconds{0});
        risks = analysis::detectIcdRisks(legs);
    }
    m_icdBox->setVisible(!risks.empty());
    if (!risks.empty()) {
        m_icd->setColour(icdBannerColour(risks));
        m_icd->setLines(icdBannerLines(risks));
    }
    m_switchNoteBox->setVisible(m_ladderShown && hasPlainSwitchRow(m_ladder->lines()));

    // A label is made only when the totals grow longer than ever before.
    const std::vector<PlanTotal> totals = planTotals(*result, mode);
    while (m_totalLabels.size() < totals.size()) {
        auto* label = new PaintedLabel({}, numberFont(11), &ThemePalette::textSecondary);
        label->setObjectName(QStringLiteral("plan-output-total"));
        m_totals->layout()->addWidget(label);
        m_totalLabels.push_back(label);
    }
    for (std::size_t i = 0; i < m_totalLabels.size(); ++i) {
        const bool shown = i < totals.size();
        if (shown) {
            m_totalLabels[i]->setText(totals[i].text);
            if (totals[i].warning)
                m_totalLabels[i]->setColor(QColor::fromRgba(*totals[i].warning));
            else
                m_totalLabels[i]->setColor(&ThemePalette::textSecondary);
        }
        m_totalLabels[i]->setVisible(shown);
    }
    m_totals->layout()->invalidate();
}

} // namespace kb::ui
