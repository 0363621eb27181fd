/*
 * Draws the framed inputs of a gas-analysis form and the coloured line that grades a measured mix.
 * The frame learns of focus from the application's focusChanged signal, because the focus lies in
 * a widget inside it; a change of focus or error asks for a repaint, and painting derives the
 * border colour from both flags. A line edit meant for such a frame is stripped of its own look
 * and given a hint label that follows its size and text. The grade line is built empty, then
 * filled by the setter that later updates use too.
 */
#include "ui/gas/analysis_field_box.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/components/painted_label.h"
#include "ui/gas/gas_status_colors.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

// ---- AnalysisFieldBox

AnalysisFieldBox::AnalysisFieldBox(const QString& label, QWidget* child, QWidget* focusTarget, bool error,
                                   QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_focusTarget(focusTarget)
    , m_error(error)
{
    // The box only listens for focus; the input inside takes it.
    setFocusPolicy(Qt::NoFocus);
    // The frame takes the accent while the field in it has the focus: that
    // is the field's focus mark.
    setOwnFocusFrame(*this);
    setMinimumHeight(kMinHeight);
    setAttribute(Qt::WA_Hover, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 2, 10, 1);
    layout->setSpacing(0);
    // This stretch and the equal one after the input keep label and input together in the middle
    // when the box is taller than they need.
    layout->addStretch(1);
    // One line, cut with an ellipsis when the box is narrow.
    m_label = new PaintedLabel(label, textFont(11, 500), ColorRef(&ThemePalette::textMuted), this);
    m_label->setObjectName(QStringLiteral("analysis-field-label"));
    // With an ignored horizontal hint the label's text never widens the box; the label takes the
    // width it is given and cuts its text to it.
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(m_label);
    if (child) {
        child->setParent(this);
        layout->addWidget(child);
    }
    layout->addStretch(1);
    // A click on the label must reach the box, not stop at the label.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The handle is kept because the destructor has to end this connection itself, earlier than Qt
    // would.
    m_focusWatch = QObject::connect(qApp, &QApplication::focusChanged, this,
                                    [this](QWidget*, QWidget* now) { followFocus(now); });
    // The signal reports later changes only, so a child that already has the focus is picked up
    // here.
    followFocus(QApplication::focusWidget());
}

AnalysisFieldBox::~AnalysisFieldBox()
{
    // The focus held by the field inside moves as that field is destroyed,
    // after this destructor: the watch would then run on a bare widget.
    disconnect(m_focusWatch);
}

// A null widget, as when no widget of the application has the focus, counts as outside. A move of
// the focus between two widgets inside the box leaves the flag as it is and costs no repaint.
void AnalysisFieldBox::followFocus(QWidget* now)
{
    const bool inside = now != nullptr && (now == this || isAncestorOf(now));
    if (inside == m_focused)
        return;
    m_focused = inside;
    update();
}

void AnalysisFieldBox::setError(bool error)
{
    if (error == m_error)
        return;
    m_error = error;
    update();
}

// The error is tested first, so a refused field stays red even while it has the focus.
QColor AnalysisFieldBox::borderColor() const
{
    if (m_error)
        return QColor::fromRgba(gas_colors::kRed);
    const ThemePalette palette = PaletteContext::palette(this);
    return toQColor(m_focused ? palette.accentPrimary : palette.border);
}

void AnalysisFieldBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    painter.setPen(QPen(borderColor(), 1));
    painter.setBrush(toQColor(palette.surfaceCard));
    // A pen 1 px wide is centred on its path. Moving the path in by half a pixel puts the line
    // fully on the outermost pixels: a box 100 px wide is traced from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

void AnalysisFieldBox::mousePressEvent(QMouseEvent* event)
{
    // The target is a guarded pointer and reads as null once its widget is destroyed. With no
    // usable target the press is still accepted below, so it does not travel on to the parent.
    if (m_focusTarget && m_focusTarget->isEnabled()) {
        m_focusTarget->setFocus(Qt::MouseFocusReason);
        // The caret goes behind the last character with nothing selected, so typing appends
        // instead of replacing the text.
        if (auto* line = qobject_cast<QLineEdit*>(m_focusTarget.data()))
            line->end(false);
    }
    event->accept();
}

// ---- analysisBareDecoration

namespace {

/// The hint of a bare field, drawn in the muted colour over the empty field.
/// (The window's style sheet gives every input's placeholder its own text
/// colour at half strength, which no palette of the field can override.)
class BareHint : public QLabel {
public:
    // The field becomes the label's parent, so the hint lies in the field's own coordinates and is
    // destroyed together with it.
    BareHint(const QString& hint, QLineEdit* field)
        : QLabel(hint, field)
        , m_field(field)
    {
        setObjectName(QStringLiteral("analysis-field-hint"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        setStyleSheet(QStringLiteral("color: %1; background: transparent; font-size: 14px; padding: 0px;")
                          .arg(toQColor(PaletteContext::palette(field).textMuted).name()));
        field->installEventFilter(this);
        // textChanged also fires for texts set by the program, so a prefilled field loses its hint
        // as well as a typed one.
        QObject::connect(field, &QLineEdit::textChanged, this, [this] { follow(); });
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_field && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
            follow();
        // The event is only observed: the base class's answer is passed on and the field still
        // handles its own resize and show.
        return QLabel::eventFilter(watched, event);
    }

private:
    void follow()
    {
        setGeometry(m_field->rect());
        setVisible(m_field->text().isEmpty());
    }

    QLineEdit* m_field;
};

} // namespace

// Meant to be called once per field, since each call with a hint adds a label. The text colour is
// read from the palette at the time of the call. A null field is ignored.
void analysisBareDecoration(QLineEdit* field, const QString& hint)
{
    if (!field)
        return;
    const ThemePalette palette = PaletteContext::palette(field);
    field->setFrame(false);
    field->setTextMargins(0, 0, 0, 0);
    field->setContentsMargins(0, 0, 0, 0);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0px;"
                                        " margin: 0px; color: %1; font-size: 14px; }")
                             .arg(toQColor(palette.textPrimary).name()));
    if (!hint.isEmpty()) {
        // The hint is a separate label and not the field's own placeholder, so assistive tools get
        // it from the field's description.
        field->setAccessibleDescription(hint);
        new BareHint(hint, field);
    }
}

// ---- AnalysisVerdict

AnalysisVerdict::AnalysisVerdict(const analysis::MixMatch& grade, const model::DesiredMix& wanted,
                                 std::optional<analysis::MixPickSource> source, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("analysis-verdict-row"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("analysis-verdict"));
    m_text->setWordWrap(true);
    m_text->setFont(textFont(12, 500));
    // The dot sits in the middle of the text's first line.
    auto* dotColumn = new QVBoxLayout;
    // Measured after the font is set above, as the dot's offset depends on it.
    const int lineHeight = QFontMetrics(m_text->font()).height();
    dotColumn->setContentsMargins(0, std::max(0, (lineHeight - 7) / 2), 0, 0);
    m_dot = new QWidget(this);
    m_dot->setObjectName(QStringLiteral("analysis-verdict-dot"));
    m_dot->setFixedSize(7, 7);
    dotColumn->addWidget(m_dot);
    dotColumn->addStretch(1);
    layout->addLayout(dotColumn);
    layout->addWidget(m_text, 1);
    setVerdict(grade, wanted, source);
}

// A source that is not set matches neither comparison, so a mix chosen by hand gets the plain
// grade text.
QString AnalysisVerdict::verdictText(const analysis::MixMatch& grade, const model::DesiredMix& wanted,
                                     std::optional<analysis::MixPickSource> source)
{
    QString text = QString::fromStdString(analysis::mixMatchText(grade, wanted.name()));
    if (source == analysis::MixPickSource::standard)
        text += QStringLiteral(", the nearest standard mix");
    else if (source == analysis::MixPickSource::blendTarget)
        text += QStringLiteral(", the Blend target");
    return text;
}

void AnalysisVerdict::setVerdict(const analysis::MixMatch& grade, const model::DesiredMix& wanted,
                                 std::optional<analysis::MixPickSource> source)
{
    // Dot and text take their colour from this one value, which color() also reports.
    m_color = gas_colors::gradeColor(grade.level);
    m_text->setText(verdictText(grade, wanted, source));
    m_text->setStyleSheet(
        QStringLiteral("color: %1; background: transparent; font-size: 12px; font-weight: 500;").arg(m_color.name()));
    m_dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(m_color.name()));
}

QString AnalysisVerdict::text() const { return m_text->text(); }

} // namespace kb::ui
