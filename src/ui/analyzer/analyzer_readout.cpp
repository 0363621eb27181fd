/*
 * Shows the current gas reading as a band of texts with a stability pill, and the recent trend as
 * a clickable row that unfolds a chart. ReadoutBand::setReading turns a reading into ready-made
 * texts and touches the labels only when one of them differs. TrendRow pulls history from the
 * controller in refresh and hands it to the header or the chart, whichever is showing. It
 * refreshes itself when built and when toggled, so new readings appear only after another call to
 * refresh.
 */
#include "ui/analyzer/analyzer_readout.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "analysis/gas/gas_naming.h"
#include "analyzer/transport/analyzer_controller.h"
#include "ui/analyzer/analyzer_live_chart.h"
#include "ui/components/hero_stat.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

using analyzer::ReadingStability;

namespace {

// In seconds. The header title and the chart's start label state the same two minutes in fixed
// words, so they have to change along with it.
constexpr double kSpan = 120;
constexpr int kPillHeight = 26;
constexpr double kPillTextSize = 11;
constexpr double kPillIconSize = 12;
constexpr int kTrendMinHeight = 30;
constexpr QSize kSparkSize{64, 16};

const QColor kSettling(0xF3, 0x9C, 0x12);
const QColor kStable(0x4A, 0xDE, 0x80);
const QColor kSensorError(0xE7, 0x4C, 0x3C);

QFont pillFont() { return textFont(kPillTextSize, 700, 1.2); }
QFont trendFont() { return textFont(13); }

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

} // namespace

// The two placeholders differ in meaning: dashes say there is no reading, asterisks say a reading
// came in whose value is NaN or infinite.
QString fmtAnalyzerPercent(std::optional<double> value)
{
    if (!value)
        return QStringLiteral("--.-");
    if (!std::isfinite(*value))
        return QStringLiteral("***.*");
    return QString::fromStdString(util::fixedDecimals(*value, 1));
}

// O2 and He are formatted independently, but the mix name and N2 need both. With O2 at 20.9 and He
// NaN the texts are 20.9 for O2, asterisks for He and N2, and a dash for the mix.
ReadoutTexts readoutTexts(const std::optional<analyzer::AnalyzerReading>& reading)
{
    ReadoutTexts texts;
    const bool valid = reading && std::isfinite(reading->o2) && std::isfinite(reading->he);
    texts.mix = valid ? QString::fromStdString(analysis::gasMixNameDecimal(reading->o2, reading->he))
                      : QStringLiteral("—");
    texts.o2 = fmtAnalyzerPercent(reading ? std::optional<double>(reading->o2) : std::nullopt);
    texts.he = fmtAnalyzerPercent(reading ? std::optional<double>(reading->he) : std::nullopt);
    // N2 is not measured but is what remains of 100, taken from the unrounded values. O2 20.94 and
    // He 10.04 leave 69.02, shown as 20.9, 10.0 and 69.0, so the displayed figures need not add up
    // to exactly 100.
    if (valid)
        texts.n2 = QString::fromStdString(util::fixedDecimals(100 - reading->o2 - reading->he, 1));
    else
        texts.n2 = reading ? QStringLiteral("***.*") : QStringLiteral("--.-");
    return texts;
}

// The switch has no default, so a compiler can warn when a new state is added without a style.
StabilityPillStyle stabilityPillStyle(ReadingStability stability)
{
    switch (stability) {
    case ReadingStability::settling:
        return {QStringLiteral("SETTLING"), PillIcon::emptyCircle, kSettling};
    case ReadingStability::stable:
        return {QStringLiteral("STABLE"), PillIcon::filledCircle, kStable};
    case ReadingStability::sensorError:
        return {QStringLiteral("SENSOR ERROR"), PillIcon::errorOutline, kSensorError};
    case ReadingStability::noData:
        break;
    }
    // Reached for noData, and for a value outside the enum. The colour is given as a palette
    // member and resolved when painting, so it follows the theme, unlike the three fixed colours
    // above.
    return {QStringLiteral("NO DATA"), PillIcon::dash, &ThemePalette::textMuted};
}

// Has the same dash and muted colour as the no-data pill; only the words tell them apart.
StabilityPillStyle heldReadingPillStyle()
{
    return {QStringLiteral("LAST READING"), PillIcon::dash, &ThemePalette::textMuted};
}

// ---- StabilityPill

StabilityPill::StabilityPill(ReadingStability stability, QWidget* parent)
    : QWidget(parent)
    , m_stability(stability)
{
    setObjectName(QStringLiteral("analyzer-pill"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text());
}

// The pill is as wide as its text, so a new state needs updateGeometry for the layout to ask for
// the size again, as well as a repaint.
void StabilityPill::setStability(ReadingStability stability)
{
    if (stability == m_stability)
        return;
    m_stability = stability;
    setAccessibleName(text());
    updateGeometry();
    update();
}

void StabilityPill::setHeld(bool held)
{
    if (held == m_held)
        return;
    m_held = held;
    setAccessibleName(text());
    updateGeometry();
    update();
}

// Adds up the left margin, icon, gap, text and right margin: a text 50 wide gives 10 + 12 + 6 + 50
// + 12 = 90. paintEvent repeats the 10 and the 6, so the two must change together.
QSize StabilityPill::sizeHint() const
{
    const QFontMetricsF fm(pillFont(), this);
    const double width = 10 + kPillIconSize + 6 + fm.horizontalAdvance(text()) + 12;
    return {static_cast<int>(std::ceil(width)), kPillHeight};
}

void StabilityPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const StabilityPillStyle style = pillStyle();
    const QColor colour = style.colour.resolve(this);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(colour, 0.15));
    // A radius of half the height turns both ends into half circles.
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);

    const QRectF icon(10, (height() - kPillIconSize) / 2, kPillIconSize, kPillIconSize);
    // Gives 5 for the 12 pixel icon. The outlined circles use 4.5, because half of the 1.6 stroke
    // lies outside the path and brings them to 5.3, still inside the icon box.
    const double r = kPillIconSize / 2 - 1;
    const QPointF c = icon.center();
    QPen pen(colour, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    switch (style.icon) {
    case PillIcon::dash:
        painter.setPen(pen);
        painter.drawLine(QPointF(icon.left() + 2, c.y()), QPointF(icon.right() - 2, c.y()));
        break;
    case PillIcon::emptyCircle:
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(c, r - 0.5, r - 0.5);
        break;
    case PillIcon::filledCircle:
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(c, r, r);
        break;
    case PillIcon::errorOutline:
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(c, r - 0.5, r - 0.5);
        // The exclamation mark: a stem from 2.5 above the centre to 0.5 below it, then a dot 3
        // below. The pen's round cap makes the single point a round dot.
        painter.drawLine(QPointF(c.x(), c.y() - r / 2), QPointF(c.x(), c.y() + 0.5));
        painter.drawPoint(QPointF(c.x(), c.y() + r / 2 + 0.5));
        break;
    }

    const QFont font = pillFont();
    const QFontMetricsF fm(font, this);
    painter.setFont(font);
    painter.setPen(colour);
    // Centres the ascent plus descent in the pill, then moves down by the ascent because drawText
    // takes the baseline.
    const double baseline = (height() - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    painter.drawText(QPointF(icon.right() + 6, baseline), style.text);
}

void StabilityPill::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

// ---- FitTextLabel

FitTextLabel::FitTextLabel(double pixelSize, int weight, QWidget* parent)
    : QWidget(parent)
    , m_pixelSize(pixelSize)
    , m_weight(weight)
{
    // Ignoring the width hint lets the layout give this label whatever width is left, and the text
    // shrinks to fit instead of pushing its neighbours.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

// Needs no updateGeometry: the height comes from the font alone and the width hint is ignored.
void FitTextLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    update();
}

// A new font size changes the height, so the layout has to be told here.
void FitTextLabel::setPixelSize(double pixelSize)
{
    if (pixelSize == m_pixelSize)
        return;
    m_pixelSize = pixelSize;
    updateGeometry();
    update();
}

QSize FitTextLabel::sizeHint() const
{
    const QFontMetricsF fm(textFont(m_pixelSize, m_weight), this);
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(m_text))), static_cast<int>(std::ceil(fm.height()))};
}

// A minimum width of 0 lets the label shrink as far as needed, while the height stays that of the
// full-size font.
QSize FitTextLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

void FitTextLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = textFont(m_pixelSize, m_weight);
    const QFontMetricsF full(font, this);
    const double natural = full.horizontalAdvance(m_text);
    if (natural > width() && natural > 0) {
        // Text width is roughly proportional to font size: at size 34, a text 200 wide in a space
        // of 150 starts at 25.5. Glyph widths do not scale exactly, so the loop then takes off 2%
        // at a time until it fits. The limit of 20 steps, down to about two thirds of the
        // estimate, bounds the work in one paint.
        double size = m_pixelSize * width() / natural;
        for (int i = 0; i < 20 && QFontMetricsF(textFont(size, m_weight), this).horizontalAdvance(m_text) > width(); ++i)
            size *= 0.98;
        font = textFont(std::max(1.0, size), m_weight);
    }
    painter.setFont(font);
    painter.setPen(ColorRef(&ThemePalette::textPrimary).resolve(this));
    // Uses the metrics of the full-size font even when the text was shrunk, so the baseline does
    // not move as the text changes length.
    const double baseline = (height() - (full.ascent() + full.descent())) / 2 + full.ascent();
    painter.drawText(QPointF(0, baseline), m_text);
}

void FitTextLabel::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

// ---- ReadoutBand

ReadoutBand::ReadoutBand(const std::optional<analyzer::AnalyzerReading>& reading, ReadingStability stability,
                         bool wide, QWidget* parent)
    : QWidget(parent)
    , m_texts(readoutTexts(reading))
    , m_wide(wide)
{
    setObjectName(QStringLiteral("analyzer-band"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 14);
    column->setSpacing(10);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(12);
    m_mix = new FitTextLabel(wide ? 34 : 26, 700, this);
    m_mix->setObjectName(QStringLiteral("analyzer-mix"));
    m_mix->setText(m_texts.mix);
    // The stretch of 1 gives the mix name all the spare width, while the pill keeps the width it
    // asks for.
    top->addWidget(m_mix, 1);
    m_pill = new StabilityPill(stability, this);
    top->addWidget(m_pill, 0, Qt::AlignVCenter);
    column->addLayout(top);

    const double valueSize = wide ? 44 : 30;
    auto stat = [&](const QString& value, const QString& label, const QString& key) {
        HeroStatOptions options;
        options.unit = QStringLiteral("%");
        options.valueSize = valueSize;
        options.centered = true;
        options.valueKey = key;
        return new HeroStat(value, label, options);
    };
    m_o2 = stat(m_texts.o2, QStringLiteral("OXYGEN"), QStringLiteral("analyzer-o2"));
    m_he = stat(m_texts.he, QStringLiteral("HELIUM"), QStringLiteral("analyzer-he"));
    m_n2 = stat(m_texts.n2, QStringLiteral("N₂ BALANCE"), QStringLiteral("analyzer-n2"));
    column->addWidget(new HeroStatRow({m_o2, m_he, m_n2}, this));
    // Has to wait until the O2 and He figures exist, because it writes to both.
    applyColors();
}

void ReadoutBand::setReading(const std::optional<analyzer::AnalyzerReading>& reading, ReadingStability stability,
                             bool live)
{
    // The pill is updated before the comparison of texts below, since the stability or the live
    // state can change while the figures stay the same.
    m_pill->setStability(stability);
    // A reading is held only if there is one to hold: not live and without a reading leaves the
    // pill on its stability text.
    m_pill->setHeld(!live && reading.has_value());
    const ReadoutTexts texts = readoutTexts(reading);
    // Compares what would be shown, not the raw values, so a move from 20.91 to 20.94 touches no
    // label.
    if (texts == m_texts)
        return;
    m_texts = texts;
    m_mix->setText(texts.mix);
    m_o2->valueLine()->setValue(texts.o2, QStringLiteral("%"));
    m_he->valueLine()->setValue(texts.he, QStringLiteral("%"));
    m_n2->valueLine()->setValue(texts.n2, QStringLiteral("%"));
}

// Repeats the size pairs 34/26 and 44/30 from the constructor; a change to one place needs the
// same change in the other.
void ReadoutBand::setWide(bool wide)
{
    if (wide == m_wide)
        return;
    m_wide = wide;
    m_mix->setPixelSize(wide ? 34 : 26);
    for (HeroStat* stat : {m_o2, m_he, m_n2})
        stat->valueLine()->setValueSize(wide ? 44 : 30);
}

// The value lines are given a finished colour, so the O2 accent has to be set again after a theme
// change. N2 is left in the colour HeroStat gives it.
void ReadoutBand::applyColors()
{
    m_o2->valueLine()->setColor(ColorRef(&ThemePalette::accentPrimary).resolve(this));
    m_he->valueLine()->setColor(kAnalyzerHeliumColor);
}

void ReadoutBand::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ColorRef(&ThemePalette::surfaceRaised).resolve(this));
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius * 3, kCornerRadius * 3);
}

void ReadoutBand::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type())) {
        // The figures need their colour pushed again, while the background looks up its own during
        // painting and needs only the update.
        applyColors();
        update();
    }
    QWidget::changeEvent(event);
}

// ---- TrendHeader

TrendHeader::TrendHeader(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("analyzer-trend"));
    setText(QStringLiteral("Trend, last 2 minutes"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// sizeHint does not depend on this state, so a repaint is enough.
void TrendHeader::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    update();
}

void TrendHeader::setHistory(std::vector<analyzer::AnalyzerHistoryPoint> history, double latest)
{
    // Compared before the move below takes the new history away.
    const bool repaint = latest != m_latest || !sameHistory(history, m_history);
    m_history = std::move(history);
    m_latest = latest;
    // The data is stored in both states, but an expanded header draws no sparkline and so has
    // nothing to repaint. When collapsed, only the sparkline's rectangle is invalidated.
    if (repaint && !m_expanded)
        update(sparklineRect());
}

QSize TrendHeader::sizeHint() const
{
    const QFontMetricsF fm(trendFont(), this);
    return {static_cast<int>(std::ceil(24 + fm.horizontalAdvance(text()) + 12 + kSparkSize.width())),
            std::max(kTrendMinHeight, static_cast<int>(std::ceil(fm.height())) + 8)};
}

// Comes to 24 + 64 + 40 = 128 and leaves out the title's width, because paintEvent shortens the
// title with an ellipsis.
QSize TrendHeader::minimumSizeHint() const { return {24 + kSparkSize.width() + 40, sizeHint().height()}; }

// Used both for drawing and for the partial update in setHistory, so the area invalidated is the
// area drawn. A header of 300 × 30 puts it at x 232, y 7.
QRect TrendHeader::sparklineRect() const
{
    return {width() - kSparkSize.width() - 4, (height() - kSparkSize.height()) / 2, kSparkSize.width(),
            kSparkSize.height()};
}

void TrendHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor secondary = toQColor(palette.textSecondary);
    const QColor accent = toQColor(palette.accentPrimary);

    // The arrow: right while collapsed, down while expanded.
    const QPointF c(10, height() / 2.0);
    QPainterPath arrow;
    if (m_expanded) {
        arrow.moveTo(c.x() - 5, c.y() - 2.5);
        arrow.lineTo(c.x() + 5, c.y() - 2.5);
        arrow.lineTo(c.x(), c.y() + 3.5);
    } else {
        arrow.moveTo(c.x() - 2.5, c.y() - 5);
        arrow.lineTo(c.x() + 3.5, c.y());
        arrow.lineTo(c.x() - 2.5, c.y() + 5);
    }
    arrow.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(secondary);
    painter.drawPath(arrow);

    const QRect trailing = sparklineRect();
    const QFont font = trendFont();
    const QFontMetricsF fm(font, this);
    painter.setFont(font);
    painter.setPen(secondary);
    const double textLeft = 24;
    // The expanded header gives up 40 more for the legend, which reaches further left than the
    // sparkline. At a width of 300 that leaves 196 collapsed and 156 expanded; the lower bound of
    // 0 covers a very narrow header.
    const double room = std::max(0.0, trailing.left() - 12 - textLeft - (m_expanded ? 40 : 0));
    const double baseline = (height() - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
    painter.drawText(QPointF(textLeft, baseline), fm.elidedText(text(), Qt::ElideRight, room));

    if (!m_expanded) {
        painter.save();
        // SparklinePainter draws from the origin, so the painter is moved to the rectangle first
        // and restored afterwards, before the focus tint is painted.
        painter.translate(trailing.topLeft());
        SparklinePainter(m_history, m_latest, kSpan, accent, kAnalyzerHeliumColor).paint(painter, QSizeF(trailing.size()));
        painter.restore();
    } else {
        // The legend: a 10 × 3 bar of each colour, then its label.
        const QFont legendFont = textFont(11, 600);
        const QFontMetricsF lm(legendFont, this);
        painter.setFont(legendFont);
        // The legend is laid out from right to left, so He, first in the list, ends up rightmost.
        // At a width of 300 a label 14 wide starts at 282, its bar at 268, and the next item ends
        // at 256.
        double x = width() - 4;
        const struct {
            QString label;
            QColor colour;
        } items[] = {{QStringLiteral("He"), kAnalyzerHeliumColor}, {QStringLiteral("O₂"), accent}};
        const double legendBaseline = (height() - (lm.ascent() + lm.descent())) / 2 + lm.ascent();
        for (const auto& item : items) {
            x -= lm.horizontalAdvance(item.label);
            painter.setPen(toQColor(palette.textMuted));
            painter.drawText(QPointF(x, legendBaseline), item.label);
            x -= 4 + 10;
            painter.fillRect(QRectF(x, height() / 2.0 - 1.5, 10, 3), item.colour);
            x -= 12;
        }
    }
    // Painted last as a faint tint over the whole row, which shows keyboard focus and leaves the
    // text readable.
    if (hasFocus()) {
        QColor ink = toQColor(palette.textPrimary);
        ink.setAlphaF(0.08F);
        painter.fillRect(rect(), ink);
    }
}

void TrendHeader::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QAbstractButton::changeEvent(event);
}

// ---- TrendRow

TrendRow::TrendRow(analyzer::AnalyzerController& controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("analyzer-trend-row"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_header = new TrendHeader(this);
    column->addWidget(m_header);
    m_chart = new AnalyzerLiveChart(ColorRef(&ThemePalette::accentPrimary).resolve(this), kAnalyzerHeliumColor, kSpan,
                                    200, this);
    m_chart->setObjectName(QStringLiteral("analyzer-trend-chart"));
    // A hidden widget takes no room in the layout, so the row is only as tall as its header until
    // it is expanded.
    m_chart->hide();
    column->addWidget(m_chart);
    connect(m_header, &QAbstractButton::clicked, this,
            [this] { invokeGuarded("Trend row", [this] { setExpanded(!m_expanded); }); });
    // Gives the visible part its first data, and needs both the header and the chart to exist.
    refresh();
}

void TrendRow::setExpanded(bool expanded)
{
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    m_header->setExpanded(expanded);
    m_chart->setVisible(expanded);
    // Must follow the change of m_expanded, which decides who gets the data. The part now shown
    // received no updates while the other one was visible, so it would otherwise show an old
    // picture.
    refresh();
}

void TrendRow::refresh()
{
    // Only the drawing on show needs the (copied) history.
    if (m_expanded)
        m_chart->setHistory(m_controller.history(), m_controller.latestSeconds());
    else
        m_header->setHistory(m_controller.history(), m_controller.latestSeconds());
}

void TrendRow::changeEvent(QEvent* event)
{
    // The chart holds the accent as a finished colour, so the new one is passed on here. The
    // header needs no such call because it reads the palette each time it paints.
    if (isThemeChange(event->type()))
        m_chart->setO2Color(ColorRef(&ThemePalette::accentPrimary).resolve(this));
    QWidget::changeEvent(event);
}

} // namespace kb::ui
