/*
 * Holds the helpers that components share for colours, fonts, callbacks, focus and message labels.
 * Fonts are given in logical pixels and converted to points here, and colours are resolved against
 * a palette on every call, with nothing cached. The two room-keeping functions are called once on
 * a label to reserve its height; showInKeptRoom() then changes its text without moving what lies
 * below.
 */
#include "ui/components/component_style.h"

#include <QLabel>
#include <QWidget>
#include <QtDebug>

#include <algorithm>
#include <exception>

#include "ui/theme/app_theme.h"

namespace kb::ui {

QColor ColorRef::resolve(const ThemePalette& palette) const
{
    // The fixed colour must be tested first: a ColorRef made from one has a null token, which must
    // not be dereferenced.
    if (m_fixed)
        return *m_fixed;
    return toQColor(palette.*m_token);
}

QColor ColorRef::resolve(const QWidget* widget) const
{
    if (m_fixed)
        return *m_fixed;
    return resolve(PaletteContext::palette(widget));
}

QFont textFont(double pixelSize, int weight, double letterSpacing)
{
    QFont f(QString::fromLatin1(kTextFontFamily));
    // The floating-point setter keeps fractions: 14 px is 10.5 pt.
    f.setPointSizeF(pixelSize * kPointsPerPixel);
    f.setWeight(static_cast<QFont::Weight>(weight));
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QFont numberFont(double pixelSize, int weight)
{
    QFont f(QString::fromLatin1(kNumberFontFamily));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPointSizeF(pixelSize * kPointsPerPixel);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

void invokeGuarded(const char* step, const std::function<void()>& callback)
{
    // Calling an empty std::function throws, which would be logged below as a failure; no callback
    // simply means nothing to do.
    if (!callback)
        return;
    try {
        callback();
    } catch (const std::exception& e) {
        qWarning().noquote() << step << "failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << step << "failed: unknown error";
    }
}

bool isKeyboardFocus(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

QColor fadedColour(QColor colour, double opacity)
{
    // Scales rather than replaces: a colour at alpha 0.5 faded by 0.38 ends at 0.19. The parameter
    // is a copy, so the caller's colour is unchanged.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

void keepRoomWhileHidden(QWidget* line)
{
    QSizePolicy policy = line->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    line->setSizePolicy(policy);
    // An empty label asks for no height at all; its style sheet may set the
    // font the line will be written in.
    line->ensurePolished();
    // A larger minimum set earlier is kept, and a second call does not add to it.
    line->setMinimumHeight(std::max(line->minimumHeight(), line->fontMetrics().height()));
}

void keepRoomForLines(QLabel* label, int lines)
{
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    // Only the vertical part is replaced; left, centre or right stays as the caller set it.
    label->setAlignment((label->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
    // The style sheet may set the font the text will be written in.
    label->ensurePolished();
    const QMargins m = label->contentsMargins();
    // Two lines at a spacing of 17 with no margins give 34. The height is worked out once, so a
    // later font change needs another call.
    label->setFixedHeight(lines * label->fontMetrics().lineSpacing() + m.top() + m.bottom());
}

void showInKeptRoom(QLabel* label, const QString& text)
{
    label->setText(text);
    label->setToolTip(text);
    label->setVisible(!text.isEmpty());
}

bool isThemeChange(QEvent::Type type)
{
    return type == QEvent::PaletteChange || type == QEvent::StyleChange || type == QEvent::ApplicationPaletteChange;
}

} // namespace kb::ui
