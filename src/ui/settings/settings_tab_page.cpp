/*
 * Provides the scrolling page that the settings tabs fill, plus helpers that make rows with a
 * switch or another control. Blocks stack in one centred column of limited width, and finish()
 * closes it. A switch and its row share one click path, so either one triggers the same callback.
 */
#include "ui/settings/settings_tab_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/components/component_style.h"
#include "ui/components/setting_row.h"
#include "ui/settings/settings_switch.h"

namespace kb::ui {
namespace {

/// The column's widget: clicks that reach it were taken by no control. It
/// paints the page background itself, so the page looks the same whatever
/// palette the scroll area's viewport would fall back to.
class PageContent : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), ColorRef(&ThemePalette::surfaceBg).resolve(this));
    }
    void changeEvent(QEvent* event) override
    {
        QWidget::changeEvent(event);
        if (isThemeChange(event->type()))
            update();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        // Clicking empty space ends editing in a text field. The ancestor test leaves focus
        // outside this page alone.
        if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
            focused->clearFocus();
        QWidget::mousePressEvent(event);
    }
};

} // namespace

SettingsTabPage::SettingsTabPage(const QString& objectName, QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(objectName);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);

    m_content = new PageContent;
    m_content->setObjectName(objectName + QStringLiteral("-content"));
    m_content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(m_content);
    outer->setContentsMargins(16, 8, 16, 24);
    auto* columnHost = new QWidget(m_content);
    columnHost->setMaximumWidth(kMaxColumnWidth);
    m_column = new QVBoxLayout(columnHost);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    // The column takes the width up to its maximum; beyond that, the two equal stretches share the
    // rest and centre it.
    outer->addStretch(0);
    outer->addWidget(columnHost, 1);
    outer->addStretch(0);
    // Set after the layout is in place, as QScrollArea requires; the scroll area then owns the
    // content.
    setWidget(m_content);
}

void SettingsTabPage::addBlock(QWidget* block) { m_column->addWidget(block); }

// Call once, after the last addBlock(): the stretch pushes the blocks to the top, and a later
// block would land below it.
void SettingsTabPage::finish() { m_column->addStretch(1); }

SettingRow* switchRow(const QString& title, const std::optional<QString>& subtitle, const QString& key, bool on,
                      std::function<void(bool)> onToggle, SettingsSwitch** created)
{
    auto* toggle = new SettingsSwitch(on);
    toggle->setObjectName(key);
    toggle->setAccessibleName(title);
    // Listens to clicked rather than toggled, so setChecked() from code does not call onToggle.
    QObject::connect(toggle, &QAbstractButton::clicked, toggle,
                     [onToggle](bool checked) { invokeGuarded("settings switch", [&] { onToggle(checked); }); });
    SettingRowOptions options;
    options.subtitle = subtitle;
    options.trailing = toggle;
    // click() flips the switch and emits clicked as a real click would, and does nothing while the
    // switch is disabled.
    options.onTap = [toggle] { toggle->click(); };
    // Gives the caller a way to reach the switch later; the pointer carries no ownership.
    if (created)
        *created = toggle;
    return new SettingRow(title, std::move(options));
}

SettingRow* controlRow(const QString& title, const std::optional<QString>& subtitle, QWidget* control)
{
    SettingRowOptions options;
    options.subtitle = subtitle;
    options.trailing = control;
    return new SettingRow(title, std::move(options));
}

} // namespace kb::ui
