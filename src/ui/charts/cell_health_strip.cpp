/*
 * Shows one cell's age bar, age text and verdict pill, all filled from the CellHealth last given
 * to setHealth. That call stores the data and runs rebuild, which works out fraction, colours,
 * sign and label, writes them into the child widgets and hides what has no data. The bar and the
 * pill keep no link to the health data: they paint the plain fields that rebuild set. The glyph
 * check decides per verdict whether the pill shows an emoji or a drawn dot. A theme change runs
 * rebuild again, because the colours are stored in the children and in a style sheet.
 */
#include "ui/charts/cell_health_strip.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

#include "ui/components/component_style.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

using analysis::CellMvStatus;

namespace {

// The age that fills the bar. The "12 mo" in ageText and the red band's start are written
// separately, so a new value here has to be carried over to both.
constexpr double kFullAgeMonths = 12;

// Replaces the colour's own alpha instead of multiplying it; the colour comes in by value, so the
// caller's stays as it was.
QColor withAlpha(QColor c, double opacity)
{
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// Rebuild passes this code point to the glyph check and statusSign turns the same one into text,
// so the check is about the glyph that gets drawn. A value outside the four cases also ends at the
// last return.
char32_t signCodePoint(CellMvStatus status)
{
    switch (status) {
    case CellMvStatus::healthy:
        return 0x1F7E2;
    case CellMvStatus::watch:
        return 0x1F7E1;
    case CellMvStatus::replace:
        return 0x1F534;
    case CellMvStatus::insufficientData:
        break;
    }
    return 0x26AA;
}

/// The theme's label-medium style: Inter 12, weight 500, letter spacing 0.6.
QFont pillFont() { return textFont(12, 500, 0.6); }

} // namespace

// ---- Parts ----

class CellHealthStrip::AgeBar : public QWidget {
public:
    AgeBar()
    {
        setObjectName(QStringLiteral("cellhealth-agebar"));
        setFixedHeight(6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Expected in 0 to 1, as ageFraction delivers it; 0 leaves the bare track.
    double fraction = 0;
    QColor fill;
    QColor track;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF all(rect());
        QPainterPath shape;
        shape.addRoundedRect(all, 3, 3);
        p.fillPath(shape, track);
        if (fraction <= 0)
            return;
        // A narrow fill cannot hold the full corner radius, so its corners would stick out of the
        // track's round end: 1% of a 200 px bar is only 2 px wide. Clipping to the track's shape
        // cuts them off.
        p.setClipPath(shape);
        QPainterPath filled;
        filled.addRoundedRect(QRectF(0, 0, all.width() * fraction, all.height()), 3, 3);
        p.fillPath(filled, fill);
    }
};

class CellHealthStrip::Pill : public QWidget {
public:
    Pill()
    {
        setObjectName(QStringLiteral("cellhealth-pill"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    QString sign; ///< empty when a dot stands in for the emoji
    QString label;
    QColor colour;
    QColor textColour;

    // Both sizeHint and paintEvent take the dot's size from here, so the width reserved for the
    // dot is the width drawn.
    [[nodiscard]] double dotSize() const { return QFontMetricsF(pillFont()).ascent() * 0.8; }
    // With an empty sign the text starts with the two spaces, which then form the gap after the
    // dot.
    [[nodiscard]] QString text() const { return sign + QStringLiteral("  ") + label; }

    // Adds 10 px of padding at each side and 4 px above and below, rounded up so that a fractional
    // text width is not cut. The size policy is fixed, so the layout gives the pill just this
    // size.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QFontMetricsF fm(pillFont());
        double w = fm.horizontalAdvance(text());
        if (sign.isEmpty())
            w += dotSize();
        return QSize(static_cast<int>(std::ceil(w + 20)), static_cast<int>(std::ceil(fm.height() + 8)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // A 1 px pen is centred on its path; the half-pixel inset keeps the whole outline inside
        // the widget and on whole pixels.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(withAlpha(colour, 0.5), 1));
        p.setBrush(withAlpha(colour, 0.15));
        p.drawRoundedRect(box, 12, 12);

        const QFont font = pillFont();
        const QFontMetricsF fm(font);
        p.setFont(font);
        const double baseline = (height() - fm.height()) / 2 + fm.ascent();
        double x = 10;
        if (sign.isEmpty()) {
            const double d = dotSize();
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            // Puts the dot's centre midway between the top and the bottom of the text line. With
            // ascent 12, descent 3 and d 9.6 the top lies 9.3 px above the baseline and the centre
            // 4.5 px above it.
            p.drawEllipse(QRectF(x, baseline - fm.ascent() / 2 - d / 2 + fm.descent() / 2, d, d));
            x += d;
        }
        p.setPen(textColour);
        p.drawText(QPointF(x, baseline), sign.isEmpty() ? QStringLiteral("  ") + label : text());
    }
};

// ---- Strip ----

CellHealthStrip::CellHealthStrip(QWidget* parent, GlyphCheck glyphCheck)
    : QWidget(parent)
    , m_glyphCheck(glyphCheck ? std::move(glyphCheck) : GlyphCheck(&CellHealthStrip::systemHasColourEmoji))
{
    setObjectName(QStringLiteral("cellhealth-strip"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_ageBar = new AgeBar;
    column->addWidget(m_ageBar);
    column->addSpacing(4);
    m_ageText = new QLabel;
    m_ageText->setObjectName(QStringLiteral("cellhealth-age-text"));
    column->addWidget(m_ageText);
    // A widget and not plain layout spacing, so that rebuild can hide the gap together with the
    // age lines.
    m_ageGap = new QWidget;
    m_ageGap->setFixedHeight(8);
    column->addWidget(m_ageGap);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_pill = new Pill;
    row->addWidget(m_pill);
    row->addStretch(1);
    column->addLayout(row);
    // Has to come last, since rebuild writes to the widgets made above.
    rebuild();
}

void CellHealthStrip::setHealth(const analysis::CellHealth& health)
{
    m_health = health;
    rebuild();
}

std::optional<double> CellHealthStrip::ageFraction() const
{
    if (!m_health.ageMonths)
        return std::nullopt;
    const double f = *m_health.ageMonths / kFullAgeMonths;
    // NaN would pass through the clamp unchanged, so it is turned into 0 first. 6 months give 0.5,
    // 18 months give 1 and a negative age gives 0.
    return std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
}

namespace {

// The age bands: green below 8 months, orange below 12, red from 12.
constexpr double kOrangeFromMonths = 8;
// ageColour and ageText share these two limits, which keeps the figure and the colour in the same
// band.
constexpr double kRedFromMonths = 12;

} // namespace

QColor CellHealthStrip::ageColour() const
{
    // Without an age this gives green, which is not seen because rebuild hides the bar then.
    const double age = m_health.ageMonths.value_or(0);
    if (age < kOrangeFromMonths)
        return toQColor(kStatusSuccess);
    if (age < kRedFromMonths)
        return toQColor(kStatusWarning);
    return toQColor(kStatusDanger);
}

QString CellHealthStrip::ageText() const
{
    if (!m_health.ageMonths)
        return {};
    // The figure reads on the side of the band its colour shows: 7.96
    // months in green reads "7.9", never the "8.0" that starts orange.
    const double age = *m_health.ageMonths;
    // Each band passes its own upper limit, so 11.98 is formatted against 12; from 12 up there is
    // no limit left to stay under.
    const std::string figure = age < kOrangeFromMonths ? util::figureBelowLimit(age, kOrangeFromMonths, 1)
        : age < kRedFromMonths                         ? util::figureBelowLimit(age, kRedFromMonths, 1)
                                                       : util::fixedDecimals(age, 1);
    return QString::fromStdString(figure) + QString::fromUtf8(" mo / 12 mo  ·  ") +
        QString::number(m_health.diveCount) + (m_health.diveCount == 1 ? QStringLiteral(" dive") : QStringLiteral(" dives"));
}

// This and the two getters below read the pill itself, so they report what the last rebuild put on
// screen.
QString CellHealthStrip::pillText() const { return m_pill->text(); }

bool CellHealthStrip::pillUsesEmoji() const { return !m_pill->sign.isEmpty(); }

QColor CellHealthStrip::pillColour() const { return m_pill->colour; }

QString CellHealthStrip::statusSign(CellMvStatus status)
{
    const char32_t cp = signCodePoint(status);
    // These signs may lie beyond 16 bits: 0x1F7E2 becomes two QChars, so a single QChar could not
    // carry it.
    return QString::fromUcs4(&cp, 1);
}

QString CellHealthStrip::statusLabel(CellMvStatus status)
{
    switch (status) {
    case CellMvStatus::healthy:
        return QStringLiteral("Healthy");
    case CellMvStatus::watch:
        return QStringLiteral("Watch");
    case CellMvStatus::replace:
        return QStringLiteral("Replace");
    case CellMvStatus::insufficientData:
        break;
    }
    return QStringLiteral("Insufficient data");
}

// Only the insufficient-data case reads the palette; the other three verdicts have the same colour
// in each theme.
QColor CellHealthStrip::statusColour(CellMvStatus status, const ThemePalette& palette)
{
    switch (status) {
    case CellMvStatus::healthy:
        return toQColor(kStatusSuccess);
    case CellMvStatus::watch:
        return toQColor(kStatusWarning);
    case CellMvStatus::replace:
        return toQColor(kStatusDanger);
    case CellMvStatus::insufficientData:
        break;
    }
    return toQColor(palette.textMuted);
}

// The result, a "no" included, is kept until the program ends, so a font installed meanwhile goes
// unnoticed. The map is shared by the strips without a lock, which ties calls to the GUI thread.
bool CellHealthStrip::systemHasColourEmoji(char32_t codePoint)
{
    static std::map<char32_t, bool> known;
    if (const auto it = known.find(codePoint); it != known.end())
        return it->second;
    bool found = false;
    for (const QString& family : QFontDatabase::families()) {
        if (!family.contains(QStringLiteral("emoji"), Qt::CaseInsensitive))
            continue;
        const QRawFont raw = QRawFont::fromFont(QFont(family));
        // Qt may answer a family request with a substitute font. Comparing the family name keeps a
        // substitute's glyph from counting for this family.
        if (raw.isValid() && raw.familyName() == family && raw.supportsCharacter(codePoint)) {
            found = true;
            break;
        }
    }
    known.emplace(codePoint, found);
    return found;
}

// Derives everything shown from m_health and the current palette, so it can run at any time after
// construction and as often as needed.
void CellHealthStrip::rebuild()
{
    const ThemePalette palette = PaletteContext::palette(this);
    const bool hasAge = m_health.ageMonths.has_value();
    // Blank needs both to be absent: a cell with an age but too few readings still shows its bar
    // and an "Insufficient data" pill.
    m_blank = !hasAge && m_health.status == CellMvStatus::insufficientData;

    const QColor onSurface = toQColor(palette.textPrimary);
    m_ageBar->fraction = ageFraction().value_or(0);
    m_ageBar->fill = ageColour();
    m_ageBar->track = withAlpha(onSurface, 0.1);
    m_ageText->setText(ageText());
    m_ageText->setStyleSheet(
        QStringLiteral("QLabel { color: rgba(%1, %2, %3, 0.7); font-family: \"%4\"; font-size: 11px; }")
            .arg(onSurface.red())
            .arg(onSurface.green())
            .arg(onSurface.blue())
            .arg(QString::fromLatin1(kTextFontFamily)));
    m_ageBar->setVisible(hasAge && !m_blank);
    m_ageText->setVisible(hasAge && !m_blank);
    m_ageGap->setVisible(hasAge && !m_blank);

    const CellMvStatus status = m_health.status;
    const bool emoji = m_glyphCheck(signCodePoint(status));
    // The empty string is the signal that makes the pill reserve room for the dot and draw it.
    m_pill->sign = emoji ? statusSign(status) : QString();
    m_pill->label = statusLabel(status);
    m_pill->colour = statusColour(status, palette);
    m_pill->textColour = toQColor(palette.textSecondary);
    m_pill->setVisible(!m_blank);
    // The size hint depends on sign and label, so the layout must ask for it again; a repaint
    // alone would keep the old width.
    m_pill->updateGeometry();
    m_pill->update();
    m_ageBar->update();

    if (m_blank)
        setFixedSize(0, 0);
    else {
        // setFixedSize set both the minimum and the maximum to 0, so both have to be released or
        // the strip would stay invisible after its first real data.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    updateGeometry();
}

void CellHealthStrip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (isThemeChange(event->type()))
        rebuild();
}

} // namespace kb::ui
