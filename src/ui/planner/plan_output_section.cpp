#include "ui/planner/plan_output_section.h"

#include <QLayoutItem>
#include <QVBoxLayout>

#include "analysis/gas/gas_naming.h"
#include "analysis/planner/stop_ladder.h"
#include "ui/components/flow_layout.h"
#include "ui/components/painted_label.h"
#include "ui/components/section_header.h"
#include "ui/planner/stop_ladder_table.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

const QString kHint = QStringLiteral("Add gases and segments to see the dive plan.");
const QString kNoDeco = QStringLiteral("NDL \u2014 no decompression required.");
constexpr int kTotalsHGap = 16;
constexpr int kTotalsVGap = 4;
constexpr std::uint32_t kProblemColour = 0xFFE74C3C;

QString fixed(double value, int decimals) { return QString::fromStdString(util::fixedDecimals(value, decimals)); }

PaintedLabel* smallText(const QString& text, const QString& objectName, ColorRef colour)
{
    auto* label = new PaintedLabel(text, textFont(11), colour);
    label->setObjectName(objectName);
    label->setMaxLines(0);
    return label;
}

} // namespace

QStringList planTotalsTexts(const analysis::PlanResult& result, model::DivePlanMode mode)
{
    QStringList texts;
    texts << QStringLiteral("CNS ") + fixed(result.cnsPercent, 1) + QStringLiteral(" %");
    texts << QStringLiteral("OTU ") + fixed(result.otu, 0);
    texts << QStringLiteral("\u03C1 max ") + fixed(result.maxDensityGPerL, 1) + QStringLiteral(" g/L");
    texts << QStringLiteral("TTS ") + QString::number(result.runtime.count() / 60) + QStringLiteral(" min");
    if (mode == model::DivePlanMode::cc) {
        texts << QStringLiteral("O\u2082 ") + fixed(result.oxygenLitres, 0) + QStringLiteral(" L");
    } else if (result.litresByGas.empty()) {
        texts << QStringLiteral("Gas ") + fixed(result.totalLitres, 0) + QStringLiteral(" L");
    } else {
        for (const analysis::GasLitres& entry : result.litresByGas) {
            const std::string name = entry.gas ? analysis::gasMixName(entry.gas->o2, entry.gas->he) : "?";
            texts << QString::fromStdString(name) + QLatin1Char(' ') + fixed(entry.litres, 0) + QStringLiteral(" L");
        }
    }
    return texts;
}

PlanOutputSection::PlanOutputSection(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("plan-output"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setPlan(std::nullopt, model::DivePlanMode::cc);
}

void PlanOutputSection::clear()
{
    m_ladder = nullptr;
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            delete w;
        if (QLayout* l = item->layout())
            delete l;
        delete item;
    }
}

void PlanOutputSection::setPlan(const std::optional<analysis::PlanResult>& result, model::DivePlanMode mode,
                                const std::optional<QString>& problem)
{
    clear();
    if (!result) {
        m_layout->addSpacing(16);
        if (problem)
            m_layout->addWidget(
                smallText(*problem, QStringLiteral("plan-output-problem"), QColor::fromRgba(kProblemColour)));
        else
            m_layout->addWidget(smallText(kHint, QStringLiteral("plan-output-hint"), &ThemePalette::textSecondary));
        m_layout->addSpacing(16);
        m_layout->addStretch();
        return;
    }

    auto* header = new SectionHeader(QStringLiteral("Output \u2014 dive plan"));
    header->setObjectName(QStringLiteral("plan-output-header"));
    m_layout->addWidget(header);

    std::vector<analysis::AscentStop> legs = result->bottomLegs;
    legs.insert(legs.end(), result->ascentLegs.begin(), result->ascentLegs.end());
    if (!legs.empty()) {
        // The runner gives every planned leg its own gas object; the ladder
        // tells gases apart by object, so equal plan gases must share one or
        // every leg would read as a gas switch.
        m_ladder = new StopLadderTable(analysis::shareEqualGases(std::move(legs)), std::chrono::seconds{0},
                                       kLadderSevereColour, kLadderMarginalColour, kLadderSwitchColour);
        m_layout->addWidget(m_ladder);
        if (result->ascentLegs.empty()) {
            m_layout->addSpacing(4);
            m_layout->addWidget(smallText(kNoDeco, QStringLiteral("plan-output-ndl"), &ThemePalette::textSecondary));
        }
    } else {
        m_layout->addSpacing(8);
        m_layout->addWidget(smallText(kHint, QStringLiteral("plan-output-hint"), &ThemePalette::textSecondary));
        m_layout->addSpacing(8);
    }
    m_layout->addSpacing(8);

    auto* totals = new QWidget;
    totals->setObjectName(QStringLiteral("plan-output-totals"));
    auto* flow = new FlowLayout(kTotalsHGap, kTotalsVGap, totals);
    flow->setContentsMargins(0, 0, 0, 0);
    for (const QString& text : planTotalsTexts(*result, mode)) {
        auto* label = new PaintedLabel(text, numberFont(11), &ThemePalette::textSecondary);
        label->setObjectName(QStringLiteral("plan-output-total"));
        flow->addWidget(label);
    }
    m_layout->addWidget(totals);
    m_layout->addStretch();
}

} // namespace kb::ui
