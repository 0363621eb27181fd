/*
 * Builds small widgets, each created under the given parent, which then owns and deletes it, and
 * adds a number formatter and a guard that turns exceptions into log lines.
 */
#include "ui/dive_detail/dive_section_widgets.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "ui/components/busy_spinner.h"
#include "ui/components/painted_label.h"
#include "ui/theme/app_theme.h"
#include "util/debug_log.h"
#include "util/number_text.h"

namespace kb::ui {

PaintedLabel* makeSmallTitle(const QString& text, QWidget* parent)
{
    return new PaintedLabel(text, textFont(16, 600), &ThemePalette::textPrimary, parent);
}

QWidget* makeLoadingPlaceholder(int padding, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("section-loading"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(new BusySpinner(box), 0, Qt::AlignCenter);
    return box;
}

QToolButton* makeCloseButton(const QString& toolTip, int size, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(QStringLiteral("×"));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    // The button is 8 px larger than its sign each way: size 20 gives a 28 px square.
    button->setFixedSize(size + 8, size + 8);
    button->setCursor(Qt::PointingHandCursor);
    // The colour is read from the parent's palette once, at creation.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; "
                                         "font-size: %2px; }")
                              .arg(toQColor(PaletteContext::palette(parent).textSecondary).name())
                              .arg(size));
    return button;
}

QString formatWholeOrOneDecimal(std::optional<double> value)
{
    if (!value)
        return {};
    // The exact value decides: 18.0 gives "18", while 17.98 is not whole and keeps a decimal.
    // Infinity equals its own truncation, so it has to be ruled out separately.
    if (std::isfinite(*value) && std::trunc(*value) == *value)
        return QString::fromStdString(util::fixedDecimals(*value, 0));
    return QString::fromStdString(util::fixedDecimals(*value, 1));
}

// Runs the step at once and returns false if it threw, so the caller can carry on; work done
// before the exception is not undone.
bool runLogged(const char* step, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (const std::exception& e) {
        util::debugLog(std::string(step) + " failed: " + e.what());
    } catch (...) {
        util::debugLog(std::string(step) + " failed: unknown error");
    }
    return false;
}

} // namespace kb::ui
