/*
 * Draws a grid of theme choices and keeps it in step with the settings store. A click writes the
 * tile's id to the store, and refresh() reads the stored id back and passes it to the tiles, so
 * the highlight follows the store and not the click. Each tile paints its own background, name and
 * check mark, while its colour strip is made of child widgets placed by a layout. Both sides use
 * the same size constants, which must change together. The picker sets the tile widths on every
 * resize, so that the flow layout wraps after three.
 */
#include "ui/settings/theme_picker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "platform/settings/settings_notifier.h"
#include "platform/theme/app_themes.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/flow_layout.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {
namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 7;
constexpr int kNameHeight = 18;
constexpr int kNameGap = 6;
constexpr int kSwatchHeight = 10;
constexpr int kSwatchGap = 3;
constexpr int kCheckSize = 14;
constexpr double kNameSize = 12.5;
constexpr double kSelectedFillOpacity = 0.12;

/// One colour swatch of a tile's strip: the tile theme's colour with the
/// current theme's border.
class ThemeSwatch : public QWidget {
public:
    ThemeSwatch(QColor colour, QWidget* parent)
        : QWidget(parent)
        , m_colour(std::move(colour))
    {
        setObjectName(QStringLiteral("theme-swatch"));
        setFixedHeight(kSwatchHeight);
        // Lets a click on the strip reach the tile underneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ColorRef(&ThemePalette::border).resolve(this), 1));
        painter.setBrush(m_colour);
        // The half-pixel inset centres the 1 px outline on whole pixels and keeps it from being
        // cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 1, 1);
    }

private:
    QColor m_colour;
};

} // namespace

ThemeTile::ThemeTile(const std::string& themeId, QWidget* parent)
    : QAbstractButton(parent)
    , m_themeId(themeId)
{
    const AppThemeDef& theme = AppThemes::byId(themeId);
    setObjectName(QStringLiteral("theme-") + QString::fromStdString(themeId));
    setText(QString::fromStdString(theme.name));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A choice of the picker's exclusive group: the tiles are one Tab stop,
    // on the selected one, and the arrows move the selection the way they
    // point across the grid.
    setCheckable(true);
    // Repaints the tile when the pointer enters or leaves, which the hover outline in paintEvent()
    // depends on.
    setAttribute(Qt::WA_Hover);
    setMinimumHeight(kMinHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    column->setSpacing(0);
    // Leaves 18 + 6 = 24 px empty above the strip; paintEvent() draws the name there, as no child
    // widget holds it.
    column->addSpacing(kNameHeight + kNameGap);
    auto* strip = new QHBoxLayout;
    strip->setSpacing(kSwatchGap);
    // Taken from the tile's own theme once, at construction, so a change of the current theme does
    // not alter these fills. The equal stretch gives the four swatches the same width.
    for (const ThemeColor& colour :
         {theme.palette.surfaceBg, theme.palette.surfaceCard, theme.palette.textPrimary, theme.palette.accentPrimary})
        strip->addWidget(new ThemeSwatch(toQColor(colour), this), 1);
    column->addLayout(strip);
}

void ThemeTile::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    // Only checking is done here: the exclusive group unchecks the previous tile itself and would
    // not let its checked button be unchecked directly.
    if (selected)
        setChecked(true);
    setAccessibleDescription(selected ? QStringLiteral("Selected") : QString());
    update();
}

// 7 * 2 + 18 + 6 + 10 = 48 px high, above the 44 px minimum.
QSize ThemeTile::sizeHint() const { return {120, kPadY * 2 + kNameHeight + kNameGap + kSwatchHeight}; }

void ThemeTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor accent = toQColor(palette.accentPrimary);
    QColor fill = m_selected ? accent : toQColor(palette.surfaceCard);
    if (m_selected)
        fill.setAlphaF(static_cast<float>(kSelectedFillOpacity));
    QColor outline = m_selected ? accent : toQColor(palette.border);
    // Hover and keyboard focus show only on unselected tiles; a selected one keeps its accent
    // outline.
    if (!m_selected && (underMouse() || hasFocus()))
        outline = toQColor(palette.textMuted);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);

    // In a 120 px wide tile the name box runs from x = 8 to 112. When selected, the check takes 98
    // to 112 and the name ends at 94, so a long name is elided before it reaches the mark.
    QRectF nameBox(kPadX, kPadY, width() - 2 * kPadX, kNameHeight);
    if (m_selected) {
        paintIcon(painter,
                  QRectF(nameBox.right() - kCheckSize, nameBox.top() + (kNameHeight - kCheckSize) / 2.0, kCheckSize,
                         kCheckSize),
                  AppIcon::check, accent, kCheckSize);
        nameBox.setRight(nameBox.right() - kCheckSize - 4);
    }
    const QFont font = textFont(kNameSize, 500);
    painter.setFont(font);
    painter.setPen(toQColor(palette.textPrimary));
    const QString name = QFontMetrics(font).elidedText(text(), Qt::ElideRight, static_cast<int>(nameBox.width()));
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter, name);
}

void ThemeTile::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (isThemeChange(event->type()))
        update();
}

ThemePicker::ThemePicker(SettingsNotifier& settings, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("theme-picker"));
    m_flow = new FlowLayout(kGap, kGap, this);
    m_flow->setContentsMargins(0, 0, 0, 0);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const AppThemeDef& theme : AppThemes::all()) {
        auto* tile = new ThemeTile(theme.id, this);
        group->addButton(tile);
        const std::string id = theme.id;
        // Connected to clicked, not toggled: the setChecked() that refresh() leads to emits only
        // toggled, so following the store never writes back to it.
        connect(tile, &QAbstractButton::clicked, this, [this, id] {
            invokeGuarded("setThemeId", [&] { m_settings.setThemeId(QString::fromStdString(id)); });
            // A store that kept another theme keeps its tile checked.
            refresh();
        });
        m_flow->addWidget(tile);
        m_tiles.push_back(tile);
    }
    // Also covers a theme changed elsewhere, not only by a tile here.
    connect(&m_settings, &SettingsNotifier::changed, this, &ThemePicker::refresh);
    refresh();
}

// A stored id that matches no tile leaves every tile unselected.
void ThemePicker::refresh()
{
    const std::string selected = m_settings.themeId().toStdString();
    for (ThemeTile* tile : m_tiles)
        tile->setSelected(tile->themeId() == selected);
}

void ThemePicker::sizeTiles(int width)
{
    // Three tiles to a row: (available width − two gaps) / 3.
    const int tileWidth = std::max(1, (width - 2 * kGap) / 3);
    for (ThemeTile* tile : m_tiles)
        tile->setFixedWidth(tileWidth);
}

// The width plays no part, as there are three tiles to a row at any width and their height is
// fixed. Seven tiles make (7 + 2) / 3 = 3 rows, or 3 * 48 + 2 * 8 = 160 px; no tiles give 0.
int ThemePicker::heightForWidth(int width) const
{
    const int rows = (static_cast<int>(m_tiles.size()) + 2) / 3;
    const int tileHeight = m_tiles.empty() ? 0 : std::max(ThemeTile::kMinHeight, m_tiles.front()->sizeHint().height());
    (void)width;
    return rows * tileHeight + std::max(0, rows - 1) * kGap;
}

QSize ThemePicker::sizeHint() const { return {360, heightForWidth(360)}; }

void ThemePicker::resizeEvent(QResizeEvent* event)
{
    sizeTiles(event->size().width());
    QWidget::resizeEvent(event);
}

} // namespace kb::ui
