/*
 * Stacks two centred labels in a frame and colours the whole from one style sheet built out of the
 * given colour and the palette's muted text colour. The constructor sets up labels and fonts, then
 * applies the sheet; later palette or parent changes rebuild it, so the badge follows the theme
 * without its owner's help.
 */
#include "ui/dive_detail/mode_badge.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme/app_theme.h"

namespace kb::ui {

ModeBadge::ModeBadge(const QString& modeLabel, const QString& modelName, const QColor& colour, QWidget* parent)
    : QFrame(parent)
    , m_colour(colour)
{
    // The three object names are the selectors in the sheet of restyle(); rename one here and its
    // rule there stops matching.
    setObjectName(QStringLiteral("mode-badge"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 5, 12, 5);
    column->setSpacing(2);
    m_mode = new QLabel(modeLabel, this);
    m_mode->setObjectName(QStringLiteral("mode-badge-mode"));
    QFont modeFont(QString::fromLatin1(kNumberFontFamily));
    modeFont.setPointSizeF(17);
    modeFont.setBold(true);
    // Letter spacing is set only here, while family, size and weight are repeated in the sheet and
    // must be changed in both places.
    modeFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    m_mode->setFont(modeFont);
    m_model = new QLabel(modelName, this);
    m_model->setObjectName(QStringLiteral("mode-badge-model"));
    QFont modelFont(QString::fromLatin1(kNumberFontFamily));
    modelFont.setPointSizeF(10);
    modelFont.setWeight(QFont::Medium);
    m_model->setFont(modelFont);
    column->addWidget(m_mode, 0, Qt::AlignHCenter);
    column->addWidget(m_model, 0, Qt::AlignHCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    restyle();
}

QString ModeBadge::modeLabel() const { return m_mode->text(); }
QString ModeBadge::modelName() const { return m_model->text(); }

void ModeBadge::changeEvent(QEvent* event)
{
    QFrame::changeEvent(event);
    // The muted colour is looked up for this widget, so a new parent is treated like a new
    // palette.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        restyle();
}

void ModeBadge::restyle()
{
    // Both tints replace the colour's own alpha: 10% for the fill, 45% for the outline.
    QColor fill = m_colour;
    fill.setAlphaF(0.10);
    QColor edge = m_colour;
    edge.setAlphaF(0.45);
    const QColor muted = toQColor(PaletteContext::palette(this).textMuted);
    auto rgba = [](const QColor& c) {
        return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
    };
    const QString sheet = (QStringLiteral("QFrame#mode-badge { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                 "QLabel#mode-badge-mode { color: %3; background: transparent; border: none;"
                                 " font-family: JetBrainsMono; font-size: 17pt; font-weight: bold; }"
                                 "QLabel#mode-badge-model { color: %4; background: transparent; border: none;"
                                 " font-family: JetBrainsMono; font-size: 10pt; font-weight: 500; }")
                      .arg(rgba(fill), rgba(edge), m_colour.name(), muted.name()));
    // Setting a style sheet changes the palette, which calls this again.
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}

} // namespace kb::ui
