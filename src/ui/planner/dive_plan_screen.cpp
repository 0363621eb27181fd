/*
 * Shows the plan held by DivePlanNotifier on two tabs and passes edits back to it. An editor calls
 * the holder through a callback, the holder re-plans and emits changed(), and onHolderChanged()
 * refreshes the app bar and the visible tab while the other one is marked stale. Text a field
 * refused stays out of the holder, so the editors are asked separately whether they hold such an
 * error; while they do, the affected figures are hidden and saving is blocked. Saving, opening and
 * starting a plan go through the holder as well, with failures shown in a message bar.
 */
#include "ui/planner/dive_plan_screen.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>

#include "analysis/planner/plan_run_inputs.h"
#include "analysis/planner/stop_ladder.h"
#include "platform/settings/settings_notifier.h"
#include "ui/charts/dive_profile_chart.h"
#include "ui/components/page_key.h"
#include "ui/components/app_icons.h"
#include "ui/components/choice_dialog.h"
#include "ui/components/component_style.h"
#include "ui/components/number_check.h"
#include "ui/components/painted_label.h"
#include "ui/components/theme_follower.h"
#include "ui/planner/bailout_section.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/plan_bailout_bottles_editor.h"
#include "ui/planner/plan_fields.h"
#include "ui/planner/plan_gases_editor.h"
#include "ui/planner/plan_output_section.h"
#include "ui/planner/plan_segments_editor.h"
#include "ui/planner/plan_settings_panel.h"
#include "ui/planner/saved_plans_sheet.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/focus_in_sight.h"
#include "ui/components/saved_over_notice.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {

namespace {

// Colours are 0xAARRGGBB as QColor::fromRgba() reads them; the leading FF makes them opaque.
constexpr std::uint32_t kSettingsColour = 0xFF60A5FA;
constexpr std::uint32_t kPipColour = 0xFFF39C12;
constexpr std::uint32_t kProblemColour = 0xFFE74C3C;
// Shown on the Bailout tab when there is no result and no problem to report, which is the case
// while gases or segments are missing.
const QString kBailoutHint = QStringLiteral("Add gases and segments to see the bailout plan.");
/// In place of every figure while a field holds a value the plan did not
/// take: the figures would belong to a plan nobody typed.
const QString kCorrectField = QStringLiteral("Correct the marked field");

/// A card with a 3-pixel left border in its colour and, unless its content
/// brings its own heading, a title.
class SectionCard : public QWidget {
public:
    // The left margin of 15 is the 12 of the other sides plus the 3 pixels of the border. The
    // layout takes the content as a child of the card.
    SectionCard(const QString& objectName, ColorRef colour, const QString& title, QWidget* content)
        : m_colour(colour)
    {
        setObjectName(objectName);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(15, 12, 12, 12);
        layout->setSpacing(8);
        if (!title.isEmpty())
            layout->addWidget(new PaintedLabel(title, textFont(12, 500, 0.6), &ThemePalette::textPrimary, this));
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The palette is looked up at each paint, so a repaint is enough to follow a changed
        // theme.
        const ThemePalette palette = PaletteContext::palette(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(palette.surfaceCard));
        painter.drawRoundedRect(rect(), kCornerRadius, kCornerRadius);
        // Painted over the rounded rectangle, so the border covers the left corners and that edge
        // is square.
        painter.fillRect(QRect(0, 0, 3, height()), m_colour.resolve(palette));
    }

private:
    // Holds either a fixed colour or a member of the palette, and is resolved when painting.
    ColorRef m_colour;
};

/// The unsaved-changes dot: 8 by 8 with a soft glow of its own colour.
class DirtyPip : public QWidget {
public:
    DirtyPip()
    {
        setObjectName(QStringLiteral("plan-dirty-pip"));
        setToolTip(QStringLiteral("Unsaved changes"));
        // Larger than the dot to leave room for the glow: in 14 pixels the 12-pixel glow starts at
        // 1 and the 8-pixel dot at 3, which centres both.
        setFixedSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor glow = QColor::fromRgba(kPipColour);
        glow.setAlphaF(0.25);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(QRectF(1, 1, 12, 12));
        painter.setBrush(QColor::fromRgba(kPipColour));
        painter.drawEllipse(QRectF(3, 3, 8, 8));
    }
};

// Makes the scroll area of one tab. The column widget comes back through `content` and has a
// QVBoxLayout, on which the tab builders rely when they cast its layout.
QScrollArea* scrollingColumn(const QString& objectName, QWidget*& content)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(objectName);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar keeps its room while the page is short ("Correct the marked
    // field" in place of the figures): a bar coming and going would move
    // every field sideways under the diver's pointer.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The page lies on the window's own background, like every tab.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                         "QWidget#%1-content { background: transparent; }")
                              .arg(objectName));
    // Without this the viewport would paint its own background over the window's.
    scroll->viewport()->setAutoFillBackground(false);
    content = new QWidget;
    // Has to match the "#...-content" selector in the style sheet above, which limits the
    // transparency to this one widget and leaves the cards on it alone.
    content->setObjectName(objectName + QStringLiteral("-content"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 24);
    layout->setSpacing(12);
    scroll->setWidget(content);
    // A row added by the keyboard pushes "Add segment" down: the page
    // follows it, and keeps what has the focus clear of a message bar.
    new FocusInSight(*scroll);
    return scroll;
}

QWidget* divider()
{
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    return line;
}

/// The runner gives every planned leg a gas object of its own; the chart
/// marks a switch wherever the object changes, so equal gases must share one.
std::vector<analysis::AscentStop> planLegs(const analysis::PlanResult& result)
{
    // Bottom legs first, then the ascent, so the chart gets one list in the order of the dive.
    std::vector<analysis::AscentStop> legs = result.bottomLegs;
    legs.insert(legs.end(), result.ascentLegs.begin(), result.ascentLegs.end());
    return analysis::shareEqualGases(std::move(legs));
}

// Looks up through the parents because a press can land on a child of a line edit, such as a
// button inside it. A null widget gives false.
bool isTextField(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (qobject_cast<const QLineEdit*>(w))
            return true;
    }
    return false;
}

/// A bar that says what the app bar just did, over that app bar: at the
/// window's foot it hid the rows of the stop ladder a diver reads after a
/// save.
void showOverAppBar(QWidget& page, QWidget& appBar, const QString& text, int timeoutMs)
{
    MessageBar* bar = MessageBar::show(&page, text, timeoutMs);
    QWidget* window = bar ? bar->parentWidget() : nullptr;
    if (!window)
        return;
    constexpr int kSide = 8;
    const QRect over(appBar.mapTo(window, QPoint(0, 0)), appBar.size());
    // QRect::right() is the last pixel inside, hence the -1. An app bar filling an 800-pixel
    // window ends at 799, so the right margin is 800 - 799 - 1 + 8 = 8. If it is 48 high at the
    // top of a 600-pixel window, the bottom margin is 600 - 47 - 1 = 552.
    bar->setFloatingMargins(QMargins(over.left() + kSide, over.top(), window->width() - over.right() - 1 + kSide,
                                     window->height() - over.bottom() - 1));
}

} // namespace

// Finds the deepest segment that takes time. With 30 m for 20 minutes, 45 m for 0 minutes and 21 m
// for 10 minutes the answer is 30, because the untimed segment is skipped. With no timed segment
// it is 0.
double planBailoutDepth(const std::vector<model::DivePlanSegment>& segments)
{
    double depth = 0;
    bool any = false;
    for (const model::DivePlanSegment& s : segments) {
        if (s.durationMinutes <= 0)
            continue;
        // The first timed depth is taken as it is; comparing it with the initial 0 would mix a
        // made-up depth into the maximum.
        depth = any ? std::max(depth, s.depthMeters) : s.depthMeters;
        any = true;
    }
    return depth;
}

// Builds the app bar and both tabs first, connects the signals next and fills everything last,
// since a refresh touches widgets of all three. Holder and settings are kept by reference and must
// outlive the screen.
DivePlanScreen::DivePlanScreen(DivePlanNotifier& holder, const SettingsNotifier& settings, QWidget* parent)
    : QWidget(parent)
    , m_holder(holder)
    , m_settings(settings)
{
    setObjectName(QStringLiteral("dive-plan-screen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildAppBar());

    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("plan-tabs"));
    m_tabs->addTab(QStringLiteral("Plan"));
    m_tabs->addTab(QStringLiteral("Bailout"));
    // The icons are tinted pixmaps, so they have to be made again when the theme's colours change.
    followTheme(m_tabs, QStringLiteral("icons"), [tabs = m_tabs] {
        const QColor iconColour = toQColor(PaletteContext::palette(tabs).textSecondary);
        tabs->setTabIcon(0, QIcon(tintedIcon(AppIcon::barChart, iconColour, 18, tabs->devicePixelRatioF())));
        tabs->setTabIcon(1, QIcon(tintedIcon(AppIcon::error, iconColour, 18, tabs->devicePixelRatioF())));
    });
    m_tabs->setExpanding(true);
    m_tabs->setDrawBase(false);
    layout->addWidget(m_tabs);

    // The pages are added in the same order as the tabs, because setCurrentTab() uses one index
    // for both.
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("plan-pages"));
    m_pages->addWidget(buildPlanTab());
    m_pages->addWidget(buildBailoutTab());
    layout->addWidget(m_pages, 1);
    // Connected after the pages exist: adding the first tab already changes the current index, and
    // the handler needs m_pages.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) { setCurrentTab(tab); });

    connect(&m_holder, &DivePlanNotifier::changed, this, &DivePlanScreen::onHolderChanged);
    // A refused value does not reach the holder and so causes no changed(). These four signals let
    // the figures disappear and return all the same.
    connect(m_settingsPanel, &PlanSettingsPanel::inputErrorChanged, this, &DivePlanScreen::onInputErrorChanged);
    connect(m_gases, &PlanGasesEditor::inputErrorChanged, this, &DivePlanScreen::onInputErrorChanged);
    connect(m_segments, &PlanSegmentsEditor::inputErrorChanged, this, &DivePlanScreen::onInputErrorChanged);
    connect(m_bottles, &PlanBailoutBottlesEditor::inputErrorChanged, this, &DivePlanScreen::onInputErrorChanged);
    // Ctrl+S does what Save does, on either tab, while the planner shows.
    addPageKey(this, QKeySequence::Save, QStringLiteral("plan-save-shortcut"), [this] { saveCurrent(); });
    // Installed on the application because a mouse press is delivered to the child widget under
    // the pointer, not to this screen.
    qApp->installEventFilter(this);
    onHolderChanged();
    // The Save button is drawn in the colours of the theme of the moment.
    onThemeChange(this, QStringLiteral("app-bar"), [this] { refreshAppBar(); });
}

// Pairs with the installation in the constructor, so the application stops calling this screen
// before it is torn down.
DivePlanScreen::~DivePlanScreen() { qApp->removeEventFilter(this); }

// Creates the widgets without their changing parts: the label, icon and style of Save and the
// visibility of the dot are set by refreshAppBar().
QWidget* DivePlanScreen::buildAppBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("plan-app-bar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 6, 8, 6);
    row->setSpacing(6);

    m_pip = new DirtyPip;
    row->addWidget(m_pip);
    // A long name shows its head, elided, not the tail the cursor left.
    m_name = new ElidingLineEdit(bar);
    m_name->setObjectName(QStringLiteral("plan-name"));
    m_name->setPlaceholderText(QStringLiteral("Name this plan\u2026"));
    followTheme(m_name, QStringLiteral("look"), [name = m_name] {
        const ThemePalette palette = PaletteContext::palette(name);
        const QString sheet = QStringLiteral("QLineEdit { background: transparent; border: none; padding: 4px 0px;"
                                             " font-family: 'Inter'; font-size: 12pt; font-weight: 600; color: %1; }")
                                  .arg(toQColor(palette.textPrimary).name());
        // Compared first because setting a style sheet makes Qt restyle the widget even when the
        // text is the same.
        if (name->styleSheet() != sheet)
            name->setStyleSheet(sheet);
        QPalette namePalette = name->palette();
        namePalette.setColor(QPalette::PlaceholderText, toQColor(palette.textMuted));
        name->setPalette(namePalette);
    });
    m_name->setText(QString::fromStdString(m_holder.planName().value_or(std::string())));
    // textEdited comes from typing and not from setText(), so syncNameFromHolder() can write to
    // the field without sending the name back. A space typed after "Wreck" gives the same trimmed
    // name, so nothing is notified and the space stays while the next word is typed.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        util::runLogged("Plan name change", [&] { m_holder.setPlanName(text.toStdString()); });
    });
    row->addWidget(m_name, 1);

    m_save = new QPushButton(bar);
    m_save->setObjectName(QStringLiteral("save-as"));
    m_save->setIconSize(QSize(18, 18));
    m_save->setCursor(Qt::PointingHandCursor);
    connect(m_save, &QPushButton::clicked, this, [this] { saveCurrent(); });
    row->addWidget(m_save);

    m_savedPlans = new QToolButton(bar);
    m_savedPlans->setObjectName(QStringLiteral("saved-plans"));
    m_savedPlans->setToolTip(QStringLiteral("Saved plans"));
    m_savedPlans->setAccessibleName(QStringLiteral("Saved plans"));
    m_savedPlans->setAutoRaise(true);
    m_savedPlans->setIconSize(QSize(22, 22));
    setThemedIcon(m_savedPlans, AppIcon::list, &ThemePalette::textPrimary, 22);
    connect(m_savedPlans, &QToolButton::clicked, this, &DivePlanScreen::openSavedSheet);
    row->addWidget(m_savedPlans);

    m_newPlan = new QToolButton(bar);
    m_newPlan->setObjectName(QStringLiteral("new-plan"));
    m_newPlan->setToolTip(QStringLiteral("New plan"));
    m_newPlan->setAccessibleName(QStringLiteral("New plan"));
    m_newPlan->setAutoRaise(true);
    m_newPlan->setIconSize(QSize(22, 22));
    setThemedIcon(m_newPlan, AppIcon::notes, &ThemePalette::textPrimary, 22);
    connect(m_newPlan, &QToolButton::clicked, this, &DivePlanScreen::startNewPlan);
    row->addWidget(m_newPlan);
    return bar;
}

// The editors do not change their own plan data through these callbacks; they report an edit and
// get the new state back in refreshPlanTab().
QWidget* DivePlanScreen::buildPlanTab()
{
    QWidget* content = nullptr;
    QScrollArea* scroll = scrollingColumn(QStringLiteral("plan-tab"), content);
    m_planScroll = scroll;
    // The cast holds because scrollingColumn() gives the content a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(content->layout());

    m_settingsPanel = new PlanSettingsPanel(
        m_settings, [this](model::DivePlanSettingsPtr o) { m_holder.setOverrides(std::move(o)); },
        [this](model::DivePlanMode mode) { m_holder.setMode(mode); });
    column->addWidget(new SectionCard(QStringLiteral("plan-settings-card"), QColor::fromRgba(kSettingsColour), {},
                                      m_settingsPanel));

    // removeGas() throws RefusedPlanEdit for a gas still in use. The callback does not catch it,
    // so the refusal arrives at the editor that asked.
    m_gases = new PlanGasesEditor({[this](const model::DivePlanGas& g) { m_holder.addGas(g); },
                                   [this](int i) { m_holder.removeGas(i); },
                                   [this](int i, const model::DivePlanGas& g) { m_holder.replaceGas(i, g); }});
    column->addWidget(new SectionCard(QStringLiteral("plan-gases-card"), &ThemePalette::cell2, {}, m_gases));

    m_segments = new PlanSegmentsEditor(
        {[this](const model::DivePlanSegment& s) { m_holder.addSegment(s); },
         [this](int i) { m_holder.removeSegment(i); },
         [this](int i, const model::DivePlanSegment& s) { m_holder.replaceSegment(i, s); }});
    column->addWidget(new SectionCard(QStringLiteral("plan-segments-card"), &ThemePalette::cell1, {}, m_segments));

    auto* output = new QWidget;
    auto* outputColumn = new QVBoxLayout(output);
    outputColumn->setContentsMargins(0, 0, 0, 0);
    outputColumn->setSpacing(8);
    m_planChart = new DiveProfileChart;
    m_planChart->setObjectName(QStringLiteral("plan-chart"));
    outputColumn->addWidget(m_planChart);
    // Kept as a member so that it can be hidden together with the chart; on its own it would draw
    // a line above the figures with nothing over it.
    m_planChartDivider = divider();
    outputColumn->addWidget(m_planChartDivider);
    m_output = new PlanOutputSection;
    outputColumn->addWidget(m_output);
    column->addWidget(new SectionCard(QStringLiteral("plan-output-card"), &ThemePalette::accentPrimary,
                                      QStringLiteral("OUTPUT"), output));
    // Takes the spare height, so the cards stay at the top of a tall window instead of spreading
    // out.
    column->addStretch(1);
    return scroll;
}

// Built like the Plan tab, but its profile card holds a chart, a hint and the figures, of which
// refreshBailoutTab() shows what fits the state of the plan.
QWidget* DivePlanScreen::buildBailoutTab()
{
    QWidget* content = nullptr;
    QScrollArea* scroll = scrollingColumn(QStringLiteral("bailout-tab"), content);
    m_bailoutScroll = scroll;
    auto* column = static_cast<QVBoxLayout*>(content->layout());

    m_bottles = new PlanBailoutBottlesEditor(
        {[this](const model::DivePlanBailoutBottle& b) { m_holder.addBailoutBottle(b); },
         [this](int i) { m_holder.removeBailoutBottle(i); },
         [this](int i, const model::DivePlanBailoutBottle& b) { m_holder.replaceBailoutBottle(i, b); }});
    column->addWidget(
        new SectionCard(QStringLiteral("plan-bottles-card"), QColor::fromRgba(kPipColour), {}, m_bottles));

    auto* profile = new QWidget;
    auto* profileColumn = new QVBoxLayout(profile);
    profileColumn->setContentsMargins(0, 0, 0, 0);
    profileColumn->setSpacing(8);
    m_bailoutChart = new DiveProfileChart;
    m_bailoutChart->setObjectName(QStringLiteral("bailout-chart"));
    profileColumn->addWidget(m_bailoutChart);
    m_bailoutChartDivider = divider();
    profileColumn->addWidget(m_bailoutChartDivider);
    // One label for three texts: the hint for an incomplete plan, the reason it was not computed,
    // and the request to correct a field.
    m_bailoutHint = new PaintedLabel(kBailoutHint, textFont(11), &ThemePalette::textSecondary);
    m_bailoutHint->setObjectName(QStringLiteral("bailout-hint"));
    m_bailoutHint->setMaxLines(0);
    profileColumn->addWidget(m_bailoutHint);
    m_bailout = new BailoutSection;
    profileColumn->addWidget(m_bailout);
    column->addWidget(new SectionCard(QStringLiteral("plan-bailout-card"), &ThemePalette::accentPrimary,
                                      QStringLiteral("BAILOUT PROFILE"), profile));
    column->addStretch(1);
    return scroll;
}

// Read from the tab bar, which is thereby the one record of the current tab; the stacked pages
// follow it.
int DivePlanScreen::currentTab() const { return m_tabs->currentIndex(); }

// Indices other than the two tabs are ignored, including the -1 that QTabBar uses for no tab.
void DivePlanScreen::setCurrentTab(int tab)
{
    if (tab != PlanTab && tab != BailoutTab)
        return;
    // The nested call finds the index already set, switches the page and refreshes it. Back here
    // the page is set to the same index again and the stale flag is already cleared, so the
    // refresh does not run twice.
    if (m_tabs->currentIndex() != tab)
        m_tabs->setCurrentIndex(tab); // comes back here through currentChanged
    m_pages->setCurrentIndex(tab);
    // A tab that was hidden during a change is brought up to date when it is opened.
    if (tab == PlanTab && m_planStale)
        refreshPlanTab();
    if (tab == BailoutTab && m_bailoutStale)
        refreshBailoutTab();
}

// Marks both tabs stale but refreshes just the visible one, so typing in a field does not redraw
// the hidden chart. setCurrentTab() makes up for the other.
void DivePlanScreen::onHolderChanged()
{
    util::runLogged("Plan screen update", [this] {
        syncNameFromHolder();
        refreshAppBar();
        m_planStale = true;
        m_bailoutStale = true;
        if (currentTab() == PlanTab)
            refreshPlanTab();
        else
            refreshBailoutTab();
    });
}

// The plan is the same, but whether its figures may be shown has changed, and that is decided in
// the same refresh.
void DivePlanScreen::onInputErrorChanged() { onHolderChanged(); }

// Leaves out the bottles, which belong to the other tab: a wrong value there hides the bailout
// figures and blocks saving, while the plan's output stays.
bool DivePlanScreen::planInputRefused() const
{
    return m_settingsPanel->hasInputError() || m_gases->hasInputError() || m_segments->hasInputError();
}

// Covers all four editors, which is why saveThen() uses it as its condition for saving too.
bool DivePlanScreen::bailoutInputRefused() const { return planInputRefused() || m_bottles->hasInputError(); }

// Called before another plan takes over. A refused text left from the old plan would otherwise
// keep the figures of the new one hidden.
void DivePlanScreen::dropInputErrors()
{
    m_settingsPanel->dropInputErrors();
    m_gases->dropInputErrors();
    m_segments->dropInputErrors();
    m_bottles->dropInputErrors();
}

void DivePlanScreen::syncNameFromHolder()
{
    // The holder's name is trimmed and may be none, which is shown as an empty field. While a name
    // is typed the texts usually match, and leaving the field alone then keeps the caret in place.
    const QString wanted = QString::fromStdString(m_holder.planName().value_or(std::string()));
    if (m_name->text() != wanted)
        m_name->setText(wanted); // the caret goes after the last character
}

// Two independent facts are shown: the fill and the dot say whether there are changes, the label
// and icon say whether saving would rewrite the linked plan. An unchanged linked plan thus reads
// "Overwrite" on an outlined button.
void DivePlanScreen::refreshAppBar()
{
    const bool dirty = m_holder.isDirty();
    m_pip->setVisible(dirty);
    const bool overwrite = m_holder.nameMatchesSavedPlan();
    m_save->setText(overwrite ? QStringLiteral("Overwrite") : QStringLiteral("Save"));
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor text = toQColor(palette.textPrimary);
    // Something to save: the filled button of the theme, whose text reads on
    // its accent in every theme (the primary text on the dim accent fell
    // under 4.5:1 in four of them).
    const QColor ink = dirty ? toQColor(palette.onAccent) : text;
    m_save->setIcon(QIcon(tintedIcon(overwrite ? AppIcon::replay : AppIcon::download, ink, 18)));
    // Both styles take the same room: the outlined button has 5 and 11 pixels of padding plus a
    // 1-pixel border, the filled one 6 and 12 without a border. The button therefore does not
    // change size when the plan becomes dirty.
    const QString style =
        dirty ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 2px;"
                               " padding: 6px 12px; font-size: 11pt; font-weight: 500; }")
                    .arg(toQColor(palette.accentPrimary).name(), ink.name())
              : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2;"
                               " border-radius: 2px; padding: 5px 11px; font-size: 11pt; font-weight: 500; }")
                    .arg(text.name(), toQColor(palette.border).name());
    if (m_save->styleSheet() != style)
        m_save->setStyleSheet(style);
    m_save->setProperty("dirty", dirty);
}

// The editors are filled before they are asked for errors, and also when the figures stay hidden,
// so they show the holder's current plan in both cases.
void DivePlanScreen::refreshPlanTab()
{
    m_planStale = false;
    const model::DivePlanMode mode = m_holder.mode();
    const std::vector<model::DivePlanGas> gases = m_holder.gases();
    const std::vector<model::DivePlanSegment> segments = m_holder.segments();
    m_settingsPanel->setPlan(m_holder.overrides(), mode);
    m_gases->setPlan(gases, segments);
    m_segments->setPlan(gases, segments, mode);

    if (planInputRefused()) {
        m_planChart->setVisible(false);
        m_planChartDivider->setVisible(false);
        // Passing no result replaces the earlier figures with the message; hiding the chart alone
        // would leave the old numbers standing.
        m_output->setPlan(std::nullopt, mode, kCorrectField);
        return;
    }
    // A reference into the holder, valid until its next re-plan, so nothing below may edit the
    // plan.
    const std::optional<analysis::PlanResult>& result = m_holder.result();
    // A result without legs has nothing to draw, so the chart is left out while the output section
    // still gets that result.
    const bool chart = result && (!result->bottomLegs.empty() || !result->ascentLegs.empty());
    m_planChart->setVisible(chart);
    m_planChartDivider->setVisible(chart);
    if (chart)
        m_planChart->setLegs(planLegs(*result));
    std::optional<QString> problem;
    // Converted separately to keep "no problem" apart from an empty text.
    if (m_holder.planProblem())
        problem = QString::fromStdString(*m_holder.planProblem());
    m_output->setPlan(result, mode, problem);
}

// Ends in one of three states: a marked field to correct, no result with its reason or the hint,
// or chart and figures. Each of them sets the visibility of the widgets anew, because the previous
// refresh may have left another state.
void DivePlanScreen::refreshBailoutTab()
{
    m_bailoutStale = false;
    m_bottles->setPlan(m_holder.gases(), m_holder.bailout());
    if (bailoutInputRefused()) {
        m_bailoutChart->setVisible(false);
        m_bailoutChartDivider->setVisible(false);
        m_bailout->setVisible(false);
        m_bailoutHint->setVisible(true);
        m_bailoutHint->setText(kCorrectField);
        m_bailoutHint->setColor(QColor::fromRgba(kProblemColour));
        fitPage(m_bailoutScroll);
        return;
    }
    const std::optional<analysis::PlanResult>& result = m_holder.result();

    // The bailout is the worst case from the deepest depth: drawn from the
    // end of the last segment there, where the loop fails, so the curve never
    // drops back down from wherever the plan goes next.
    std::vector<analysis::AscentStop> legs;
    std::chrono::seconds before{0};
    if (result) {
        // Limited to the legs there are, so the copied range cannot run past the end. With three
        // bottom legs and bailoutAfterLegs at 2, the first two are drawn and the third, which
        // comes after the bailout point, is not.
        const std::size_t upTo = std::min(result->bailoutAfterLegs, result->bottomLegs.size());
        legs.assign(result->bottomLegs.begin(), result->bottomLegs.begin() + static_cast<std::ptrdiff_t>(upTo));
        // Summed before the bailout stops are appended, so the total is the time up to the
        // bailout: legs of 20 and 5 minutes give 25 minutes.
        for (const analysis::AscentStop& leg : legs)
            before += leg.duration;
        legs.insert(legs.end(), result->bailout.stops.begin(), result->bailout.stops.end());
        // Done on the joined list, so that an equal gas on both sides of the join is not marked as
        // a switch.
        legs = analysis::shareEqualGases(std::move(legs));
    }
    m_bailoutChart->setVisible(!legs.empty());
    m_bailoutChartDivider->setVisible(!legs.empty());
    if (!legs.empty())
        m_bailoutChart->setLegs(legs);

    // Hint and figures exclude each other: with a result the section shows, without one the hint
    // does.
    m_bailoutHint->setVisible(!result);
    m_bailout->setVisible(result.has_value());
    if (!result) {
        // Why the plan was not computed says more than the hint.
        if (const std::optional<std::string>& problem = m_holder.planProblem()) {
            m_bailoutHint->setText(QString::fromStdString(*problem));
            m_bailoutHint->setColor(QColor::fromRgba(kProblemColour));
        } else {
            m_bailoutHint->setText(kBailoutHint);
            m_bailoutHint->setColor(&ThemePalette::textSecondary);
        }
        fitPage(m_bailoutScroll);
        return;
    }
    BailoutSectionInputs inputs;
    inputs.result = result->bailout;
    // Taken from the segments as entered, with untimed ones left out.
    inputs.bailoutDepthM = planBailoutDepth(m_holder.segments());
    // The rates the volumes were computed with, so banner and figures agree
    // even when the settings changed after the last re-plan.
    inputs.bottomSac = result->bailoutSac.bottom;
    inputs.decoSac = result->bailoutSac.deco;
    // The section gets the stops without the legs before them, so the time already spent has to be
    // passed separately.
    inputs.timeBeforeBailout = before;
    m_bailout->setInputs(std::move(inputs));
    fitPage(m_bailoutScroll);
}

// Called at the end of each path through refreshBailoutTab(), since showing or hiding the chart,
// hint or figures changes the height of the page.
void DivePlanScreen::fitPage(QScrollArea* scroll)
{
    // A part that grew while hidden does not always tell the page; lay it
    // out again and let the scroll area fit it.
    relayoutTree(scroll->widget());
    // Posted rather than sent, so the scroll area handles it after the current refresh. The event
    // queue takes ownership of the event, which is why it is allocated with new.
    QCoreApplication::postEvent(scroll, new QEvent(QEvent::LayoutRequest));
}

// Shared by the Save button and the shortcut, with nothing to do after the save.
void DivePlanScreen::saveCurrent() { saveThen({}); }

// Saves and then runs `then`, which may be empty. It runs after a successful save; a refused,
// cancelled or failed one drops it, so opening another plan cannot discard what was not stored.
void DivePlanScreen::saveThen(std::function<void()> then)
{
    // The holder has the plan from before the refused keystrokes, not the
    // one on screen: saving it would store a plan nobody sees.
    if (bailoutInputRefused()) {
        MessageBar::show(this, refusedSaveText());
        return;
    }
    // A plan without a name takes the way through the dialog, which carries `then` along and runs
    // it later.
    if (m_name->text().trimmed().isEmpty()) {
        promptForName(std::move(then));
        return;
    }
    if (saveNamed() && then)
        then();
}

// Returns while the dialog is still open; the rest of the save happens in the handler of its
// finished signal.
void DivePlanScreen::promptForName(std::function<void()> then)
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("plan-name-dialog"));
    dialog->setWindowTitle(QStringLiteral("Name this plan"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    column->addWidget(new PaintedLabel(QStringLiteral("Name this plan"), textFont(18, 600), &ThemePalette::textPrimary));
    auto* field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("plan-name-dialog-field"));
    field->setPlaceholderText(QStringLiteral("e.g. Zevenhuizerplas 31 m"));
    field->setMinimumWidth(280);
    column->addWidget(field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("plan-name-dialog-cancel"));
    cancel->setProperty("kbVariant", QStringLiteral("text"));
    auto* save = new QPushButton(QStringLiteral("Save"), dialog);
    save->setObjectName(QStringLiteral("plan-name-dialog-save"));
    // Lets Enter in the text field accept the dialog.
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, dialog, &QDialog::accept);
    // The handler checks this pointer before using the screen, which may be gone by the time the
    // dialog ends.
    QPointer<DivePlanScreen> self(this);
    connect(dialog, &QDialog::finished, this, [self, field, then = std::move(then)](int code) {
        if (!self || code != QDialog::Accepted)
            return;
        // A name of blanks counts as none: nothing is saved and `then` does not run. The field can
        // still be read because the dialog that owns it exists while it emits finished.
        const QString name = field->text().trimmed();
        if (name.isEmpty())
            return;
        // Setting the text from code does not emit textEdited, so the holder is told the name in a
        // separate step, before saveNamed() needs it.
        self->m_name->setText(name);
        util::runLogged("Plan name change", [&] { self->m_holder.setPlanName(name.toStdString()); });
        if (self->saveNamed() && then)
            then();
    });
    dialog->open();
    field->setFocus();
}

// Returns whether the plan was stored, which decides whether a follow-up step may run. It expects
// the holder to have a name, otherwise save() throws and the message says so.
bool DivePlanScreen::saveNamed()
{
    try {
        const SavedPlanWriteResult result = m_holder.save();
        QString text = (result.wasOverwritten ? QStringLiteral("Overwrote \"") : QStringLiteral("Saved \"")) +
            QString::fromStdString(result.name) + QLatin1Char('"');
        if (!result.savedOver.empty())
            text += QStringLiteral(". ") + savedOverNotice(result.savedOver, QStringLiteral("this plan"));
        // A plain confirmation goes over the app bar, which is the parent of the name field. When
        // values written by someone else were replaced, the text is longer and goes into a notice
        // with a display time of its own.
        if (result.savedOver.empty())
            showOverAppBar(*this, *m_name->parentWidget(), text, kSavedMessageMs);
        else
            MessageBar::showNotice(this, text, kSavedOverNoticeMs);
        return true;
    } catch (...) {
        showFailure("Plan save", QStringLiteral("Could not save the plan: "));
        return false;
    }
}

// Reads the list before the sheet is built, so a failure shows a message and opens no empty sheet.
void DivePlanScreen::openSavedSheet()
{
    std::vector<db::SavedDivePlan> plans;
    try {
        plans = m_holder.plans().listSaved();
    } catch (...) {
        showFailure("Saved plans list", QStringLiteral("Could not list the saved plans: "));
        return;
    }
    QPointer<DivePlanScreen> self(this);
    // The content's callback has to close the sheet, but the sheet is created after its content.
    // Both share this pointer, which is filled in once the sheet exists and becomes null when it
    // is deleted.
    auto sheetHolder = std::make_shared<QPointer<BottomSheet>>();
    // Copied out by id before the list is moved into the sheet, since the question about unsaved
    // changes needs the plan's name.
    std::map<std::string, std::string> names;
    for (const db::SavedDivePlan& plan : plans)
        names.emplace(plan.id, plan.name);
    auto* content = new SavedPlansSheet(
        std::move(plans),
        [self, sheetHolder, names = std::move(names)](const std::string& id) {
            // The sheet is closed before the plan is opened, because that may bring up a question
            // of its own.
            if (*sheetHolder)
                (*sheetHolder)->accept();
            if (!self)
                return;
            // An id that is not in the list still opens, with an empty name in the question.
            const auto named = names.find(id);
            self->openSavedPlan(id, named == names.end() ? std::string() : named->second);
        },
        [self](const std::string& id) {
            if (!self)
                return;
            try {
                // Deleted first and unlinked after: if the delete throws, the plan is still there
                // and the link to it stays.
                self->m_holder.plans().softDelete(id);
                // A later save must make a new plan, not rewrite a deleted row.
                self->m_holder.unlinkSavedPlan(id);
            } catch (...) {
                self->showFailure("Saved plan delete", QStringLiteral("Could not delete the plan: "));
            }
        });
    auto* sheet = new BottomSheet(this, content);
    sheet->setObjectName(QStringLiteral("saved-plans-bottom-sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    *sheetHolder = sheet;
    sheet->open();
}

// For a plan named "Wreck" the question ends in: before opening "Wreck"?
QString openOverUnsavedText(const std::string& name)
{
    return QStringLiteral("You have unsaved changes to this plan. Save them before opening \"") +
        QString::fromStdString(name) + QStringLiteral("\"?");
}

void DivePlanScreen::openSavedPlan(const std::string& id, const std::string& name)
{
    // Keeps its own copy of the id and a guarded pointer, because after Save it may run from the
    // name dialog, when this function has long returned.
    const auto open = [self = QPointer<DivePlanScreen>(this), id] {
        if (!self)
            return;
        try {
            // Before the load, so the refresh that follows it finds no refused text from the plan
            // being left.
            self->dropInputErrors();
            self->m_holder.loadSaved(id);
        } catch (...) {
            self->showFailure("Saved plan load", QStringLiteral("Could not open the plan: "));
        }
    };
    // Opening a plan makes it the draft: an unsaved plan would be gone.
    if (!m_holder.isDirty()) {
        open();
        return;
    }
    const int answer = askChoice(this, QStringLiteral("open-plan-dialog"), QStringLiteral("Unsaved changes"),
                                 openOverUnsavedText(name),
                                 {{QStringLiteral("Stay"), QStringLiteral("open-plan-stay")},
                                  {QStringLiteral("Discard"), QStringLiteral("open-plan-discard")},
                                  {QStringLiteral("Save"), QStringLiteral("open-plan-save")}},
                                 2);
    // Answers count the buttons from 0: Stay, Discard, Save. Stay and a value outside the list
    // leave the plan untouched, and Save opens the other plan after the save has succeeded.
    if (answer == 1)
        open();
    else if (answer == 2)
        saveThen(open);
}

// Refused texts are dropped first, so the empty plan does not start with a request to correct a
// field.
void DivePlanScreen::startNewPlan()
{
    try {
        dropInputErrors();
        m_holder.newPlan();
    } catch (...) {
        showFailure("New plan", QStringLiteral("Could not start a new plan: "));
    }
}

// To be called from within a catch block: the error text comes from the exception being handled at
// that moment.
void DivePlanScreen::showFailure(const char* step, const QString& lead)
{
    const std::string error = util::logFailure(step, std::current_exception());
    MessageBar::show(this, lead + QString::fromStdString(error));
}

bool DivePlanScreen::eventFilter(QObject* watched, QEvent* event)
{
    // A press anywhere on the page but in a text field takes the keyboard
    // focus away, so an open field lets go when the diver clicks elsewhere.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* target = static_cast<QWidget*>(watched);
        QWidget* focused = QApplication::focusWidget();
        // The focus is taken away if it lies in this screen and the press was on one of the pages.
        // A press in the app bar keeps it, as does one on the focused widget itself or in another
        // text field.
        if (focused && focused != target && m_pages->isAncestorOf(target) && !isTextField(target)
            && isAncestorOf(focused))
            focused->clearFocus();
    }
    // The press is passed on rather than swallowed, so the clicked button or list still reacts to
    // it.
    return QWidget::eventFilter(watched, event);
}

} // namespace kb::ui
