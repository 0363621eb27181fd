/*
 * Shows the blender's inputs and the fill they lead to, all drawn from the one notifier that holds
 * the values. A typed text is judged by its field or by its O2 and He pair; an accepted value goes
 * to the notifier, whose change signal comes back and redraws band, chips and fields. A refused
 * text never reaches the notifier: its message alone redraws the band, which then hides the fill.
 * Fields do not take over the held value while they have the focus or a message, so handlers that
 * replace a text first drop the focus and clear the message.
 */
#include "ui/gas/blend_screen.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/gas/gas_naming.h"
#include "analysis/gas/mix_grading.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_button.h"
#include "ui/components/gas_input_rules.h"
#include "ui/components/hero_stat.h"
#include "ui/components/labeled_check_box.h"
#include "ui/components/number_pair.h"
#include "ui/components/row_menu.h"
#include "ui/gas/blend_notifier.h"
#include "ui/components/component_style.h"
#include "ui/components/theme_follower.h"
#include "ui/gas/other_mix_dialog.h"
#include "ui/theme/app_theme.h"
#include "util/debug_log.h"

namespace kb::ui {

namespace {

using analysis::BlendResult;
using analysis::BlendStepKind;
using analysis::FillSequence;
/// A mix as whole percent of O2 and He.
using Mix = std::pair<int, int>;

// The grids use this gap both to compute their height and to place their cells, so the two agree.
constexpr int kGap = 8;
constexpr int kFieldHeight = 58;
constexpr int kChipHeight = 34;
// These colours are fixed, unlike those read from the palette, and stay the same when the theme
// changes.
const QColor kOrange(0xF3, 0x9C, 0x12);
const QColor kGreen(0x4A, 0xDE, 0x80);
const QColor kHeliumBlue(0x5B, 0xC0, 0xEB);
const QColor kInfoBlue(0x60, 0xA5, 0xFA);
const QColor kRed(0xE7, 0x4C, 0x3C);
const QString kNumberFont = QStringLiteral("JetBrainsMono");

/// Whole number, halves away from zero.
QString noDecimals(double v) { return QString::number(static_cast<long long>(std::llround(v))); }

QString mixName(double o2, double he) { return QString::fromStdString(analysis::gasMixName(o2, he)); }

QString orderLabel(FillSequence s)
{
    switch (s) {
    case FillSequence::heThenO2ThenTopoff:
        return QStringLiteral("He → O₂ → top-off");
    case FillSequence::o2ThenHeThenTopoff:
        return QStringLiteral("O₂ → He → top-off");
    case FillSequence::o2ThenTopoffThenHe:
        return QStringLiteral("O₂ → top-off → He");
    }
    return {};
}

// The fill-order list shows its rows in this order, and rebuild() selects a row by the numeric
// value of the sequence. The array must therefore follow the enum's own order.
constexpr FillSequence kOrders[] = {FillSequence::heThenO2ThenTopoff, FillSequence::o2ThenHeThenTopoff,
                                    FillSequence::o2ThenTopoffThenHe};

QString rgba(const QColor& c, int alpha)
{
    // The alpha runs from 0 to 255: the 31 of a banner is about 12 % and the 46 of a selected chip
    // about 18 %.
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

QLabel* styledLabel(const QString& text, const QString& style, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

QString textStyle(const QColor& colour, int px, int weight = 400, const QString& family = {})
{
    QString s = QStringLiteral("color: %1; font-size: %2px; font-weight: %3; background: transparent;")
                    .arg(colour.name())
                    .arg(px)
                    .arg(weight);
    if (!family.isEmpty())
        s += QStringLiteral(" font-family: '%1';").arg(family);
    return s;
}

using Token = ThemeColor ThemePalette::*;

/// A label in a palette colour, written again when the theme changes (a
/// label made once keeps the colours it was made with otherwise).
QLabel* themedLabel(const QString& text, Token colour, int px, int weight = 400, const QString& more = {})
{
    auto* label = new QLabel(text);
    setThemedStyleSheet(label, [colour, px, weight, more](const ThemePalette& p) {
        return textStyle(toQColor(p.*colour), px, weight) + more;
    });
    return label;
}

QLabel* banner(const QColor& colour, const QString& text, const QString& key, const QColor& textColour)
{
    auto* label = new QLabel(text);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; border-left: 3px solid %2; color: %3;"
                                        " font-size: 11px; padding: 8px 10px; }")
                             .arg(rgba(colour, 31), colour.name(), textColour.name()));
    return label;
}

void clearLayout(QLayout* layout)
{
    // takeAt() hands the item to the caller, so it is deleted here, while its widget is a separate
    // object with a life of its own. The widget is hidden at once, or it would still be seen
    // beside its replacement, and is freed only when control is back in the event loop, since a
    // rebuild can start from a signal.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
            inner->deleteLater();
        }
        delete item;
    }
}

/// A mix chip: accent border and fill when selected.
QPushButton* mixChip(const QString& label, bool selected, const QString& key, const ThemePalette& palette)
{
    auto* chip = new QPushButton(label);
    chip->setObjectName(key);
    chip->setCheckable(true);
    // The look below comes from `selected` and not from the button's checked state; that state is
    // set as well so that assistive tools can tell which chip is chosen.
    chip->setChecked(selected);
    chip->setAccessibleName(label);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setMinimumHeight(32);
    const QColor accent = toQColor(palette.accentPrimary);
    const QColor border = selected ? accent : toQColor(palette.border);
    const QString fill = selected ? rgba(accent, 46) : toQColor(palette.surfaceRaised).name();
    // No outline of Qt's own: the focus ring marks the chip the keyboard is on.
    chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 8px;"
                                       " color: %3; font-size: 13px; padding: 4px 6px; outline: none; }")
                            .arg(fill, border.name(), toQColor(palette.textPrimary).name()));
    return chip;
}

QWidget* section(const QString& title, QWidget* content)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("blend-section"));
    box->setAttribute(Qt::WA_StyledBackground, true);
    // The rule names the box's object name, so the line is drawn under the section only and not
    // under each widget inside it.
    setThemedStyleSheet(box, [](const ThemePalette& p) {
        return QStringLiteral("QWidget#blend-section { border-bottom: 1px solid %1; }")
            .arg(toQColor(p.surfaceRaised).name());
    });
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);
    auto* heading = themedLabel(title, &ThemePalette::accentPrimary, 12, 500, QStringLiteral(" letter-spacing: 0.6px;"));
    layout->addWidget(heading);
    layout->addWidget(content);
    return box;
}

/// A field's own message after its label ("Pressure: Not a number").
QString ownLine(const QString& label, const QString& message)
{
    // An empty message must stay empty: the red frame, the message line and the band all take any
    // text as a refusal, so a lone "Pressure: " would mark a good field.
    return message.isEmpty() ? QString() : label + QStringLiteral(": ") + message;
}

/// The red lines under a group of fields: each field's message, a message
/// two fields share (the clash of a pair) once, in one paragraph; hidden
/// while no field has anything to say. The room of two lines is kept
/// whatever is said, so a second refused field moves nothing below.
FieldMessage* messageLine(const QString& name, const std::vector<BlendNumberField*>& fields)
{
    auto* line = new FieldMessage(name);
    line->keepLines(2);
    const auto update = [line, fields] {
        QStringList lines;
        // Texts are compared whole. When O2 and He clash both fields hold the same sentence and it
        // is listed once; a message of the pressure field then follows after the dot.
        for (const BlendNumberField* f : fields)
            if (!f->message().isEmpty() && !lines.contains(f->message()))
                lines << f->message();
        line->say(lines.join(QStringLiteral(" · ")));
    };
    // The line is the receiver of the connection, so the connection ends with it. The field
    // pointers are copied into the function, as the caller's list is temporary.
    for (BlendNumberField* f : fields)
        QObject::connect(f, &BlendNumberField::messageChanged, line, update);
    return line;
}

/// The O2 and He fields of one mix: an edit of either judges both, marks
/// both when together they pass 100 % (the message said once), and takes
/// the mix only when both make one, so either field mends the clash.
void pairMixFields(BlendNumberField* o2, BlendNumberField* he, const std::function<Mix()>& held,
                   const std::function<void(Mix)>& set)
{
    // Both texts are read again on each edit, whichever field it came from; `edited` only says
    // whose trail records it. This lets a clash made in one field be cleared in the other.
    const auto judge = [o2, he, held, set](BlendNumberField* edited, const QString& text) {
        const PairVerdict mix = checkPair(
            o2->edit()->text(), o2->rule(), he->edit()->text(), he->rule(), [](double o2Percent, double hePercent) {
                const int o2Whole = static_cast<int>(o2Percent);
                const int heWhole = static_cast<int>(hePercent);
                if (gas_rules::mixSumFits(o2Whole, heWhole))
                    return QString();
                // The sum is part of the message: 60 % O2 with 50 % He reads "now 110 %".
                return QStringLiteral("O\u2082 + He must be at most 100 % (now %1 %)").arg(o2Whole + heWhole);
            });
        // A field's own fault comes before the clash and carries its label. The clash is given to
        // both fields without a label, so the two messages are equal and messageLine() can merge
        // them.
        o2->setMessage(mix.first.ok() ? mix.between : ownLine(o2->label(), mix.first.message));
        he->setMessage(mix.second.ok() ? mix.between : ownLine(he->label(), mix.second.message));
        // The notifier is not touched on a refusal, so the plan keeps the last pair that was
        // accepted.
        if (!mix.ok()) {
            edited->trail().refused(text);
            return;
        }
        // Read before the setter runs, because afterwards the notifier already holds the new mix.
        const Mix before = held();
        set(Mix(static_cast<int>(*mix.first.value), static_cast<int>(*mix.second.value)));
        // The trail is given the step that puts back the mix held before this keystroke. Setter
        // and mix are captured by value, since the step can run after this call has ended.
        edited->trail().committing(text, [set, before] { invokeGuarded("Blend field", [&] { set(before); }); });
    };
    o2->setJudge([judge, o2](const QString& text) { judge(o2, text); });
    he->setJudge([judge, he](const QString& text) { judge(he, text); });
}

} // namespace

// ---- BlendGrid

BlendGrid::BlendGrid(Columns columns, int rowHeight, QWidget* parent)
    : QWidget(parent)
    , m_columns(std::move(columns))
    , m_rowHeight(rowHeight)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The number of rows depends on the width, so the layout above has to ask for a height that
    // fits the width it gives.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Takes over the new widgets but does not delete the earlier ones; a caller that replaces items,
// as rebuildChips() does, removes the old ones itself.
void BlendGrid::setItems(const std::vector<QWidget*>& items)
{
    m_items.clear();
    for (QWidget* w : items) {
        w->setParent(this);
        // A child added to a parent that is already visible stays hidden until it is shown.
        w->show();
        m_items.emplace_back(w);
    }
    updateGeometry();
    // Placed directly as well, because new items at an unchanged size bring no resize event.
    place();
}

int BlendGrid::heightForWidth(int width) const
{
    // The column function must give at least 1, as the count is a divisor here and in place().
    // Those passed in this screen give 2 or more.
    const int n = columnsAt(width);
    const int count = static_cast<int>(m_items.size());
    // Division rounded up: 8 chips in 3 columns make (8 + 2) / 3 = 3 rows, and at 34 px each with
    // two gaps of 8 px the grid is 118 px high.
    const int rows = (count + n - 1) / n;
    return rows == 0 ? 0 : rows * m_rowHeight + (rows - 1) * kGap;
}

QSize BlendGrid::sizeHint() const { return {360, heightForWidth(360)}; }

void BlendGrid::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void BlendGrid::place()
{
    const int w = width();
    const int n = columnsAt(w);
    // The cell width stays fractional and only the edges are rounded, so no error adds up. At 500
    // px and 3 columns a cell is 161.33 px wide: the cells run from 0 to 161, 169 to 331 and 339
    // to 500, with gaps of 8 px and the last edge on the border.
    const double cell = (w - (n - 1) * kGap) / static_cast<double>(n);
    int i = 0;
    for (const auto& item : m_items) {
        // An empty entry takes no cell; the items after it move up.
        if (!item)
            continue;
        const int row = i / n;
        const int col = i % n;
        const int x = static_cast<int>(std::lround(col * (cell + kGap)));
        const int right = static_cast<int>(std::lround(col * (cell + kGap) + cell));
        item->setGeometry(x, row * (m_rowHeight + kGap), right - x, m_rowHeight);
        ++i;
    }
}

// ---- BlendNumberField

BlendNumberField::BlendNumberField(const QString& label, const QString& suffix, const NumberRule& rule,
                                   const QString& key, std::function<QString(double)> onChange, QWidget* parent)
    : QWidget(parent)
    , m_label(label)
    , m_rule(rule)
    , m_onChange(std::move(onChange))
{
    // The style sheet below selects the box by this name, so it has to be set first. The line edit
    // gets the bare key as its name.
    setObjectName(key + QStringLiteral("-field"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The box's fill and frame (red while refused) follow the theme.
    m_boxStyle = QStringLiteral("QWidget#%1 { background: %2; border-radius: 6px; border: 1px solid %3; }");
    followTheme(this, QStringLiteral("box"), [this] {
        const QString raised = toQColor(PaletteContext::palette(this).surfaceRaised).name();
        const QString sheet = m_boxStyle.arg(objectName(), raised, m_message.isEmpty() ? raised : kRed.name());
        // An unchanged sheet is not set again, since setting one makes Qt restyle the box and what
        // is in it.
        if (styleSheet() != sheet)
            setStyleSheet(sheet);
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(0);
    // The label and unit let presses through to the box, which gives the
    // focus to the text: a press there must not land on the page, which
    // takes the focus away from every field.
    QLabel* title = themedLabel(label, &ThemePalette::textSecondary, 11);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(title);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(key);
    m_edit->setAccessibleName(label);
    m_edit->setFrame(false);
    // This only advises on-screen keyboards; letters can still arrive and are refused in edited().
    m_edit->setInputMethodHints(m_rule.whole ? Qt::ImhDigitsOnly : Qt::ImhFormattedNumbersOnly);
    setThemedStyleSheet(m_edit, [](const ThemePalette& p) {
        return QStringLiteral("QLineEdit { background: transparent; border: none; color: %1;"
                              " font-size: 15px; padding: 0; }")
            .arg(toQColor(p.textPrimary).name());
    });
    row->addWidget(m_edit, 1);
    QLabel* unit = themedLabel(suffix, &ThemePalette::textMuted, 12);
    unit->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(unit);
    layout->addLayout(row);
    // Focus given to the box itself, by code or by a label's shortcut, lands in the text.
    setFocusProxy(m_edit);

    // textEdited fires for the user's changes and not for setText(), so a value written by
    // showValue() does not come back as an edit.
    QObject::connect(m_edit, &QLineEdit::textEdited, this, &BlendNumberField::edited);
    // A text the diver finished with is what they meant.
    QObject::connect(m_edit, &QLineEdit::editingFinished, this, [this] { m_trail.reset(); });
}

// Runs on each keystroke. A field with a judge leaves everything to it, messages and trail
// included; any other field checks its own rule first and then offers the number to its change
// function, which may still refuse it with a message.
void BlendNumberField::edited(const QString& text)
{
    if (m_judge) {
        invokeGuarded("Blend field", [&] { m_judge(text); });
        return;
    }
    const NumberVerdict verdict = checkNumber(text, m_rule);
    // Without a number the change function is not called, so the held value and the plan stay as
    // they were.
    if (!verdict.value) {
        setMessage(ownLine(m_label, verdict.message));
        m_trail.refused(text);
        return;
    }
    // Must be read before the change function runs: that sets the notifier, whose signal comes
    // straight back through BlendScreen::rebuild() to showValue() and overwrites m_held.
    const double before = m_held;
    const double value = *verdict.value;
    QString message;
    invokeGuarded("Blend field", [&] { message = m_onChange(value); });
    setMessage(ownLine(m_label, message));
    if (!message.isEmpty()) {
        m_trail.refused(text);
        return;
    }
    // The step given to the trail offers the earlier value to the same change function, so an
    // undone keystroke also passes through the notifier and the plan.
    m_trail.committing(text, [this, before] { invokeGuarded("Blend field", [&] { (void)m_onChange(before); }); });
}

void BlendNumberField::mousePressEvent(QMouseEvent* event)
{
    m_edit->setFocus(Qt::MouseFocusReason);
    event->accept();
}

// Leaves the refused text where it is. With the message gone, the next showValue() replaces it,
// provided the field no longer has the focus; callers therefore drop the focus before and
// synchronise the fields after.
void BlendNumberField::forget()
{
    m_trail.reset();
    setMessage({});
}

void BlendNumberField::setMessage(const QString& message)
{
    if (message == m_message)
        return;
    // A refused field is framed in the red of its message.
    if (message.isEmpty() != m_message.isEmpty()) {
        const QString raised = toQColor(PaletteContext::palette(this).surfaceRaised).name();
        setStyleSheet(m_boxStyle.arg(objectName(), raised, message.isEmpty() ? raised : kRed.name()));
    }
    // Stored after the frame test, which needs the old message, and before the signal, whose
    // receivers read the new one through message().
    m_message = message;
    Q_EMIT messageChanged();
}

void BlendNumberField::showValue(double value)
{
    // Kept up to date even when the text is left alone below, because edited() uses it as the
    // value to go back to.
    m_held = value;
    // A refused text stays as typed, with its message, until it is
    // corrected: the diver sees what to mend.
    if (m_edit->hasFocus() || !m_message.isEmpty())
        return;
    m_trail.reset();
    // Only the shown text is rounded. A size of 11.1 L appears as 11, and as setText() is not
    // taken for an edit, the notifier goes on holding 11.1.
    const QString text = m_rule.whole ? QString::number(static_cast<long long>(value)) : noDecimals(value);
    if (m_edit->text() != text)
        m_edit->setText(text);
}

// ---- BlendScreen

BlendScreen::BlendScreen(BlendNotifier& blend, QWidget* parent)
    : QWidget(parent)
    , m_blend(blend)
{
    setObjectName(QStringLiteral("blend-screen"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("blend-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not needed sideways: the grids wrap into more rows when the page is narrow.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Its room kept while the fill band is short: a bar coming and going
    // would move every field sideways.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    // The page lies on the window's own background, like every tab.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                         "QWidget#blend-content { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("blend-content"));
    content->setAutoFillBackground(false);
    // The filter sees presses on the free parts of the page, which take the focus from a field,
    // and resizes, after which the band's right margin is set again.
    content->installEventFilter(this);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(0);

    // 1. The plan band, above the scroll: the fill it shows stays in sight
    // while any input is edited (open Fill options at 700 px high scrolled
    // it away). It keeps clear of the scroll bar's strip, as the sections
    // under it do.
    auto* bandRow = new QWidget(this);
    bandRow->setObjectName(QStringLiteral("blend-band-row"));
    auto* bandRowLayout = new QHBoxLayout(bandRow);
    bandRowLayout->setContentsMargins(0, 0, 0, 0);
    // The scroll area is already in the layout, so the band goes in at index 0 to stand above it.
    outer->insertWidget(0, bandRow);
    m_band = new QWidget;
    m_band->setObjectName(QStringLiteral("blend-plan-band"));
    m_band->setAttribute(Qt::WA_StyledBackground, true);
    setThemedStyleSheet(m_band, [](const ThemePalette& p) {
        return QStringLiteral("QWidget#blend-plan-band { background: %1; }").arg(toQColor(p.surfaceRaised).name());
    });
    // Watched for its height: the filter notes how much room the last fill took, and rebuildBand()
    // keeps that room for an error.
    m_band->installEventFilter(this);
    m_bandLayout = new QVBoxLayout(m_band);
    m_bandLayout->setContentsMargins(16, 16, 16, 14);
    m_bandLayout->setSpacing(0);
    bandRowLayout->addWidget(m_band);

    // Field grids use their own number of columns from 340 px on and two below that, so the four
    // fields of the cylinder fall into two rows.
    const auto fieldColumns = [](int own) { return [own](int width) { return width < 340 ? 2 : own; }; };
    // As many chips of at least 100 px as fit, with a floor of two: 400 px gives 408 / 108 = 3
    // columns. The last chip needs no gap after it, hence the gap added to the width.
    const auto chipColumns = [](int width) { return std::max(2, (width + kGap) / (100 + kGap)); };
    const auto field = [this](const QString& label, const QString& suffix, const NumberRule& rule, const QString& key,
                              std::function<QString(double)> change) {
        auto* f = new BlendNumberField(label, suffix, rule, key, std::move(change), this);
        // Fields have to be made through this function: hasInputError() and the message
        // connections below go through m_fields, so one made otherwise could be refused without
        // the band showing it.
        m_fields.push_back(f);
        return f;
    };
    // The physical range of each value: a mix any gas form takes, and the
    // pressures, cylinder size and temperatures the holder keeps to.
    namespace R = BlendRanges;
    const NumberRule o2Rule = gas_rules::oxygen();
    const NumberRule heRule = gas_rules::helium();
    // The O2 and He of one mix: judged together by their pair (below), which
    // takes every edit in place of a change of their own.
    const auto mixField = [&field](const QString& label, const NumberRule& rule, const QString& key) {
        // The change function is left empty, so a field made here must be given to pairMixFields()
        // before anyone types: edited() would otherwise call the empty function.
        return field(label, QStringLiteral("%"), rule, key, {});
    };
    const auto targetMix = [this] { return Mix(m_blend.targetO2(), m_blend.targetHe()); };
    const auto setTargetMix = [this](Mix m) { m_blend.setTargetMix(m.first, m.second); };
    const auto currentMix = [this] { return Mix(m_blend.currentO2(), m_blend.currentHe()); };
    const auto setCurrentMix = [this](Mix m) { m_blend.setCurrentMix(m.first, m.second); };

    // 2. Target.
    auto* target = new QWidget;
    auto* targetLayout = new QVBoxLayout(target);
    targetLayout->setContentsMargins(0, 0, 0, 0);
    targetLayout->setSpacing(kGap);
    m_targetChips = new BlendGrid(chipColumns, kChipHeight);
    targetLayout->addWidget(m_targetChips);
    auto* tgtO2 = mixField(QStringLiteral("O₂"), o2Rule, QStringLiteral("tgt-o2"));
    auto* tgtHe = mixField(QStringLiteral("He"), heRule, QStringLiteral("tgt-he"));
    pairMixFields(tgtO2, tgtHe, targetMix, setTargetMix);
    auto* tgtPressure = field(QStringLiteral("Pressure"), QStringLiteral("bar"),
                              {.min = R::kPressureBar.lo,
                               .max = R::kPressureBar.hi,
                               .aboveMin = true,
                               .required = true,
                               .unit = QStringLiteral("bar")},
                              QStringLiteral("tgt-pressure"), [this](double v) {
                                  // An empty answer means the value was taken. The field's rule
                                  // has judged the number before this runs, so there is nothing
                                  // left to refuse.
                                  m_blend.setTargetPressure(v);
                                  return QString();
                              });
    auto* targetFields = new BlendGrid(fieldColumns(3), kFieldHeight);
    targetFields->setItems({tgtO2, tgtHe, tgtPressure});
    targetLayout->addWidget(targetFields);
    targetLayout->addWidget(messageLine(QStringLiteral("blend-target"), {tgtO2, tgtHe, tgtPressure}));
    // These are the fields a target chip overrides. The pressure is left out, since a chip sets
    // the mix alone and must not discard a pressure being corrected.
    m_targetMixFields = {tgtO2, tgtHe};
    column->addWidget(section(QStringLiteral("Target"), target));

    // 3. In the cylinder now.
    auto* curO2 = mixField(QStringLiteral("O₂"), o2Rule, QStringLiteral("cur-o2"));
    auto* curHe = mixField(QStringLiteral("He"), heRule, QStringLiteral("cur-he"));
    pairMixFields(curO2, curHe, currentMix, setCurrentMix);
    auto* curPressure = field(QStringLiteral("Pressure"), QStringLiteral("bar"),
                              {.min = R::kPressureBar.lo,
                               .max = R::kPressureBar.hi,
                               .required = true,
                               .unit = QStringLiteral("bar")},
                              QStringLiteral("cur-pressure"), [this](double v) {
                                  m_blend.setCurrentPressure(v);
                                  return QString();
                              });
    auto* curCapacity = field(QStringLiteral("Size"), QStringLiteral("L"),
                              {.min = R::kWaterCapacityL.lo,
                               .max = R::kWaterCapacityL.hi,
                               .required = true,
                               .unit = QStringLiteral("L")},
                              QStringLiteral("cur-capacity"), [this](double v) {
                                  m_blend.setWaterCapacity(v);
                                  return QString();
                              });
    auto* currentFields = new BlendGrid(fieldColumns(4), kFieldHeight);
    currentFields->setItems({curO2, curHe, curPressure, curCapacity});
    auto* current = new QWidget;
    auto* currentLayout = new QVBoxLayout(current);
    currentLayout->setContentsMargins(0, 0, 0, 0);
    currentLayout->setSpacing(kGap);
    currentLayout->addWidget(currentFields);
    currentLayout->addWidget(messageLine(QStringLiteral("blend-current"), {curO2, curHe, curPressure, curCapacity}));
    column->addWidget(section(QStringLiteral("In the cylinder now"), current));

    // 4. Top off with.
    m_topoffChips = new BlendGrid(chipColumns, kChipHeight);
    column->addWidget(section(QStringLiteral("Top off with"), m_topoffChips));

    // 5. Fill options.
    auto* options = new QWidget;
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(16, 4, 16, 12);
    optionsLayout->setSpacing(6);
    auto* header = new QPushButton;
    header->setObjectName(QStringLiteral("blend-fill-options"));
    header->setFlat(true);
    header->setMinimumHeight(44);
    header->setCursor(Qt::PointingHandCursor);
    header->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; border: none; text-align: left; outline: none; }"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    m_optionsIcon = new QLabel;
    // Labels lying on a button would take its clicks; the icon, title and summary let them pass
    // through to the header.
    m_optionsIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(m_optionsIcon);
    auto* optionsTitle = themedLabel(QStringLiteral("Fill options"), &ThemePalette::textSecondary, 14);
    optionsTitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(optionsTitle);
    m_optionsSummary = themedLabel({}, &ThemePalette::textMuted, 11);
    m_optionsSummary->setObjectName(QStringLiteral("blend-fill-summary"));
    m_optionsSummary->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_optionsSummary->setWordWrap(true);
    m_optionsSummary->setAttribute(Qt::WA_TransparentForMouseEvents);
    headerRow->addWidget(m_optionsSummary, 1);
    optionsLayout->addWidget(header);

    m_optionsBody = new QWidget;
    auto* body = new QVBoxLayout(m_optionsBody);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(6);
    body->addWidget(themedLabel(QStringLiteral("Fill order"), &ThemePalette::textSecondary, 11));
    m_order = new QComboBox;
    m_order->setObjectName(QStringLiteral("blend-fill-order"));
    for (FillSequence s : kOrders)
        m_order->addItem(orderLabel(s));
    // It stands low on the page: its list opens inside the window.
    keepListInsideWindow(*m_order);
    body->addWidget(m_order);
    // The words and the switch are one control: a click on either ticks it.
    auto* realGasRow = new LabeledCheckBox(QStringLiteral("Real-gas maths (Z)"), nullptr,
                                           LabeledCheckBox::BoxSide::after);
    realGasRow->setObjectName(QStringLiteral("use-real-gas-row"));
    setThemedStyleSheet(realGasRow->label(),
                        [](const ThemePalette& p) { return textStyle(toQColor(p.textPrimary), 11); });
    m_realGas = realGasRow->box();
    m_realGas->setObjectName(QStringLiteral("use-real-gas"));
    body->addWidget(realGasRow);
    // Both temperatures share one rule, with the same range that the notifier clamps to.
    const NumberRule tempRule{
        .min = R::kTemperatureC.lo, .max = R::kTemperatureC.hi, .required = true, .unit = QStringLiteral("°C")};
    auto* fillTemp = field(QStringLiteral("Fill temp"), QStringLiteral("°C"), tempRule, QStringLiteral("fill-temp"),
                           [this](double v) {
                               m_blend.setFillTempC(v);
                               return QString();
                           });
    auto* settledTemp = field(QStringLiteral("Settled temp"), QStringLiteral("°C"), tempRule,
                              QStringLiteral("settled-temp"), [this](double v) {
                                  m_blend.setSettledTempC(v);
                                  return QString();
                              });
    auto* tempFields = new BlendGrid(fieldColumns(2), kFieldHeight);
    tempFields->setItems({fillTemp, settledTemp});
    body->addWidget(tempFields);
    body->addWidget(messageLine(QStringLiteral("blend-temps"), {fillTemp, settledTemp}));
    m_temperatureFields = {fillTemp, settledTemp};
    optionsLayout->addWidget(m_optionsBody);
    column->addWidget(options);
    column->addStretch(1);

    // Copies held values into the fields, never the other way. The field pointers are captured by
    // value, because these local variables end with the constructor. It has to be assigned before
    // the first rebuild() below, which calls it.
    m_syncFields = [=, this] {
        tgtO2->showValue(m_blend.targetO2());
        tgtHe->showValue(m_blend.targetHe());
        tgtPressure->showValue(m_blend.targetPressure());
        curO2->showValue(m_blend.currentO2());
        curHe->showValue(m_blend.currentHe());
        curPressure->showValue(m_blend.currentPressure());
        curCapacity->showValue(m_blend.waterCapacity());
        fillTemp->showValue(m_blend.fillTempC());
        settledTemp->showValue(m_blend.settledTempC());
    };

    QObject::connect(header, &QPushButton::clicked, this, [this] {
        // Comes before the fold, so that no hidden text field keeps the focus and goes on taking
        // keystrokes.
        dropFocus();
        m_expanded = !m_expanded;
        // Hidden fields cannot be corrected: they take back the held values.
        if (!m_expanded)
            for (BlendNumberField* f : m_temperatureFields)
                f->forget();
        // Called by hand, since folding is a state of the screen alone and the notifier sends no
        // signal for it.
        rebuild();
    });
    // A refused edit does not reach the notifier and brings no change signal, so the band has to
    // hear of it from the field. Chips and other fields do not depend on messages and are left
    // alone.
    for (BlendNumberField* f : m_fields)
        QObject::connect(f, &BlendNumberField::messageChanged, this, &BlendScreen::rebuildBand);
    // activated reports the user's choice only, not an index set by rebuild(). The bounds match
    // the three entries of kOrders.
    QObject::connect(m_order, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < 3)
            invokeGuarded("Blend fill order", [this, index] { m_blend.setSequence(kOrders[index]); });
    });
    QObject::connect(m_realGas, &QCheckBox::toggled, this,
                     [this](bool on) { invokeGuarded("Blend real gas", [this, on] { m_blend.setUseRealGas(on); }); });
    // Each accepted edit comes back through here, while the setter that caused it is still
    // running; what edited() needs from before must be read earlier.
    QObject::connect(&m_blend, &BlendNotifier::changed, this, &BlendScreen::rebuild);
    // The first fill of the page, run once all the widgets and m_syncFields it uses exist.
    rebuild();
    // What rebuild writes in colours (the fill-options arrow) follows the theme.
    onThemeChange(this, QStringLiteral("rebuild"), [this] { rebuild(); });
}

// Brings the page in line with the notifier and can be called at any time. The chips are rebuilt
// only when their mixes changed, and fields in use keep their text, so a keystroke does not
// disturb the field it was typed in.
void BlendScreen::rebuild()
{
    const ThemePalette palette = PaletteContext::palette(this);
    rebuildBand();
    rebuildChips();
    m_syncFields();
    m_optionsBody->setVisible(m_expanded);
    // Open, the chevron turns down (expand-more), as every disclosure does;
    // an arrow there read as a stray "↓".
    const QPixmap chevron = tintedIcon(AppIcon::chevronRight, toQColor(palette.textSecondary), 18, devicePixelRatioF());
    QPixmap down = chevron.transformed(QTransform().rotate(90));
    // Keeps the icon's size on dense screens: a pixmap of 36 pixels at a ratio of 2 is drawn 18 px
    // wide, but 36 px wide at a ratio of 1.
    down.setDevicePixelRatio(chevron.devicePixelRatio());
    m_optionsIcon->setPixmap(m_expanded ? down : chevron);
    m_optionsSummary->setText(orderLabel(m_blend.sequence()) + QStringLiteral(" · ") +
                              (m_blend.useRealGas() ? QStringLiteral("real gas") : QStringLiteral("ideal gas")) +
                              QStringLiteral(" · ") + noDecimals(m_blend.fillTempC()) + QStringLiteral(" °C"));
    {
        const QSignalBlocker block(m_order);
        // The enum value serves as the row number, which holds as long as kOrders lists the
        // sequences in the enum's order.
        m_order->setCurrentIndex(static_cast<int>(m_blend.sequence()));
    }
    {
        // toggled fires for changes made by code too, and would send the value straight back to
        // the notifier.
        const QSignalBlocker block(m_realGas);
        m_realGas->setChecked(m_blend.useRealGas());
    }
}

bool BlendScreen::hasInputError() const
{
    // Folded temperature fields cannot hold the band in its refused state, because folding clears
    // their messages.
    return std::any_of(m_fields.begin(), m_fields.end(),
                       [](const BlendNumberField* f) { return !f->message().isEmpty(); });
}

// Builds the band anew from the current plan: first the headline, then either an error, a note
// that nothing is to be done, or steps, notices and footer. Each of these endings calls `place`
// last, which shows the finished content or hides it behind the request to correct a field.
void BlendScreen::rebuildBand()
{
    clearLayout(m_bandLayout);
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor primary = toQColor(palette.textPrimary);
    const QColor secondary = toQColor(palette.textSecondary);
    const QColor muted = toQColor(palette.textMuted);
    const BlendResult& result = m_blend.result();

    // A band that gives way to a message keeps its room, with the message
    // inside it: were it to shrink, every field below would move up under
    // the pointer, and a click meant for one field would land in another.
    // While a field is refused the band holds (hidden) the fill of the held
    // values, which are those before the refused keystrokes: the fill that
    // comes back when the field is mended to what it was. A fill that
    // cannot be computed keeps the room of the fill last shown.
    const bool refused = hasInputError();
    m_bandShowsFill = !result.error;
    // If the last fill stood 220 px high, an error keeps the band at 220 px or more. A valid plan
    // sets the minimum back to 0, so the band can shrink again to what it needs.
    m_band->setMinimumHeight(result.error ? m_fillHeight : 0);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("blend-fill"));
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // This banner lies in the band but outside its layout, so clearLayout() does not reach it.
    delete m_correctBanner;
    // Must run after the content is complete: in the refused case it clears the names of the
    // children found at that moment, and one added later would keep its name.
    const auto place = [this, content, refused, primary] {
        m_bandLayout->addWidget(content);
        if (!refused) {
            // Shown at once, not when the layout gets round to it: until
            // then it would count for nothing, and the page would be laid
            // out (and squeezed into the window) without it.
            content->show();
            return;
        }
        // The held fill only keeps the room: nothing in it is shown or
        // found, since its figures are not those typed. The message lies
        // over it, outside the layout, so it takes no room of its own.
        QSizePolicy policy = content->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        content->setSizePolicy(policy);
        content->hide();
        for (QObject* child : content->findChildren<QObject*>())
            child->setObjectName(QString());
        content->setObjectName(QString());
        m_correctBanner =
            banner(kRed, QStringLiteral("Correct the marked field"), QStringLiteral("blend-banner-correct"), primary);
        // The parent comes first, since the geometry set next is measured in the band's
        // coordinates.
        m_correctBanner->setParent(m_band);
        placeCorrectBanner();
        m_correctBanner->show();
    };

    // Headline: the target and its pressure.
    auto* headline = new QHBoxLayout;
    headline->setSpacing(10);
    auto* name = styledLabel(mixName(m_blend.targetO2(), m_blend.targetHe()), textStyle(primary, 26, 600));
    name->setObjectName(QStringLiteral("blend-target-name"));
    headline->addWidget(name, 0, Qt::AlignBottom);
    auto* to = styledLabel(QStringLiteral("to ") + noDecimals(m_blend.targetPressure()) + QStringLiteral(" bar"),
                           textStyle(secondary, 14));
    to->setObjectName(QStringLiteral("blend-target-pressure"));
    headline->addWidget(to, 0, Qt::AlignBottom);
    headline->addStretch(1);
    col->addLayout(headline);
    col->addSpacing(12);

    if (result.error) {
        col->addWidget(banner(kRed, QString::fromStdString(result.message.value_or("Impossible blend.")),
                              QStringLiteral("blend-banner-error"), primary));
        // Takes up the room kept from the last fill, so the banner stays under the headline
        // instead of being stretched.
        col->addStretch(1);
        place();
        return;
    }
    // A plan without an error but also without steps means the cylinder needs no gas; there are no
    // figures for a footer then.
    if (result.steps.empty()) {
        auto* nothing = styledLabel(QStringLiteral("Nothing to do — current contents already match the target."),
                                    textStyle(secondary, 11));
        nothing->setObjectName(QStringLiteral("blend-nothing"));
        nothing->setWordWrap(true);
        col->addWidget(nothing);
        place();
        return;
    }

    QList<QWidget*> steps;
    for (std::size_t i = 0; i < result.steps.size(); ++i) {
        const auto& step = result.steps[i];
        QString stepName;
        QColor colour = primary;
        switch (step.kind) {
        case BlendStepKind::drain:
            stepName = QStringLiteral("Drain");
            colour = kOrange;
            break;
        case BlendStepKind::addO2:
            stepName = QStringLiteral("Oxygen");
            colour = kGreen;
            break;
        case BlendStepKind::addHe:
            stepName = QStringLiteral("Helium");
            colour = kHeliumBlue;
            break;
        case BlendStepKind::addTopoff:
            // A top-off of pure helium gets the same word as a helium step instead of a mix name.
            // Top-off steps keep the plain text colour either way.
            stepName = step.source.hePercent == 100 ? QStringLiteral("Helium")
                                                    : mixName(step.source.o2Percent, step.source.hePercent);
            break;
        }
        auto* cell = new QWidget;
        // Object names count from 0 while the number shown to the user starts at 1.
        cell->setObjectName(QStringLiteral("blend-step-%1").arg(i));
        auto* cellLayout = new QVBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->setSpacing(3);
        // The sign comes from the kind of step and the figure from the absolute pressure, so a
        // drain of 30 bar reads "−30" whichever sign the plan gives it.
        const QString sign = step.kind == BlendStepKind::drain ? QStringLiteral("−") : QStringLiteral("+");
        HeroStatOptions options;
        options.unit = QStringLiteral("bar");
        options.valueColor = colour;
        options.valueSize = 24;
        options.centered = true;
        options.tight = true;
        auto* stat = new HeroStat(sign + noDecimals(std::fabs(step.pressureAddedBar)),
                                  QString::number(i + 1) + QStringLiteral(" · ") + stepName, options);
        cellLayout->addWidget(stat);
        auto* after = styledLabel(QStringLiteral("to ") + noDecimals(step.pressureAfterBar),
                                  textStyle(muted, 11, 400, kNumberFont));
        after->setObjectName(QStringLiteral("blend-step-%1-after").arg(i));
        after->setAlignment(Qt::AlignHCenter);
        cellLayout->addWidget(after);
        steps.append(cell);
    }
    col->addWidget(new HeroStatRow(steps));

    if (result.drainToBar) {
        col->addSpacing(8);
        col->addWidget(banner(kOrange,
                              QStringLiteral("Drain to ") + noDecimals(*result.drainToBar) +
                                  QStringLiteral(" bar first — current contents have more of one gas than "
                                                 "the target needs."),
                              QStringLiteral("blend-banner-drain"), primary));
    }
    // Both values are needed for the sentence, so it is left out when the plan lacks either.
    if (result.settledPressureBar && result.settledTempK) {
        col->addSpacing(8);
        col->addWidget(banner(kInfoBlue,
                              QStringLiteral("Hot fill to ") + noDecimals(result.finalPressureBar) +
                                  QStringLiteral(" bar — settles to ") + noDecimals(*result.settledPressureBar) +
                                  QStringLiteral(" bar at ") + noDecimals(*result.settledTempK - 273.15) +
                                  QStringLiteral(" °C."),
                              QStringLiteral("blend-banner-hot-fill"), primary));
    }
    // The steps name the target, but a top-off gas without the nitrogen the
    // target needs ends the fill on another mix: say which.
    if (std::llround(result.finalO2Percent) != m_blend.targetO2() ||
        std::llround(result.finalHePercent) != m_blend.targetHe()) {
        // The mixes were compared as whole percent: with 18 % O2 wanted, an end at 17.6 % counts
        // as reached and one at 17.4 % brings this notice.
        col->addSpacing(8);
        col->addWidget(banner(kOrange,
                              QStringLiteral("This fill ends at ") +
                                  mixName(result.finalO2Percent, result.finalHePercent) + QStringLiteral(", not ") +
                                  mixName(m_blend.targetO2(), m_blend.targetHe()) +
                                  QStringLiteral(" — the top-off gas cannot make up the rest."),
                              QStringLiteral("blend-banner-final-mix"), primary));
    }

    col->addSpacing(12);
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("blend-footer"));
    footer->setAttribute(Qt::WA_StyledBackground, true);
    footer->setStyleSheet(
        QStringLiteral("QWidget#blend-footer { border-top: 1px solid %1; }").arg(toQColor(palette.border).name()));
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(0, 9, 0, 0);
    QStringList parts;
    const auto& cost = result.cost;
    // A gas of which nothing is added is not listed, so a plain air top-off shows a single entry.
    if (cost.heLitres > 0)
        parts << QStringLiteral("He ") + noDecimals(cost.heLitres) + QStringLiteral(" L");
    if (cost.o2Litres > 0)
        parts << QStringLiteral("O₂ ") + noDecimals(cost.o2Litres) + QStringLiteral(" L");
    if (cost.topoffLitres > 0)
        parts << mixName(m_blend.topoffO2(), m_blend.topoffHe()) + QStringLiteral(" ") + noDecimals(cost.topoffLitres) +
                QStringLiteral(" L");
    auto* litres = styledLabel(parts.join(QStringLiteral(" · ")), textStyle(secondary, 12, 400, kNumberFont));
    litres->setObjectName(QStringLiteral("blend-litres"));
    litres->setWordWrap(true);
    footerRow->addWidget(litres, 1, Qt::AlignTop);
    const double total = cost.o2Cost + cost.heCost + cost.topoffFee;
    // With no prices set, or a fill that costs nothing, there is no button at all.
    if (total > 0) {
        // The prices carry no currency: the word says what the figure is.
        auto* button = new QPushButton(QStringLiteral("Cost ") + QString::number(total, 'f', 2));
        button->setObjectName(QStringLiteral("blend-cost"));
        button->setFlat(true);
        button->setMinimumSize(44, 44);
        button->setCursor(Qt::PointingHandCursor);
        // The button is 44 px high for easy pressing. The 26 px of padding below push its text
        // into the top 18 px, level with the first line of the litres beside it.
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: %1;"
                                             " font-size: 12px; font-weight: 600; font-family: '%2';"
                                             " text-align: right; padding: 0 0 26px 8px; }")
                                  .arg(primary.name(), kNumberFont));
        QObject::connect(button, &QPushButton::clicked, this, [this] { showCost(); });
        footerRow->addWidget(button, 0, Qt::AlignTop | Qt::AlignRight);
    }
    col->addWidget(footer);
    place();
}

// Makes both rows of chips again when one of the four mix numbers differs from those last shown. A
// click on a chip leads back here through the notifier while that chip is still sending its
// signal.
void BlendScreen::rebuildChips()
{
    // Chips only change with the target or the top-off gas; a keystroke in
    // any other field leaves them alone.
    const std::array<int, 4> shown{m_blend.targetO2(), m_blend.targetHe(), m_blend.topoffO2(), m_blend.topoffHe()};
    if (m_chipsShown == shown)
        return;
    m_chipsShown = shown;
    const ThemePalette palette = PaletteContext::palette(this);
    // Prefers the entry of the standard list, and makes a mix from the two percentages when the
    // list has none.
    const auto standard = [](int o2, int he) {
        for (const auto& m : analysis::kStandardMixes)
            if (m.o2 == o2 && m.he == he)
                return m;
        return model::DesiredMix{o2, he};
    };
    std::vector<QWidget*> targets;
    for (const auto& [o2, he] :
         std::initializer_list<std::pair<int, int>>{{21, 35}, {18, 45}, {15, 55}, {32, 0}, {50, 0}}) {
        const auto mix = standard(o2, he);
        const bool selected = m_blend.targetO2() == mix.o2 && m_blend.targetHe() == mix.he;
        auto* chip = mixChip(mixName(mix.o2, mix.he), selected,
                             QStringLiteral("blend-target-chip-%1-%2").arg(mix.o2).arg(mix.he), palette);
        // The order matters: the focus goes first, then the messages, so that the fields are free
        // to take the new mix.
        QObject::connect(chip, &QPushButton::clicked, this, [this, mix] {
            dropFocus();
            // The chip sets the whole mix: what was typed into the mix
            // fields gives way to it.
            for (BlendNumberField* f : m_targetMixFields)
                f->forget();
            invokeGuarded("Blend target chip", [this, mix] { m_blend.setTargetMix(mix.o2, mix.he); });
            // Needed when the chip names the mix already held: the setter then returns without a
            // signal, and a refused text would stay in the field although its message is gone.
            m_syncFields();
        });
        targets.push_back(chip);
    }
    // Done before setItems(), while the new chips still have no parent; afterwards this search
    // would find and remove them too. Deletion waits for the event loop, because the chip being
    // clicked may be among the old ones.
    for (QWidget* old : m_targetChips->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    m_targetChips->setItems(targets);

    std::vector<model::DesiredMix> topoffs;
    for (const auto& [o2, he] : std::initializer_list<std::pair<int, int>>{{21, 0}, {32, 0}, {50, 0}})
        topoffs.push_back(standard(o2, he));
    const model::DesiredMix own{m_blend.topoffO2(), m_blend.topoffHe()};
    // A top-off gas outside the fixed three gets a chip of its own: with 25/0 held the row shows
    // 21/0, 32/0, 50/0, 25/0 and then "Other…".
    if (std::find(topoffs.begin(), topoffs.end(), own) == topoffs.end())
        topoffs.push_back(own);
    std::vector<QWidget*> chips;
    for (const auto& mix : topoffs) {
        const bool selected = own == mix;
        auto* chip = mixChip(mixName(mix.o2, mix.he), selected,
                             QStringLiteral("blend-topoff-chip-%1-%2").arg(mix.o2).arg(mix.he), palette);
        // There is no text field for the top-off gas, so no message has to be cleared as for a
        // target chip.
        QObject::connect(chip, &QPushButton::clicked, this, [this, mix] {
            dropFocus();
            invokeGuarded("Blend top-off chip", [this, mix] { m_blend.setTopoff(mix.o2, mix.he); });
        });
        chips.push_back(chip);
    }
    // Never drawn as selected: a mix picked through it appears as a chip of its own after the
    // rebuild.
    auto* other = mixChip(QStringLiteral("Other…"), false, QStringLiteral("blend-topoff-other"), palette);
    QObject::connect(other, &QPushButton::clicked, this, [this] { pickOtherTopoff(); });
    chips.push_back(other);
    for (QWidget* old : m_topoffChips->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        old->hide();
        old->deleteLater();
    }
    m_topoffChips->setItems(chips);
}

void BlendScreen::pickOtherTopoff()
{
    dropFocus();
    // The dialog is awaited, and the screen may be destroyed meanwhile; the guarded pointer then
    // reads as null.
    QPointer<BlendScreen> self(this);
    // The coroutine takes the pointer as a parameter and captures nothing. Parameters are copied
    // into the coroutine's frame, whereas captures would die with the lambda at the end of this
    // statement, before the dialog is answered. Nobody awaits the task, so errors are caught
    // inside it.
    [](QPointer<BlendScreen> screen) -> QCoro::Task<> {
        try {
            const auto mix = co_await showOtherMixDialog(screen);
            // Both are tested after the wait: no mix means nothing was chosen, and no screen means
            // there is no notifier to reach through it.
            if (mix && screen)
                screen->m_blend.setTopoff(mix->o2, mix->he);
        } catch (const std::exception& e) {
            util::debugLog(std::string("Blend top-off mix failed: ") + e.what());
        }
    }(self);
}

void BlendScreen::showCost()
{
    // Read at the moment of the click. The figures are turned into text below, so the open dialog
    // does not change with later plans.
    const auto& cost = m_blend.result().cost;
    const double total = cost.o2Cost + cost.heCost + cost.topoffFee;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("blend-cost-dialog"));
    dialog->setWindowTitle(QStringLiteral("Cost"));
    // The dialog has no other owner than its parent screen; without this, closed dialogs would
    // pile up until the screen goes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    auto* title = new QLabel(QStringLiteral("Cost"), dialog);
    title->setStyleSheet(textStyle(toQColor(PaletteContext::palette(this).textPrimary), 18, 600));
    layout->addWidget(title);
    auto* text =
        new QLabel(QString::number(total, 'f', 2) + QStringLiteral(" (He ") + QString::number(cost.heCost, 'f', 2) +
                       QStringLiteral(" · O₂ ") + QString::number(cost.o2Cost, 'f', 2) + QStringLiteral(" · air ") +
                       QString::number(cost.topoffFee, 'f', 2) + QStringLiteral(")"),
                   dialog);
    text->setObjectName(QStringLiteral("blend-cost-text"));
    layout->addWidget(text);
    auto* ok = new AccentButton(QStringLiteral("OK"), [dialog] { dialog->accept(); });
    ok->setObjectName(QStringLiteral("blend-cost-ok"));
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    // open() returns at once and leaves the dialog modal to its window; control goes back to the
    // event loop while it is shown.
    dialog->open();
}

// Taking the focus away comes before the synchronising, because showValue() skips a field that has
// it. A field with a message keeps its text even so; callers that want it replaced also call
// forget().
void BlendScreen::dropFocus()
{
    // Only a field lets go: a button the keyboard pressed (Fill options, a
    // chip) keeps the focus, or the next Tab would start over.
    if (QWidget* focused = QApplication::focusWidget();
        focused && isAncestorOf(focused) && qobject_cast<QLineEdit*>(focused))
        focused->clearFocus();
    // A field that lost the focus shows the held value again.
    m_syncFields();
}

void BlendScreen::mousePressEvent(QMouseEvent* event)
{
    // Reached by presses that no child accepted, such as those beside the page's content.
    dropFocus();
    QWidget::mousePressEvent(event);
}

// Runs when the banner is made and again on each resize of the band, since no layout moves it. A
// null pointer means that no field is refused.
void BlendScreen::placeCorrectBanner()
{
    if (!m_correctBanner)
        return;
    // The layout's own margins are taken off, so the message starts where the headline would: in a
    // band 500 px wide it gets 500 - 32 = 468 px.
    const QRect inside = m_band->contentsRect().marginsRemoved(m_bandLayout->contentsMargins());
    // The text wraps, so its height follows from the width; it is cut to the room there is and
    // never reaches beyond the band.
    m_correctBanner->setGeometry(inside.left(), inside.top(), inside.width(),
                                 std::min(inside.height(), m_correctBanner->heightForWidth(inside.width())));
    m_correctBanner->raise();
}

// Watches the band and the page's content without consuming anything: the answer is the base
// class's, so presses and resizes are still handled by their widgets.
bool BlendScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The height is noted only while the plan has no error. During an error the band is held at
    // the noted height, and recording it then would let a taller message raise the mark.
    if (watched == m_band && event->type() == QEvent::Resize) {
        // The room a message keeps is that of the fill the diver last saw.
        if (m_bandShowsFill)
            m_fillHeight = m_band->height();
        placeCorrectBanner();
    }
    if (event->type() == QEvent::Resize && watched->objectName() == QLatin1String("blend-content")) {
        if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("blend-scroll"))) {
            // The band stands outside the scroll area and has to leave the bar's width free
            // itself: a scroll area of 600 px with a viewport of 586 px gives a right margin of 14
            // px.
            const int bar = std::max(scroll->width() - scroll->viewport()->width(), 0);
            m_band->parentWidget()->layout()->setContentsMargins(0, 0, bar, 0);
        }
    }
    // Presses on a number field do not come here, as the field accepts them itself; those on free
    // space take the focus from the text being edited.
    if (event->type() == QEvent::MouseButtonPress)
        dropFocus();
    return QWidget::eventFilter(watched, event);
}

} // namespace kb::ui
