#include "ui/components/painted_label.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <cmath>

#include <gtest/gtest.h>

#include "support/qt/screenshot.h"
#include "ui/theme/app_theme.h"
#include "ui/themed_host.h"

using namespace kb::ui;
using kb::test::ThemedHost;

namespace {

/// The lines Qt's own line breaker makes of `text` at `width`: what a
/// wrapped label must show however it got there.
QStringList lineBreakerLines(const QString& text, const QFont& font, QPaintDevice* device, double width)
{
    QStringList lines;
    QTextLayout layout(text, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

const QString kWrappedRule =
    QStringLiteral("\u0394O\u2082 should not exceed |\u0394He|/5. Inserting an intermediate trimix "
                   "reduces the helium gradient at each switch.");
const QString kWrappedRisk =
    QStringLiteral("  \u2022 Tx21/35 \u2192 EAN50 at 21 m (\u0394O\u2082 +29 / \u0394He -35 \u2014 severe)");

} // namespace

// A layout asks a wrapped label about several widths in turn, and the label
// keeps its lines for each: whatever the order, the lines and heights are
// those of the line breaker, for the text, font and width of the moment.
TEST(PaintedLabelTest, WrappedLinesFollowTextFontAndWidthInAnyOrder)
{
    ThemedHost host;
    QFont italic = textFont(11);
    italic.setItalic(true);
    auto* label = host.hold(new PaintedLabel(kWrappedRule, italic, &kb::ThemePalette::textSecondary));
    label->setMaxLines(0);
    host.showAt({640, 200});

    const double widths[] = {632, 561, 226, 314, 632, 90, 561, 2000, 226};
    const auto expectAll = [&](const char* stage) {
        SCOPED_TRACE(stage);
        for (const double width : widths) {
            SCOPED_TRACE(width);
            const QStringList expected = lineBreakerLines(label->text(), label->labelFont(), label, width);
            EXPECT_EQ(label->linesFor(width), expected);
            const double lineHeight = QFontMetricsF(label->labelFont(), label).height();
            EXPECT_EQ(label->heightForWidth(static_cast<int>(width)),
                      static_cast<int>(std::ceil(expected.size() * lineHeight)));
        }
    };
    expectAll("rule, italic");
    // A text changing under cached widths (the planner rewords the risk line
    // at every keystroke) is wrapped anew at each of them.
    label->setText(kWrappedRisk);
    expectAll("risk line");
    label->setText(kWrappedRule);
    expectAll("rule again");
    // A larger font needs more lines at the same widths.
    label->setLabelFont(textFont(16, 600));
    expectAll("larger, bold");
    kb::test::saveScreenshot(host, QStringLiteral("painted_label_wrapped_rule"));
}

// A text that fits its width on one line is shown whole, trimmed as the
// breaker trims; a forced break inside such a text still breaks it, and an
// empty text is one empty line.
TEST(PaintedLabelTest, ShortTextsReadAsTheBreakerReadsThem)
{
    ThemedHost host;
    auto* label = host.hold(new PaintedLabel({}, textFont(11), &kb::ThemePalette::textPrimary));
    label->setMaxLines(0);
    host.showAt({640, 120});
    const struct {
        const char* name;
        QString text;
        QStringList lines;
    } cases[] = {
        {"empty", QString(), {QString()}},
        {"padded", QStringLiteral("  MOD 57 m \u00B7 END 26 m  "), {QStringLiteral("MOD 57 m \u00B7 END 26 m")}},
        {"line separator",
         QStringLiteral("MOD 57 m\u2028END 26 m"),
         {QStringLiteral("MOD 57 m"), QStringLiteral("END 26 m")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        label->setText(c.text);
        EXPECT_EQ(label->linesFor(600), c.lines);
        EXPECT_EQ(label->linesFor(600), lineBreakerLines(c.text, label->labelFont(), label, 600));
    }
}
