/*
 * Builds one scrolling column of titled sections that show the theme's colours and the shared
 * components with fixed sample values. One function per section returns a body widget, and the
 * screen's constructor puts a header above each through addSection(). The sample figures are plain
 * text and the sample callbacks do nothing. The widgets that paint themselves look their palette
 * colours up in each paint, so a theme change needs just a repaint, while the swatch rows also
 * have to write their hex text again.
 */
#include "ui/gallery/component_gallery_screen.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/components/app_card.h"
#include "ui/components/component_button.h"
#include "ui/components/component_style.h"
#include "ui/components/data_row.h"
#include "ui/components/flow_layout.h"
#include "ui/components/icon_chip.h"
#include "ui/components/numeric_readout.h"
#include "ui/components/painted_label.h"
#include "ui/components/section_header.h"
#include "ui/components/stat_tile.h"
#include "ui/components/status_dot.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

constexpr int kInset = 16;
constexpr int kSectionGap = 24;
constexpr int kItemGap = 8;
constexpr int kSwatchWidth = 32;
constexpr int kSwatchHeight = 16;
constexpr int kSwatchGap = 12;
// A fixed width makes the hex values line up below each other: they start 32 + 12 + 140 = 184
// pixels from the row's left edge.
constexpr int kSwatchLabelWidth = 140;
constexpr int kStatusTextGap = 4;
constexpr int kTileGapX = 24;
constexpr int kTileGapY = 12;
constexpr double kAppBarPointSize = 20;
constexpr int kAppBarHeight = 56;

QFont bodyFont() { return textFont(14); }

PaintedLabel* galleryBodyText(const QString& text, QWidget* parent)
{
    // Hands over the palette token (a pointer to member) rather than a colour, so the text is not
    // tied to the theme active at this moment.
    return new PaintedLabel(text, bodyFont(), &ThemePalette::textPrimary, parent);
}

/// The colour box of a swatch row.
class SwatchBox : public QWidget {
public:
    SwatchBox(ColorRef colour, QWidget* parent)
        : QWidget(parent)
        , m_colour(colour)
    {
        // Fixed, so the row's layout cannot stretch the box.
        setFixedSize(kSwatchWidth, kSwatchHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Looked up in each paint and not stored, so update() is enough to bring in a new theme's
        // colour.
        const QColor fill = m_colour.resolve(this);
        // The outline keeps a box visible when its fill equals the page behind it, as in the
        // surface.bg row.
        const QColor outline = ColorRef(&ThemePalette::border).resolve(this);
        paintComponentBox(painter, rect(), &fill, &outline);
    }
    // The event goes on to QWidget in either case, so the base class still handles font, style and
    // enabled changes.
    void changeEvent(QEvent* event) override
    {
        if (isThemeChange(event->type()))
            update();
        QWidget::changeEvent(event);
    }

private:
    ColorRef m_colour;
};

/// Box, label, hex value; the hex text follows the theme.
class SwatchRow : public QWidget {
public:
    SwatchRow(const QString& label, ColorRef colour, QWidget* parent)
        : QWidget(parent)
        , m_colour(colour)
    {
        // The label goes into both object names: "cell.1" gives "gallery-swatch-cell.1" for the
        // row and "gallery-swatch-hex-cell.1" for its value. Two rows with one label would share
        // their names.
        setObjectName(QStringLiteral("gallery-swatch-") + label);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 2, 0, 2);
        row->setSpacing(0);
        row->addWidget(new SwatchBox(colour, this));
        row->addSpacing(kSwatchGap);
        auto* name = galleryBodyText(label, this);
        name->setFixedWidth(kSwatchLabelWidth);
        row->addWidget(name);
        m_hex = new NumericReadout(QString(), ReadoutSize::sm, std::nullopt, this);
        m_hex->setObjectName(QStringLiteral("gallery-swatch-hex-") + label);
        row->addWidget(m_hex, 1);
        // Has to follow the creation of m_hex, which refresh() writes through. The readout starts
        // out empty and gets its first text here.
        refresh();
    }

protected:
    // The hex value is text held by the readout, so a repaint alone would keep showing the old
    // theme's digits; it has to be worked out again.
    void changeEvent(QEvent* event) override
    {
        if (isThemeChange(event->type()))
            refresh();
        QWidget::changeEvent(event);
    }

private:
    void refresh() { m_hex->setText(swatchHexText(m_colour.resolve(this).rgba())); }

    ColorRef m_colour;
    NumericReadout* m_hex = nullptr;
};

/// The scrolled page: it paints the page background itself, since a scroll
/// area's viewport takes the style's colours, not the palette's tokens.
class GalleryPage : public QWidget {
public:
    GalleryPage() = default;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ColorRef(&ThemePalette::surfaceBg).resolve(this));
    }
    void changeEvent(QEvent* event) override
    {
        if (isThemeChange(event->type()))
            update();
        QWidget::changeEvent(event);
    }
};

// Makes a widget with a vertical layout without margins and gives both back: the widget as the
// result, the layout through layoutOut, which must not be null. A section fills the layout and
// returns the widget, which belongs to `parent`.
QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layoutOut)
{
    auto* w = new QWidget(parent);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    *layoutOut = layout;
    return w;
}

QWidget* paletteSection(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* body = column(parent, 0, &layout);
    // A ColorRef is made here from a palette token or from a fixed colour. The status rows use
    // fixed colours, so their hex text is the same in every theme, while the others follow the
    // palette.
    const struct {
        const char* label;
        ColorRef colour;
    } rows[] = {
        {"surface.bg", &ThemePalette::surfaceBg},
        {"surface.card", &ThemePalette::surfaceCard},
        {"surface.raised", &ThemePalette::surfaceRaised},
        {"accent.primary", &ThemePalette::accentPrimary},
        {"status.success", toQColor(kStatusSuccess)},
        {"status.warning", toQColor(kStatusWarning)},
        {"status.danger", toQColor(kStatusDanger)},
        {"cell.1", &ThemePalette::cell1},
        {"cell.2", &ThemePalette::cell2},
        {"cell.3", &ThemePalette::cell3},
    };
    for (const auto& r : rows)
        layout->addWidget(new SwatchRow(QString::fromLatin1(r.label), r.colour, body));
    return body;
}

QWidget* cardsSection(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* body = column(parent, kItemGap, &layout);
    // The sample text is made without a parent because it is handed to the card as its content;
    // the card itself gets `body`. The two samples below do the same.
    auto* plain = new AppCard(galleryBodyText(QStringLiteral("AppCard (no bezel)"), nullptr), false, 12, body);
    plain->setObjectName(QStringLiteral("gallery-card-plain"));
    auto* bezel = new AppCard(galleryBodyText(QStringLiteral("AppCard withBezel: true"), nullptr), true, 12, body);
    bezel->setObjectName(QStringLiteral("gallery-card-bezel"));
    auto* panel = new BezelPanel(galleryBodyText(QStringLiteral("BezelPanel — outline only"), nullptr), 12, body);
    panel->setObjectName(QStringLiteral("gallery-bezel-panel"));
    layout->addWidget(plain);
    layout->addWidget(bezel);
    layout->addWidget(panel);
    return body;
}

QWidget* readoutsSection(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* body = column(parent, 4, &layout);
    // One sample per size, from large to small, so they can be compared at a glance.
    layout->addWidget(new NumericReadout(QStringLiteral("57:30"), ReadoutSize::lg, std::nullopt, body));
    layout->addWidget(new NumericReadout(QStringLiteral("18.0 m"), ReadoutSize::md, std::nullopt, body));
    layout->addWidget(new NumericReadout(QStringLiteral("1.30 bar"), ReadoutSize::sm, std::nullopt, body));
    return body;
}

// Sets one option and leaves the rest at their defaults, so that a tile can be written as a single
// expression. subOption() does the same for the sub text.
StatTileOptions unitOption(const QString& unit)
{
    StatTileOptions options;
    options.unit = unit;
    return options;
}

StatTileOptions subOption(const QString& sub)
{
    StatTileOptions options;
    options.sub = sub;
    return options;
}

QWidget* tilesSection(QWidget* parent)
{
    auto* body = new QWidget(parent);
    // Tiles sit side by side and wrap where the width runs out, with 24 pixels between neighbours
    // and 12 between lines.
    auto* flow = new FlowLayout(kTileGapX, kTileGapY, body);
    flow->addWidget(
        new StatTile(QStringLiteral("Max depth"), QStringLiteral("18.0"), unitOption(QStringLiteral("m")), body));
    flow->addWidget(
        new StatTile(QStringLiteral("Duration"), QStringLiteral("57:30"), unitOption(QStringLiteral("min")), body));
    flow->addWidget(new StatTile(QStringLiteral("PPO2 (bar)"), QStringLiteral("1.30"),
                                 subOption(QStringLiteral("0.70 / 1.30")), body));
    // Neither unit nor sub text: the percent sign is part of the value here. Together the four
    // tiles show a unit, a sub text and the bare form.
    flow->addWidget(new StatTile(QStringLiteral("CNS"), QStringLiteral("45%"), {}, body));
    return body;
}

QWidget* dataRowsSection(QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    QWidget* body = column(parent, 0, &layout);
    layout->addWidget(new DataRow(QStringLiteral("Water type"), QStringLiteral("Fresh — 1.000 kg/L"), false,
                                  DataRow::kDefaultLabelWidth, body));
    layout->addWidget(new DataRow(QStringLiteral("Atm. pressure"), QStringLiteral("1003 mbar"), false,
                                  DataRow::kDefaultLabelWidth, body));
    // The last row alone passes true as its third argument, so both settings of it are on show.
    layout->addWidget(
        new DataRow(QStringLiteral("Surface GF"), QStringLiteral("14%"), true, DataRow::kDefaultLabelWidth, body));
    return body;
}

QWidget* buttonsSection(QWidget* parent)
{
    // One row while the width allows; a narrow window wraps it instead of
    // scrolling sideways.
    auto* body = new QWidget(parent);
    auto* row = new FlowLayout(kItemGap, kItemGap, body);
    auto* push = new AccentButton(
        QStringLiteral("Push to Subsurface"), [] {}, AppIcon::cloudUpload, body);
    push->setObjectName(QStringLiteral("gallery-button-push"));
    auto* cancel = new GhostButton(
        QStringLiteral("Cancel"), [] {}, body);
    cancel->setObjectName(QStringLiteral("gallery-button-cancel"));
    // Passes an empty callback, where the two buttons above pass a lambda that does nothing but
    // still counts as something to call.
    auto* disabled = new AccentButton(QStringLiteral("Disabled"), {}, std::nullopt, body);
    disabled->setObjectName(QStringLiteral("gallery-button-disabled"));
    row->addWidget(push);
    row->addWidget(cancel);
    row->addWidget(disabled);
    return body;
}

QWidget* statusLine(const QColor& colour, const QString& text, QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new StatusDot(colour, 8, line), 0, Qt::AlignVCenter);
    row->addSpacing(kStatusTextGap);
    row->addWidget(galleryBodyText(text, line), 0, Qt::AlignVCenter);
    // Taken after the dot and text are in, since an earlier size hint would lack them. With no
    // margins or spacing, a dot 8 wide and a text 40 wide give 8 + 4 + 40 = 52. The size is set
    // once and does not follow a later change of text or font.
    line->setFixedSize(line->sizeHint());
    return line;
}

QWidget* chipsSection(QWidget* parent)
{
    auto* body = new QWidget(parent);
    auto* flow = new FlowLayout(kItemGap, kItemGap, body);
    flow->addWidget(new IconChip(
        QStringLiteral("CCR"), AppIcon::air, [] {}, body));
    flow->addWidget(new IconChip(
        QStringLiteral("Deep"), AppIcon::arrowDownward, [] {}, body));
    // Has neither icon nor callback, beside two chips that have both.
    flow->addWidget(new IconChip(QStringLiteral("WIP"), std::nullopt, {}, body));
    // The three lines use the same status constants as the palette section's swatches.
    flow->addWidget(statusLine(toQColor(kStatusSuccess), QStringLiteral("online"), body));
    flow->addWidget(statusLine(toQColor(kStatusWarning), QStringLiteral("skipped"), body));
    flow->addWidget(statusLine(toQColor(kStatusDanger), QStringLiteral("failed"), body));
    return body;
}

} // namespace

// The number is padded to eight digits so that mid(2) cuts off exactly the alpha pair. With alpha
// 0 this matters: 0x000A1518 becomes "000A1518" and gives "#0A1518", while the unpadded "A1518"
// would be cut to "518".
QString swatchHexText(QRgb argb)
{
    return QLatin1Char('#') + QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper().mid(2);
}

ComponentGalleryScreen::ComponentGalleryScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("component-gallery"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The title belongs to the outer layout, not to the scrolled content, so it stays in place
    // while the sections move.
    auto* title = new PaintedLabel(QString::fromLatin1(kTitle), textFont(kAppBarPointSize, 600, -0.3),
                                   &ThemePalette::textPrimary, this);
    title->setObjectName(QStringLiteral("component-gallery-title"));
    // The same inset as the content's column, so the title lines up with the sections below it.
    title->setContentsMargins(kInset, 0, kInset, 0);
    title->setFixedHeight(kAppBarHeight);
    outer->addWidget(title);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width, which is what makes the flow layouts wrap.
    // Otherwise the page would keep a size of its own.
    m_scroll->setWidgetResizable(true);
    // There is no sideways scrolling, so a section has to fit the width by wrapping or shrinking;
    // what does not fit is cut off.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport draws no fill of its own, so the background comes from GalleryPage and from
    // this screen's paintEvent().
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content = new GalleryPage;
    m_content->setObjectName(QStringLiteral("component-gallery-content"));
    m_content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(kInset, kInset, kInset, kInset);
    column->setSpacing(0);

    // Sections appear in the order of these calls. The first has no gap above it because the
    // column's top margin already leaves 16 pixels.
    addSection(column, QStringLiteral("Palette"), paletteSection(m_content), true);
    addSection(column, QStringLiteral("Cards"), cardsSection(m_content));
    addSection(column, QStringLiteral("Numeric readouts"), readoutsSection(m_content));
    addSection(column, QStringLiteral("Stat tiles"), tilesSection(m_content));
    addSection(column, QStringLiteral("Data rows"), dataRowsSection(m_content));
    addSection(column, QStringLiteral("Buttons"), buttonsSection(m_content));
    addSection(column, QStringLiteral("Chips + status"), chipsSection(m_content));
    // Takes up the spare height, so in a tall window the sections stay together at the top.
    column->addStretch(1);
    // The scroll area owns the page from here on. Qt wants the page's layout to be set before this
    // call, so the column is made and filled first.
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll, 1);
}

// Needs m_content to exist, since it is the parent of the header. `body` is only added to the
// column and should already be a child of the same page.
void ComponentGalleryScreen::addSection(QVBoxLayout* column, const QString& title, QWidget* body, bool first)
{
    // The gap goes above a section, not below it, so none trails the last one: seven sections have
    // six gaps, 6 * 24 = 144 pixels.
    if (!first)
        column->addSpacing(kSectionGap);
    auto* header = new SectionHeader(title, m_content);
    // The title is used as it is, spaces included: "Stat tiles" gives "gallery-section-Stat
    // tiles".
    header->setObjectName(QStringLiteral("gallery-section-") + title);
    column->addWidget(header);
    column->addWidget(body);
}

// Paints the background behind the title, which has no scrolled page beneath it, in the same
// colour as the page.
void ComponentGalleryScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ColorRef(&ThemePalette::surfaceBg).resolve(this));
}

// Answers for this widget's own background; the swatch boxes, swatch rows and the page handle the
// theme change themselves.
void ComponentGalleryScreen::changeEvent(QEvent* event)
{
    if (isThemeChange(event->type()))
        update();
    QWidget::changeEvent(event);
}

} // namespace kb::ui
