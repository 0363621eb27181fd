/*
 * Builds the card that collects what is saved with an analysis: wanted mix, gas role, cylinder,
 * fill pressure, names and notes, plus the rows for logging on OK. The controller holds the state.
 * Handlers on the widgets pass the user's input to it, its changed signal calls refresh(), and
 * refresh() writes the controller's values back into the widgets. Programmatic writes must not
 * come back as user input, so handlers use signals that fire for user actions, and the notes use a
 * flag. The constructor builds the rows from top to bottom before the first refresh(), which
 * touches widgets from each builder.
 */
#include "ui/analyzer/analysis_save_card.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/gas/mix_grading.h"
#include "analyzer/protocol/ok_record.h"
#include "ui/analyzer/analysis_save_controller.h"
#include "ui/components/component_style.h"
#include "ui/components/section_header.h"
#include "ui/components/theme_follower.h"
#include "ui/gas/analysis_field_box.h"
#include "ui/gas/desired_mix_picker.h"
#include "ui/gas/gas_status_colors.h"
#include "ui/labels/copies_stepper.h"
#include "ui/settings/settings_switch.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

// Shared by the header, the print-on-OK row and the result row, which takes it as a lower limit.
constexpr int kRowHeight = 44;

/// The window's style sheet sets every label's font and colour: a label of
/// the card says its own in a style sheet of its own.
QString labelStyle(int pixelSize, int weight, const QColor& colour)
{
    // HexArgb keeps the alpha in the colour text, as #AARRGGBB. Opaque red at 12 px and weight 400
    // gives "color: #ffff0000; background: transparent; font-size: 12px; font-weight: 400;".
    return QStringLiteral("color: %1; background: transparent; font-size: %2px; font-weight: %3;")
        .arg(colour.name(QColor::HexArgb))
        .arg(pixelSize)
        .arg(weight);
}

// Size and weight go into both the font and the style sheet and have to agree, because a style
// sheet's font settings win over setFont().
QLabel* textLabel(const QString& text, int pixelSize, int weight, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(textFont(pixelSize, weight));
    label->setStyleSheet(labelStyle(pixelSize, weight, colour));
    return label;
}

// The key serves as object name and as accessible name, so renaming it changes how the field is
// looked up as well as how it is announced.
QLineEdit* bareField(const QString& key, const QString& hint, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setObjectName(key);
    field->setAccessibleName(key);
    analysisBareDecoration(field, hint);
    return field;
}

// Hands the row's layout back through `layout`, which must not be null since it is written without
// a check. The box owns that layout. With a null parent the box has no owner until it is put into
// another widget.
QWidget* hBox(QWidget* parent, int spacing, QHBoxLayout** layout)
{
    auto* box = new QWidget(parent);
    *layout = new QHBoxLayout(box);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return box;
}

/// A text button without padding, at least 44 x 32, left-aligned, with an
/// optional 16 px icon before its text.
QPushButton* linkButton(const QString& text, const QString& key, std::optional<AppIcon> icon, ColorRef colour,
                        QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(key);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumSize(44, 32);
    button->setFlat(true);
    // A tap leaves the focus where it was (the notes open without taking it
    // from the field being typed in while logging on OK).
    button->setFocusPolicy(Qt::TabFocus);
    // Text and icon in the theme of the moment, whichever it becomes.
    if (icon) {
        setThemedIcon(button, *icon, colour, 16);
        button->setIconSize(QSize(16, 16));
    }
    // The lambda takes the colour reference by value because it is called after this function has
    // returned. It resolves the reference against the theme it is given, so the colour is not
    // fixed at build time.
    setThemedStyleSheet(button, [colour](const ThemePalette& theme) {
        return QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                              " padding: 0px; font-size: 14px; font-weight: 500; text-align: left; }")
            .arg(colour.resolve(theme).name());
    });
    return button;
}

// fromRgba() keeps the alpha of the packed value, whereas the QColor constructor taking a QRgb
// would ignore it.
QColor statusColour(QRgb rgb) { return QColor::fromRgba(rgb); }

} // namespace

// ---- okResultLook

OkResultLook okResultLook(const analyzer::OkLogResult& result)
{
    using analyzer::FeedbackCode;
    using Glyph = OkResultLook::Glyph;
    // The switch below picks wording, glyph and colour together. A look without a colour is a
    // neutral outcome, for which refreshResult() uses the theme's muted text colour.
    const QString text = QString::fromStdString(result.text);
    const QColor green = statusColour(gas_colors::kGreen);
    const QColor orange = statusColour(gas_colors::kOrange);
    switch (result.code) {
    case FeedbackCode::printed:
        // A label was printed, yet the entry still lacks its sign-off: the print glyph stays and
        // the orange tells the two cases apart.
        if (!result.complete)
            return {QStringLiteral("Printed ") + text + QStringLiteral(" — sign off in the log"), Glyph::print, orange};
        return {QStringLiteral("Printed ") + text, Glyph::print, green};
    case FeedbackCode::saved:
        // Tested before `complete`, so a duplicate reads "Already in the log" whether or not the
        // entry is signed off, and the result's own text is left out.
        if (result.duplicate)
            return {QStringLiteral("Already in the log"), Glyph::checkCircle, std::nullopt};
        if (result.complete)
            return {QStringLiteral("Saved ") + text, Glyph::checkCircle, green};
        return {QStringLiteral("Saved, needs sign-off: ") + text, Glyph::warning, orange};
    case FeedbackCode::check:
        return {QStringLiteral("Needs sign-off: ") + text, Glyph::warning, orange};
    case FeedbackCode::skipped:
        return {QStringLiteral("Room air: not logged"), Glyph::information, std::nullopt};
    // Leaves the switch for the return below it, which therefore also catches a code that no case
    // names.
    case FeedbackCode::error:
        break;
    }
    return {QStringLiteral("Not saved: ") + text, Glyph::error, statusColour(gas_colors::kRed)};
}

// ---- pieces

/// An icon of the set, or the two the set lacks (information, an empty
/// radio button), in one colour.
class AnalysisSaveCard::GlyphView : public QWidget {
public:
    // Read by the painting only when no icon is set. `information` adds a stem and a dot to the
    // ring, while `radio` leaves the ring empty.
    enum class Extra { none, information, radio };

    GlyphView(int size, QWidget* parent)
        : QWidget(parent)
        , m_size(size)
    {
        setFixedSize(size, size);
        // Clicks and hovering pass through to the widget underneath, so the glyph never takes a
        // press meant for its row.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setGlyph(std::optional<AppIcon> icon, Extra extra, const QColor& colour)
    {
        // Skips the repaint when nothing differs, as the glyph may be set again with the same
        // values.
        if (icon == m_icon && extra == m_extra && colour == m_colour)
            return;
        m_icon = icon;
        m_extra = extra;
        m_colour = colour;
        update();
    }
    [[nodiscard]] QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, m_size, m_size);
        // An icon of the set wins over `m_extra`; the drawing below is for glyphs without one.
        if (m_icon) {
            paintIcon(painter, box, *m_icon, m_colour, m_size);
            return;
        }
        // The line grows with the glyph but never goes under 1.5 px: size 20 gives 20 / 11, about
        // 1.82, while size 16 would give 1.45 and is raised to 1.5.
        const double stroke = std::max(1.5, m_size / 11.0);
        // The inset is a tenth of the size plus half the stroke, as a pen is centred on its path.
        // At size 20 that is 2 + 0.91, so the ring's outer edge lies exactly 2 px inside the box.
        const QRectF ring = box.adjusted(m_size * 0.1 + stroke / 2, m_size * 0.1 + stroke / 2,
                                         -m_size * 0.1 - stroke / 2, -m_size * 0.1 - stroke / 2);
        painter.setPen(QPen(m_colour, stroke));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        if (m_extra == Extra::information) {
            painter.setPen(QPen(m_colour, stroke, Qt::SolidLine, Qt::RoundCap));
            const double x = box.center().x();
            // For size 20 the stem runs from y = 9.6 down to y = 14, and the dot above it is
            // centred at y = 6.4. All the offsets are fractions of the size, so the proportions
            // hold for other sizes.
            painter.drawLine(QPointF(x, box.center().y() - m_size * 0.02), QPointF(x, box.bottom() - m_size * 0.3));
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_colour);
            painter.drawEllipse(QPointF(x, box.top() + m_size * 0.32), stroke * 0.7, stroke * 0.7);
        }
    }

private:
    int m_size;
    std::optional<AppIcon> m_icon;
    Extra m_extra = Extra::none;
    QColor m_colour;
};

/// "Log on OK": outlined, an empty radio button before the text.
class AnalysisSaveCard::StartButton : public QAbstractButton {
public:
    explicit StartButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("analyzer-log-on-ok"));
        setText(QStringLiteral("Log on OK"));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    [[nodiscard]] QSize sizeHint() const override
    {
        // Fractional glyph widths: a little slack so the text is never cut.
        const int label = static_cast<int>(std::ceil(QFontMetricsF(textFont(14, 600)).horizontalAdvance(text()))) + 4;
        // The parts are left padding 12, ring 18, gap 8, label, right padding 12. A label of 74 px
        // with its slack gives 124 px. paintEvent() uses the same numbers for its offsets, so both
        // must change together.
        return {std::max(label + 12 + 18 + 8 + 12, 44), 44};
    }
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    [[nodiscard]] QColor labelColour() const
    {
        const ThemePalette palette = PaletteContext::palette(this);
        return toQColor(isEnabled() ? palette.textPrimary : palette.textMuted);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemePalette palette = PaletteContext::palette(this);
        const QColor outline = toQColor(isEnabled() ? palette.border : palette.surfaceRaised);
        const QColor icon = toQColor(isEnabled() ? palette.accentPrimary : palette.textMuted);
        // The half pixels put the 1 px outline on whole pixels. The further 4 px above and below
        // make the box look lower than the button, which stays clickable over its full 44 px.
        const QRectF box = QRectF(rect()).adjusted(0.5, 4.5, -0.5, -4.5);
        painter.setPen(QPen(outline, 1));
        // Pressed, hovered and focused share one faint accent fill; a disabled button stays
        // transparent even under the pointer.
        painter.setBrush(isEnabled() && (isDown() || underMouse() || hasFocus())
                             ? QColor(icon.red(), icon.green(), icon.blue(), 30)
                             : QColor(Qt::transparent));
        painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
        const double size = 18;
        // Ring of 14 px inside the 18 px icon slot: with the 2 px pen it spans 16 px, which leaves
        // 1 px free on each side.
        const QRectF ring(12 + 2, height() / 2.0 - size / 2 + 2, size - 4, size - 4);
        painter.setPen(QPen(icon, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(ring);
        painter.setPen(labelColour());
        painter.setFont(textFont(14, 600));
        // The text starts at 12 + 18 + 8 = 38 px and ends 12 px before the right edge. It is
        // elided if a layout gives the button less than its size hint.
        const QRectF textBox(12 + size + 8, 0, width() - (12 + size + 8) - 12, height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         QFontMetrics(textFont(14, 600)).elidedText(text(), Qt::ElideRight, int(textBox.width())));
    }
};

/// The OK result row: card surface, a thin raised-surface border on top,
/// right and bottom, and a 3 px left border in the status colour.
class AnalysisSaveCard::ResultRow : public QWidget {
public:
    explicit ResultRow(QWidget* parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("analysis-ok-result-row"));
        setMinimumHeight(kRowHeight);
    }
    void setStatus(const QColor& colour)
    {
        // The colour starts out invalid, so the first valid one always gets through and triggers a
        // repaint.
        if (colour == m_status)
            return;
        m_status = colour;
        update();
    }
    [[nodiscard]] QColor status() const { return m_status; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const ThemePalette palette = PaletteContext::palette(this);
        painter.fillRect(rect(), toQColor(palette.surfaceCard));
        const QColor line = toQColor(palette.surfaceRaised);
        painter.fillRect(QRect(0, 0, width(), 1), line);
        painter.fillRect(QRect(0, height() - 1, width(), 1), line);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), line);
        // Painted last so that the status stripe also covers the left ends of the top and bottom
        // lines.
        painter.fillRect(QRect(0, 0, 3, height()), m_status);
    }

public:
    /// Called whenever the row's size changes.
    std::function<void()> onResize;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Optional: buildOkRows() sets it to realign the result text, because a new width can
        // change how many lines the text wraps to.
        if (onResize)
            onResize();
    }

private:
    QColor m_status;
};

namespace {

/// A result of at most two lines sits in the middle of its room; a longer
/// one shows its first two lines whole (the rest is its tooltip).
void fitOkResultText(QLabel* label)
{
    // heightForWidth() is the height the wrapped text needs at the current width. With a label
    // fixed at 34 px, a text needing 51 px overflows and is aligned to the top; centred, it would
    // be cut at both ends. The result depends on text and width, so this must run again after
    // either changes.
    const bool overflows = label->heightForWidth(label->width()) > label->height();
    const Qt::Alignment vertical = overflows ? Qt::AlignTop : Qt::AlignVCenter;
    if ((label->alignment() & Qt::AlignVertical_Mask) != vertical)
        label->setAlignment(Qt::AlignLeft | vertical);
}

} // namespace

// ---- RoleSegment

RoleSegment::RoleSegment(const QString& label, bool leftEdge, QWidget* parent)
    : QAbstractButton(parent)
    , m_leftEdge(leftEdge)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(40);
    // The width may grow, so the two segments share their row equally, while the height stays at
    // that of the size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RoleSegment::setSelected(bool selected, bool showCheck)
{
    if (selected == m_selected && showCheck == m_check)
        return;
    // `m_check` is kept apart from `m_selected`: a role that the controller worked out itself is
    // highlighted without a check mark, an explicitly chosen one has both.
    m_selected = selected;
    m_check = showCheck;
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

QSize RoleSegment::sizeHint() const
{
    // Measured in the heavier weight of the selected state and with room for the check mark: 48 is
    // 24 of padding plus 18 + 6 for the mark. Selecting a segment therefore never changes its
    // hint.
    return {QFontMetrics(textFont(14, 600)).horizontalAdvance(text()) + 48, 40};
}

// Lets the segment shrink below its label's width; paintEvent() then elides the text.
QSize RoleSegment::minimumSizeHint() const { return {40, 40}; }

void RoleSegment::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor accent = toQColor(palette.accentPrimary);
    // The outer edges are inset by half a pixel for the 1 px pen. The edge towards the other
    // segment is not, so the two outlines meet on the shared boundary.
    const QRectF box = QRectF(rect()).adjusted(m_leftEdge ? 0.5 : 0, 0.5, m_leftEdge ? 0 : -0.5, -0.5);
    const double r = box.height() / 2;
    QPainterPath path;
    if (m_leftEdge) {
        path.moveTo(box.right(), box.top());
        path.lineTo(box.left() + r, box.top());
        // Qt counts angles counter-clockwise from three o'clock: the arc starts at the top (90)
        // and sweeps 180 through the left to the bottom. A box 39 px high gives a radius of 19.5.
        path.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 90, 180);
        path.lineTo(box.right(), box.bottom());
    } else {
        path.moveTo(box.left(), box.top());
        path.lineTo(box.right() - r, box.top());
        // The mirror image: the same start at the top, but a negative sweep, clockwise through the
        // right side.
        path.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -180);
        path.lineTo(box.left(), box.bottom());
    }
    path.closeSubpath();
    painter.setPen(QPen(toQColor(palette.border), 1));
    QColor fill = m_selected ? QColor(accent.red(), accent.green(), accent.blue(), 60) : QColor(Qt::transparent);
    // Overrides the plain fill while pressed or focused. Alpha 80 instead of 60 keeps a selected
    // segment stronger, and 24 keeps an unselected one clearly lighter than a selected one.
    if (isDown() || hasFocus())
        fill = QColor(accent.red(), accent.green(), accent.blue(), m_selected ? 80 : 24);
    painter.setBrush(fill);
    painter.drawPath(path);

    const QFont font = textFont(14, m_selected ? 600 : 500);
    const QFontMetrics metrics(font);
    const int check = m_check ? 18 + 6 : 0;
    // Example: 160 px wide with a check mark leaves 160 - 24 - 24 = 112 px for text. The lower
    // limit of 0 keeps a very narrow segment from asking for a negative width.
    const int room = std::max(width() - 24 - check, 0);
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, room);
    const int group = check + metrics.horizontalAdvance(shown);
    // Mark and text are centred as one group. With a mark of 18 + 6 and a text of 50 px in 160 px,
    // the group is 74 wide and starts at 43, the text at 67.
    const double left = (width() - group) / 2.0;
    const QColor colour = toQColor(palette.textPrimary);
    if (m_check)
        paintIcon(painter, QRectF(left, height() / 2.0 - 9, 18, 18), AppIcon::check, colour, 18);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRectF(left + check, 0, metrics.horizontalAdvance(shown) + 1, height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

// ---- AnalysisSaveCard

AnalysisSaveCard::AnalysisSaveCard(AnalysisSaveController* controller, std::function<void()> openPrinterSettings,
                                   bool offersLogOnOk, std::function<void()> startLogOnOk, QWidget* parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_openPrinterSettings(std::move(openPrinterSettings))
    , m_offersLogOnOk(offersLogOnOk)
    , m_startLogOnOk(std::move(startLogOnOk))
{
    setObjectName(QStringLiteral("analysis-save-card"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 4, 16, 12);
    layout->setSpacing(10);
    buildHeader(layout);
    buildMixSection(layout);
    buildRole(layout);
    buildFields(layout);
    buildOkRows(layout);
    // Taller than its content (a test window, a wide page), the card keeps
    // its rows at their own height.
    layout->addStretch(1);
    if (m_controller) {
        // Comes after the builders, because the mix section has to exist before it can be handed
        // over.
        m_controller->setMixSection(m_mixSection);
        QObject::connect(m_controller, &AnalysisSaveController::changed, this, [this] { refresh(); });
    }
    // Sets the values and the visibility of the rows from the controller. It has to follow the
    // builders, since it uses their widgets without checking them for null.
    refresh();
}

void AnalysisSaveCard::buildHeader(QLayout* layout)
{
    QHBoxLayout* row = nullptr;
    QWidget* header = hBox(this, 8, &row);
    header->setObjectName(QStringLiteral("analysis-save-header"));
    header->setMinimumHeight(kRowHeight);
    auto* title = new SectionHeader(QStringLiteral("Save analysis"), header);
    title->setObjectName(QStringLiteral("analysis-save-title"));
    // The title takes the spare width and pushes the right-hand item to the edge. That item is
    // either the logging header or the start button, as refresh() never shows both.
    title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(title, 1, Qt::AlignVCenter);
    m_loggingHeader = new SectionHeader(QStringLiteral("● Logging on OK"), header);
    m_loggingHeader->setObjectName(QStringLiteral("analysis-ok-running"));
    row->addWidget(m_loggingHeader, 0, Qt::AlignVCenter);
    m_startButton = new StartButton(header);
    row->addWidget(m_startButton, 0, Qt::AlignVCenter);
    // The action is read from the member at the time of the click, so one passed later to
    // setStartLogOnOk() is used without connecting again.
    QObject::connect(m_startButton, &QAbstractButton::clicked, this, [this] {
        if (m_startLogOnOk)
            invokeGuarded("Analysis save card: start log on OK", m_startLogOnOk);
    });
    layout->addWidget(header);
}

void AnalysisSaveCard::buildMixSection(QLayout* layout)
{
    m_mixSection = new QWidget(this);
    m_mixSection->setObjectName(QStringLiteral("analysis-mix-section"));
    auto* column = new QVBoxLayout(m_mixSection);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Starts with no options and no selection; refresh() fills in both. A pick goes to the
    // controller and is not stored in the card.
    m_picker = new DesiredMixPicker(
        {}, std::nullopt,
        [this](const std::optional<model::DesiredMix>& mix) {
            if (m_controller)
                m_controller->pickMix(mix);
        },
        true, m_mixSection);
    column->addWidget(m_picker);
    // The empty grade and the 21/0 mix are placeholders. refresh() sets the real verdict before it
    // makes this widget visible.
    m_verdict = new AnalysisVerdict({}, model::DesiredMix{21, 0}, std::nullopt, m_mixSection);
    // A reading that comes and goes takes the verdict with it; its room
    // stays, so the role and fields below never move under the pointer.
    keepRoomWhileHidden(m_verdict);
    column->addWidget(m_verdict);
    layout->addWidget(m_mixSection);
}

void AnalysisSaveCard::buildRole(QLayout* layout)
{
    QHBoxLayout* row = nullptr;
    // Without spacing the two halves touch and read as one pill with a line in the middle.
    QWidget* roles = hBox(this, 0, &row);
    roles->setObjectName(QStringLiteral("analysis-gas-role"));
    m_diluent = new RoleSegment(QStringLiteral("Diluent"), true, roles);
    m_diluent->setObjectName(QStringLiteral("analysis-gas-role-diluent"));
    m_bailout = new RoleSegment(QStringLiteral("Bailout / deco"), false, roles);
    m_bailout->setObjectName(QStringLiteral("analysis-gas-role-bailout"));
    row->addWidget(m_diluent, 1);
    row->addWidget(m_bailout, 1);
    QObject::connect(m_diluent, &QAbstractButton::clicked, this, [this] { roleTapped(model::GasRole::diluent); });
    QObject::connect(m_bailout, &QAbstractButton::clicked, this, [this] { roleTapped(model::GasRole::bailout); });
    layout->addWidget(roles);
}

// The tap goes to the controller and marks nothing here: the segments take their highlight and
// check mark from the controller's role in refresh().
void AnalysisSaveCard::roleTapped(model::GasRole tapped)
{
    if (!m_controller)
        return;
    // The other segment takes that role; the shown one again makes the
    // automatic role an explicit one.
    const model::GasRole shown = m_controller->role();
    m_controller->tapRole(tapped != shown ? tapped : shown);
}

void AnalysisSaveCard::buildFields(QLayout* layout)
{
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor primary = toQColor(palette.textPrimary);
    const QColor muted = toQColor(palette.textMuted);

    // Cylinder and fill pressure, side by side with equal width and height.
    QHBoxLayout* pair = nullptr;
    QWidget* first = hBox(this, 8, &pair);
    first->setObjectName(QStringLiteral("analysis-cylinder-pressure"));
    m_cylinder = new QComboBox;
    m_cylinder->setObjectName(QStringLiteral("analysis-cylinder"));
    // The box's width follows the minimum of six characters set below instead of the longest
    // cylinder label, so one long label cannot upset the equal halves of the row.
    m_cylinder->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_cylinder->setMinimumContentsLength(6);
    m_cylinder->setFrame(false);
    m_cylinder->setStyleSheet(QStringLiteral("QComboBox { border: none; background: transparent; padding: 0px;"
                                             " color: %1; font-size: 14px; }"
                                             " QComboBox QAbstractItemView { background: %2; color: %1; }")
                                  .arg(primary.name(), toQColor(palette.surfaceRaised).name()));
    // activated() fires for a choice by the user and not for setCurrentIndex(), so
    // refreshCylinders() can move the selection without reporting it back.
    QObject::connect(m_cylinder, &QComboBox::activated, this, [this](int index) {
        if (!m_controller)
            return;
        // The "No cylinder" entry carries no id, so its data is invalid and the controller gets
        // nullopt. The other entries carry their cylinder's id as a string.
        const QVariant data = m_cylinder->itemData(index);
        m_controller->selectCylinder(data.isValid() ? std::optional(data.toString().toStdString()) : std::nullopt);
    });
    pair->addWidget(new AnalysisFieldBox(QStringLiteral("Cylinder"), m_cylinder, nullptr, false, first), 1);

    QHBoxLayout* fillRow = nullptr;
    QWidget* fill = hBox(nullptr, 4, &fillRow);
    m_fill = bareField(QStringLiteral("analysis-pressure"), {}, fill);
    // Suggests a number layout to on-screen keyboards and rejects nothing. Whether the text is a
    // usable pressure is asked of the controller in refresh().
    m_fill->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    fillRow->addWidget(m_fill, 1);
    fillRow->addWidget(textLabel(QStringLiteral("bar"), 14, 400, muted, fill));
    m_fillBox = new AnalysisFieldBox(QStringLiteral("Fill pressure"), fill, m_fill, false, first);
    pair->addWidget(m_fillBox, 1);
    layout->addWidget(first);
    // textEdited() is emitted for typing but not for setText(), so the writes of syncText() do not
    // return here. The same goes for the two name fields below.
    QObject::connect(m_fill, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_controller)
            m_controller->setFillText(text);
    });

    m_fillError = textLabel(QStringLiteral("Enter a pressure in bar"), 12, 400, statusColour(gas_colors::kRed), this);
    m_fillError->setObjectName(QStringLiteral("analysis-pressure-error"));
    m_fillError->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Kept while hidden: the fields under it stay where the pointer expects.
    keepRoomWhileHidden(m_fillError);
    layout->addWidget(m_fillError);

    // Who analysed it and for whom.
    QHBoxLayout* people = nullptr;
    QWidget* second = hBox(this, 8, &people);
    second->setObjectName(QStringLiteral("analysis-diver-for"));
    m_diver = bareField(QStringLiteral("analysis-diver"), QStringLiteral("Initials"), nullptr);
    m_forWhom = bareField(QStringLiteral("analysis-for"), QStringLiteral("Optional"), nullptr);
    people->addWidget(new AnalysisFieldBox(QStringLiteral("Analysed by"), m_diver, m_diver, false, second), 1);
    people->addWidget(new AnalysisFieldBox(QStringLiteral("For"), m_forWhom, m_forWhom, false, second), 1);
    layout->addWidget(second);
    QObject::connect(m_diver, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_controller)
            m_controller->setAnalysedByText(text);
    });
    QObject::connect(m_forWhom, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_controller)
            m_controller->setForWhomText(text);
    });

    // Notes, one to three lines.
    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("analysis-notes"));
    m_notes->setAccessibleName(QStringLiteral("analysis-notes"));
    m_notes->setFrameShape(QFrame::NoFrame);
    // Tab moves on to the next field instead of putting a tab character into the notes.
    m_notes->setTabChangesFocus(true);
    m_notes->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_notes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_notes->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; color: %1;"
                                          " font-size: 14px; padding: 0px; }")
                               .arg(primary.name()));
    // The height is worked out below from whole lines plus 4 px; the document's default margin
    // would add to the text's height and upset that sum.
    m_notes->document()->setDocumentMargin(0);
    const int line = QFontMetrics(textFont(14)).lineSpacing();
    m_notes->setFixedHeight(line + 4);
    QObject::connect(m_notes, &QPlainTextEdit::textChanged, this, [this, line] {
        // The layout of a QPlainTextEdit gives its document height in lines, wrapped ones
        // included, and not in pixels. Two lines at a spacing of 17 make 2 * 17 + 4 = 38 px; five
        // are held at three, 55 px, and the rest is reached by scrolling.
        const int lines = std::clamp(static_cast<int>(std::lround(m_notes->document()->documentLayout()->documentSize().height())), 1, 3);
        m_notes->setFixedHeight(lines * line + 4);
        // The height is adjusted for any change, but the text goes to the controller only if it
        // did not come from there: syncNotes() raises the flag while it writes.
        if (!m_syncing && m_controller)
            m_controller->setNotesText(m_notes->toPlainText());
    });
    m_notesBox = new AnalysisFieldBox(QStringLiteral("Notes"), m_notes, m_notes, false, this);
    m_notesBox->setObjectName(QStringLiteral("analysis-notes-box"));
    layout->addWidget(m_notesBox);

    QHBoxLayout* links = nullptr;
    m_links = hBox(this, 0, &links);
    m_links->setObjectName(QStringLiteral("analysis-links"));
    m_addNote = linkButton(QStringLiteral("+ Add a note"), QStringLiteral("analysis-add-note"), std::nullopt,
                           &ThemePalette::accentPrimary, m_links);
    // A widget of its own instead of layout spacing, so that refresh() can hide it. With just one
    // link visible, that link then starts at the left edge.
    m_linkGap = new QWidget(m_links);
    m_linkGap->setFixedWidth(16);
    m_setupPrinter = linkButton(QStringLiteral("Set up label printer"), QStringLiteral("analysis-setup-printer"),
                                AppIcon::print, &ThemePalette::accentPrimary, m_links);
    links->addWidget(m_addNote);
    links->addWidget(m_linkGap);
    links->addWidget(m_setupPrinter);
    links->addStretch(1);
    layout->addWidget(m_links);
    QObject::connect(m_addNote, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->openNotes();
    });
    QObject::connect(m_setupPrinter, &QAbstractButton::clicked, this, [this] {
        if (m_openPrinterSettings)
            invokeGuarded("Analysis save card: open the label printer settings", m_openPrinterSettings);
    });

    // The unstable hint.
    QHBoxLayout* hint = nullptr;
    m_unstableHint = hBox(this, 8, &hint);
    m_unstableHint->setObjectName(QStringLiteral("analysis-unstable-hint"));
    auto* warning = new GlyphView(16, m_unstableHint);
    warning->setGlyph(AppIcon::warning, GlyphView::Extra::none, statusColour(gas_colors::kOrange));
    hint->addWidget(warning, 0, Qt::AlignTop);
    m_unstableText = textLabel({}, 13, 400, statusColour(gas_colors::kOrange), m_unstableHint);
    m_unstableText->setObjectName(QStringLiteral("analysis-unstable-text"));
    m_unstableText->setWordWrap(true);
    hint->addWidget(m_unstableText, 1);
    // A reading settling and steadying again brings the hint and takes it
    // away: the rows and buttons under it keep their place, in the room of
    // two lines whatever it says.
    keepRoomForLines(m_unstableText, 2);
    keepRoomWhileHidden(m_unstableHint);
    layout->addWidget(m_unstableHint);
}

void AnalysisSaveCard::buildOkRows(QLayout* layout)
{
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor primary = toQColor(palette.textPrimary);

    QHBoxLayout* print = nullptr;
    m_printOnOkRow = hBox(this, 8, &print);
    m_printOnOkRow->setObjectName(QStringLiteral("analysis-print-on-ok-row"));
    m_printOnOkRow->setMinimumHeight(kRowHeight);
    auto* text = new QPushButton(QStringLiteral("Print a label on each OK"), m_printOnOkRow);
    text->setObjectName(QStringLiteral("analysis-print-on-ok-text"));
    text->setFlat(true);
    text->setCursor(Qt::PointingHandCursor);
    // The text fills the row up to the stepper and the switch, which makes nearly the whole row a
    // target for switching the setting.
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    text->setMinimumHeight(kRowHeight);
    text->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                       " padding: 0px; font-size: 14px; text-align: left; }")
                            .arg(primary.name()));
    print->addWidget(text, 1);
    // Has no parent here; adding it to the row's layout gives it one. Its number comes from
    // refresh(), so the 1 is just a starting value.
    m_printCopies = new CopiesStepper(1, [this](int copies) {
        if (m_controller)
            m_controller->setCopies(copies);
    });
    print->addWidget(m_printCopies);
    m_printSwitch = new SettingsSwitch(true, m_printOnOkRow);
    m_printSwitch->setObjectName(QStringLiteral("analysis-print-on-ok"));
    m_printSwitch->setAccessibleName(QStringLiteral("Print a label on each OK"));
    print->addWidget(m_printSwitch);
    layout->addWidget(m_printOnOkRow);
    // The text button has no state of its own, so it sends the opposite of the controller's
    // current setting.
    QObject::connect(text, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->setPrintOnOk(!m_controller->printOnOk());
    });
    // clicked() carries the state the switch has already flipped to. It is not emitted by
    // setChecked(), so refresh() can correct the switch without calling this.
    QObject::connect(m_printSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        if (m_controller)
            m_controller->setPrintOnOk(on);
    });

    m_resultRow = new ResultRow(this);
    auto* result = new QHBoxLayout(m_resultRow);
    // On the left, 3 px for the status stripe painted by ResultRow and 10 px of padding after it.
    // The stripe is not part of the layout, so its width has to be added here.
    result->setContentsMargins(3 + 10, 0, 4, 0);
    result->setSpacing(8);
    m_resultIcon = new GlyphView(20, m_resultRow);
    result->addWidget(m_resultIcon, 0, Qt::AlignVCenter);
    m_resultText = new QLabel(m_resultRow);
    m_resultText->setObjectName(QStringLiteral("analysis-ok-result"));
    m_resultText->setWordWrap(true);
    m_resultText->setFont(textFont(14, 500));
    result->addWidget(m_resultText, 1, Qt::AlignVCenter);
    // One height whatever the result says (two lines of it; the whole text
    // is its tooltip): the next result moves nothing under the row.
    const int twoLines = 2 * QFontMetrics(textFont(14, 500)).lineSpacing();
    m_resultText->setFixedHeight(twoLines);
    // A line spacing of 17 gives 34 + 8 = 42, raised to the row height of 44; a spacing of 20
    // gives 48. Larger fonts thus still fit two lines.
    m_resultRow->setFixedHeight(std::max(kRowHeight, twoLines + 8));
    m_resultRow->onResize = [this] { fitOkResultText(m_resultText); };
    auto* edit = new QPushButton(QStringLiteral("Edit"), m_resultRow);
    edit->setObjectName(QStringLiteral("analysis-ok-edit"));
    edit->setFlat(true);
    edit->setCursor(Qt::PointingHandCursor);
    edit->setMinimumSize(44, 40);
    edit->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                       " padding: 4px 10px; font-size: 14px; font-weight: 600; }"
                                       " QPushButton:disabled { color: %2; }")
                            .arg(toQColor(palette.accentPrimary).name(), toQColor(palette.textMuted).name()));
    m_resultEdit = edit;
    result->addWidget(edit);
    // Stands in for the Edit button when a result has no entry to edit, so that the text does not
    // run up to the row's right edge.
    m_resultEndGap = new QWidget(m_resultRow);
    m_resultEndGap->setFixedWidth(8);
    result->addWidget(m_resultEndGap);
    layout->addWidget(m_resultRow);
    QObject::connect(edit, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            (void)m_controller->editResult(this); // ends on its own; never throws
    });

    m_keepOpen = textLabel(QStringLiteral("Keep Keelbright open"), 12, 400, toQColor(palette.textMuted), this);
    m_keepOpen->setObjectName(QStringLiteral("analysis-ok-keep-open"));
    m_keepOpen->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_keepOpen);
}

void AnalysisSaveCard::setOffersLogOnOk(bool offers)
{
    if (offers == m_offersLogOnOk)
        return;
    m_offersLogOnOk = offers;
    refresh();
}

void AnalysisSaveCard::setStartLogOnOk(std::function<void()> start)
{
    // Two std::function targets cannot be compared, so what is compared is whether there is one.
    // That is what enables the start button; exchanging one action for another needs no refresh.
    const bool had = static_cast<bool>(m_startLogOnOk);
    m_startLogOnOk = std::move(start);
    if (had != static_cast<bool>(m_startLogOnOk))
        refresh();
}

// Writing only a differing text matters while typing: setText() moves the cursor to the end, and
// refresh() may run after each keystroke.
void AnalysisSaveCard::syncText(QLineEdit* field, const QString& text)
{
    // The controller's own writes replace the text, focus or not.
    if (field->text() != text)
        field->setText(text);
}

void AnalysisSaveCard::syncNotes()
{
    // Expects a controller, which refresh() has checked. For equal texts it returns early, since
    // setPlainText() would reset the cursor and the undo history in the middle of typing.
    if (m_notes->toPlainText() == m_controller->notesText())
        return;
    // setPlainText() emits textChanged() before it returns, so the flag needs to cover just this
    // call. The handler still fits the height to the new text.
    m_syncing = true;
    m_notes->setPlainText(m_controller->notesText());
    m_syncing = false;
}

void AnalysisSaveCard::refreshCylinders()
{
    const std::vector<model::CylinderChoice>& choices = m_controller->cylinderChoices();
    // Rebuilds the list only when the choices differ, as clearing it drops the selection. The
    // count is tested as well because an empty list of choices equals the initial one, and the "No
    // cylinder" entry would otherwise never be added.
    if (choices != m_shownChoices || m_cylinder->count() == 0) {
        m_shownChoices = choices;
        const ThemePalette palette = PaletteContext::palette(this);
        m_cylinder->clear();
        m_cylinder->addItem(QStringLiteral("No cylinder"));
        // Sets a colour and no id: the missing id is what the selection handler reads as no
        // cylinder.
        m_cylinder->setItemData(0, toQColor(palette.textMuted), Qt::ForegroundRole);
        for (const model::CylinderChoice& choice : choices)
            m_cylinder->addItem(QString::fromStdString(choice.label), QString::fromStdString(choice.id));
    }
    const std::optional<std::string> known = m_controller->knownCylinderId();
    int index = 0;
    // findData() returns -1 for an id that is not in the list, which becomes 0, "No cylinder".
    // With choices A and B, the id of B gives index 2, because entry 0 comes before them.
    if (known)
        index = std::max(m_cylinder->findData(QString::fromStdString(*known)), 0);
    if (m_cylinder->currentIndex() != index)
        m_cylinder->setCurrentIndex(index);
}

void AnalysisSaveCard::refreshResult()
{
    const bool logging = m_controller->boundLogger() != nullptr;
    const std::optional<analyzer::OkLogResult>& result = m_controller->lastOkResult();
    // While logging on OK the row keeps its room before the first result
    // too, so the result that comes moves nothing under it.
    QSizePolicy policy = m_resultRow->sizePolicy();
    // Outside logging on OK the hidden row gives its room back. The policy is set only when it
    // differs, which avoids needless layout work on each refresh.
    if (policy.retainSizeWhenHidden() != logging) {
        policy.setRetainSizeWhenHidden(logging);
        m_resultRow->setSizePolicy(policy);
    }
    if (!logging || !result) {
        m_resultRow->setVisible(false);
        // Forgetting the look makes the next result count as new, so its glyph, colours and text
        // are all written again even if it equals the last one.
        m_resultLook.reset();
        return;
    }
    const OkResultLook look = okResultLook(*result);
    const QColor colour = look.colour.value_or(toQColor(PaletteContext::palette(this).textMuted));
    // A refresh for some other reason, such as typing in a field, leaves an unchanged result
    // alone. The Edit button is updated below in either case.
    if (look != m_resultLook) {
        m_resultLook = look;
        std::optional<AppIcon> icon;
        GlyphView::Extra extra = GlyphView::Extra::none;
        // The information sign is the one glyph without an icon in the set, so it leaves `icon`
        // empty and selects the hand-drawn variant.
        switch (look.glyph) {
        case OkResultLook::Glyph::print:
            icon = AppIcon::print;
            break;
        case OkResultLook::Glyph::checkCircle:
            icon = AppIcon::checkCircle;
            break;
        case OkResultLook::Glyph::warning:
            icon = AppIcon::warning;
            break;
        case OkResultLook::Glyph::error:
            icon = AppIcon::error;
            break;
        case OkResultLook::Glyph::information:
            extra = GlyphView::Extra::information;
            break;
        }
        m_resultIcon->setGlyph(icon, extra, colour);
        m_resultRow->setStatus(colour);
        m_resultText->setText(look.text);
        m_resultText->setToolTip(look.text);
        // Needed after each new text, because the row's size is fixed and a change of text alone
        // brings no resize event.
        fitOkResultText(m_resultText);
        m_resultText->setStyleSheet(labelStyle(14, 500, toQColor(PaletteContext::palette(this).textPrimary)));
    }
    // Only a result with an analysis id can be opened for editing, so either the Edit button or
    // the gap is visible, never both.
    const bool hasId = result->analysisId.has_value();
    m_resultEdit->setVisible(hasId);
    m_resultEndGap->setVisible(!hasId);
    // Disabled while an edit is running, so a second click cannot start another one.
    m_resultEdit->setEnabled(!m_controller->editing());
    m_resultRow->setVisible(true);
}

// Brings the card in line with the controller. It runs on each of the controller's changes and can
// be called at any time; where a write could disturb the user or echo back, the value is compared
// first. Without a controller the card stays as it is.
void AnalysisSaveCard::refresh()
{
    AnalysisSaveController* controller = m_controller;
    if (!controller)
        return;
    const bool logging = controller->boundLogger() != nullptr;
    const bool printer = controller->printReady();
    const std::optional<UsableGas> gas = controller->usableGas();

    // Header.
    m_loggingHeader->setVisible(logging);
    m_startButton->setVisible(!logging && m_offersLogOnOk);
    // Without a start action the button stays visible but cannot be pressed.
    m_startButton->setEnabled(static_cast<bool>(m_startLogOnOk));

    // Wanted mix and its verdict.
    const std::optional<model::DesiredMix> mix = controller->currentMix();
    m_picker->setOptions(controller->mixOptions());
    m_picker->setSelected(mix);
    // A verdict compares a wanted mix with a measured gas, so both have to be there. If either is
    // missing, the verdict is hidden and its last contents remain unseen.
    if (mix && gas) {
        std::optional<analysis::MixPickSource> source;
        // A source is passed on only while the mix is the automatic pick; a mix chosen by the user
        // has none.
        if (controller->automatic() && controller->automaticPick())
            source = controller->automaticPick()->source;
        m_verdict->setVerdict(analysis::gradeMix(mix->o2, mix->he, gas->o2, gas->he), *mix, source);
        m_verdict->setVisible(true);
    } else {
        m_verdict->setVisible(false);
    }

    // Role.
    const model::GasRole role = controller->role();
    const bool explicitRole = controller->explicitRole().has_value();
    // The highlight follows the role in force, the check mark needs an explicit choice as well. An
    // automatic diluent is highlighted without a mark, and tapping it makes the choice explicit.
    m_diluent->setSelected(role == model::GasRole::diluent, explicitRole && role == model::GasRole::diluent);
    m_bailout->setSelected(role == model::GasRole::bailout, explicitRole && role == model::GasRole::bailout);

    // Fields.
    refreshCylinders();
    syncText(m_fill, controller->fillText());
    syncText(m_diver, controller->analysedByText());
    syncText(m_forWhom, controller->forWhomText());
    const bool fillValid = controller->fillPressureValid();
    m_fillBox->setError(!fillValid);
    m_fillError->setVisible(!fillValid);

    // Notes and links.
    const bool notesShown = controller->notesShown();
    syncNotes();
    m_notesBox->setVisible(notesShown);
    m_addNote->setVisible(!notesShown);
    m_setupPrinter->setVisible(!printer);
    // The gap is needed only between two visible links; the row itself disappears when neither is
    // left.
    m_linkGap->setVisible(!notesShown && !printer);
    m_links->setVisible(!notesShown || !printer);
    // Focus moves only at the step from hidden to shown, so later refreshes do not pull the user
    // back into the notes. It has to come after setVisible() above and before the flag is updated
    // below.
    if (notesShown && !m_notesWereShown && !logging)
        m_notes->setFocus(Qt::OtherFocusReason);
    m_notesWereShown = notesShown;

    // The unstable hint.
    const bool unstable = gas && controller->stability() != analyzer::ReadingStability::stable;
    m_unstableHint->setVisible(unstable);
    if (unstable) {
        // While logging, an OK press saves even an unsteady reading, so the text says what will
        // happen. Room air is not logged by OK presses and gets the plain advice to wait, as does
        // saving by hand.
        const QString text = logging && !controller->isRoomAir()
                                 ? QStringLiteral("Not stable yet. An OK press now saves it marked not stable.")
                                 : QStringLiteral("Reading not stable yet. Wait for STABLE before saving.");
        if (m_unstableText->text() != text)
            showInKeptRoom(m_unstableText, text);
    }

    // Log-on-OK rows.
    m_printOnOkRow->setVisible(logging && printer);
    if (logging && printer) {
        // Switch and stepper are brought up to date only while their row is visible; the branch
        // runs again once logging and a ready printer bring it back.
        const bool on = controller->printOnOk();
        if (m_printSwitch->isChecked() != on)
            m_printSwitch->setChecked(on);
        // The number of copies means nothing with printing switched off, so the stepper is hidden
        // and the controller keeps the number.
        m_printCopies->setVisible(on);
        if (m_printCopies->copies() != controller->copies())
            m_printCopies->setCopies(controller->copies());
    }
    refreshResult();
    m_keepOpen->setVisible(logging);
}

void AnalysisSaveCard::paintEvent(QPaintEvent*)
{
    // A 1 px line along the top edge separates the card from what lies above it; the rest of the
    // background is left unpainted here.
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), toQColor(PaletteContext::palette(this).surfaceRaised));
}

void AnalysisSaveCard::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Asks for the cylinders again each time the card is shown, so the choice does not rest on a
    // list loaded when the card was built.
    if (m_controller)
        m_controller->reloadCylinders();
}

void AnalysisSaveCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The line at the top takes its colour from the palette during painting, so a repaint is
    // enough to follow a new theme.
    if (isThemeChange(event->type()))
        update();
}

} // namespace kb::ui
