/*
 * Turns a bailout result into a column of text labels. setPlan() formats the lines in display
 * order and gives each a kind; showLines() then replaces the old labels and picks a style by kind.
 * setFailure() takes the same path with a single muted line, so a plan and a failure text are
 * never shown together.
 */
#include "ui/dive_detail/bailout_plain_view.h"

#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

#include "analysis/gas/gas_naming.h"
#include "ui/dive_detail/dive_section_widgets.h"

namespace kb::ui {
namespace {

// Minutes are not carried into hours, and seconds are padded to two digits: 605 s gives "10:05"
// and 3725 s gives "62:05".
QString minutesSeconds(std::chrono::seconds s)
{
    const auto total = s.count();
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString gasName(const model::DiveGasMixPtr& gas)
{
    // A missing mix shows as a dash instead of being dereferenced.
    return gas ? QString::fromStdString(analysis::gasMixName(gas->o2, gas->he)) : QStringLiteral("—");
}

} // namespace

BailoutPlainView::BailoutPlainView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("bailout-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 16);
    layout->setSpacing(6);
    layout->addWidget(makeSmallTitle(QStringLiteral("Bailout"), this));
    m_body = new QVBoxLayout;
    m_body->setSpacing(3);
    layout->addLayout(m_body);
}

QString BailoutPlainView::verdictText(analysis::BailoutVerdict verdict)
{
    switch (verdict) {
    case analysis::BailoutVerdict::sufficient:
        return QStringLiteral("Carried gas is sufficient");
    case analysis::BailoutVerdict::partialShortfall:
        return QStringLiteral("Partial shortfall");
    case analysis::BailoutVerdict::insufficient:
        return QStringLiteral("Insufficient");
    }
    // Reached only for a value outside the three enumerators; the line is then empty.
    return {};
}

void BailoutPlainView::setPlan(const analysis::BailoutResult& result, double bailoutDepthM, int sacBottom,
                               int sacDeco, std::chrono::milliseconds startTime,
                               const std::vector<analysis::TeamCarry>& team)
{
    QStringList lines;
    QStringList kinds;
    // Adds to both lists together, so that lines[i] and kinds[i] stay a pair; showLines() relies
    // on that.
    auto add = [&](const QString& line, const char* kind) {
        lines << line;
        kinds << QString::fromLatin1(kind);
    };
    // The depth is rounded to whole metres, while the start time is cut to whole seconds: 605900
    // ms shows as "10:05".
    add(QStringLiteral("Bailout at %1 m after %2 · SAC %3 / %4 L/min")
            .arg(QString::number(bailoutDepthM, 'f', 0),
                 minutesSeconds(std::chrono::duration_cast<std::chrono::seconds>(startTime)))
            .arg(sacBottom)
            .arg(sacDeco),
        "muted");
    // The verdict is shown only when the result was worked out for defined tanks. A partial
    // shortfall is coloured "bad" just like an insufficient result.
    if (result.scenario == analysis::BailoutScenario::tanksDefined)
        add(verdictText(result.verdict), result.verdict == analysis::BailoutVerdict::sufficient ? "good" : "bad");
    else
        add(QStringLiteral("No bailout cylinders recorded: standard gases"), "muted");
    for (const std::string& line : result.lines)
        add(QString::fromStdString(line), "plain");
    add(QStringLiteral("Ascent %1").arg(minutesSeconds(result.ascentDuration)), "muted");
    // Run time counts from the start of the dive, not of the ascent. Starting at 20:00, a first
    // stop of 2:30 shows run 22:30 and a next one of 1:00 shows 23:30.
    std::chrono::seconds run = std::chrono::duration_cast<std::chrono::seconds>(startTime);
    for (const analysis::AscentStop& stop : result.stops) {
        // Added before the line is built, so the run time shown is the one at the end of the stop.
        run += stop.duration;
        add(QStringLiteral("%1 → %2 m · %3 · run %4 · %5")
                .arg(QString::number(stop.fromDepthM, 'f', 0), QString::number(stop.toDepthM, 'f', 0),
                     minutesSeconds(stop.duration), minutesSeconds(run), gasName(stop.gas)),
            "stop");
    }
    for (const analysis::TeamCarry& diver : team) {
        QStringList stages;
        for (const analysis::TeamGasStage& stage : diver.stages) {
            QString text = gasName(stage.gas) + QStringLiteral(" %1 L").arg(std::llround(stage.litres));
            // The cylinder suggestion is optional; without it the stage shows just gas and litres.
            if (stage.recommendation)
                text += QStringLiteral(" (%1× %2 @ %3 bar)")
                            .arg(stage.recommendation->count)
                            .arg(QString::fromStdString(stage.recommendation->tank.name))
                            .arg(stage.recommendation->fillPressureBar);
            stages << text;
        }
        add(QStringLiteral("Diver %1: ").arg(diver.diverNumber) + stages.join(QStringLiteral(", ")), "team");
    }
    showLines(lines, kinds);
}

void BailoutPlainView::setFailure(const QString& text) { showLines({text}, {QStringLiteral("muted")}); }

// Needs a kind for every line, as kinds is indexed with the position in lines.
void BailoutPlainView::showLines(const QStringList& lines, const QStringList& kinds)
{
    // takeAt() hands over the layout item, and deleting an item does not delete its widget, so
    // both are deleted here.
    while (QLayoutItem* item = m_body->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_lines = lines;
    for (int i = 0; i < lines.size(); ++i) {
        auto* label = new QLabel(lines[i], this);
        label->setObjectName(QStringLiteral("bailout-line-%1").arg(i));
        label->setWordWrap(true);
        // "plain", "stop" and "team" match no branch and keep the default label look.
        const QString& kind = kinds[i];
        if (kind == QLatin1String("good"))
            label->setStyleSheet(QStringLiteral("color: #4ADE80; font-weight: 600;"));
        else if (kind == QLatin1String("bad"))
            label->setStyleSheet(QStringLiteral("color: #DC2626; font-weight: 600;"));
        else if (kind == QLatin1String("muted"))
            label->setStyleSheet(QStringLiteral("color: palette(mid);"));
        m_body->addWidget(label);
    }
}

} // namespace kb::ui
