/*
 * Shows the dive statistics for all time, a year or a month, with segments and chips to choose the
 * period. A stacked widget holds a progress, a content and an empty page, and rebuild() picks one
 * from the notifier's state. The notifier's changed signal runs onChanged(), which chooses a first
 * period once and then rebuilds; a click stores the new kind or period and rebuilds directly. Each
 * content rebuild discards the old widget tree for a new one, so the scroll position and the
 * keyboard focus are carried across by hand.
 */
#include "ui/statistics/statistics_screen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/components/busy_spinner.h"
#include "ui/components/app_card.h"
#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/focus_ring.h"
#include "ui/components/page_app_bar.h"
#include "ui/components/painted_label.h"
#include "ui/components/section_header.h"
#include "ui/components/stat_tile.h"
#include "ui/statistics/stats_bar_chart.h"
#include "ui/theme/app_theme.h"
#include "ui/statistics/stats_mode_breakdown.h"
#include "ui/util/formatting.h"
#include "util/number_text.h"

namespace kb::ui {
namespace {

using analysis::PeriodStat;
using analysis::RecordStat;
using analysis::StatsResult;

constexpr int kPagePadding = 16;
constexpr int kSectionGap = 20;
constexpr int kCardGap = 10;

// A segment of the scope selector or a period chip: painted, so the theme's
// style sheet cannot restyle it; checked means selected.
class ScopeButton : public QAbstractButton {
public:
    enum class Shape { segmentLeft, segmentMiddle, segmentRight, chip };

    ScopeButton(const QString& text, Shape shape, QWidget* parent)
        : QAbstractButton(parent)
        , m_shape(shape)
    {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        // Segments stretch to fill the row between them; a chip keeps the width of its hint, so a
        // long row of chips scrolls instead of being squeezed.
        setSizePolicy(shape == Shape::chip ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    [[nodiscard]] QSize sizeHint() const override
    {
        // Measured in the bold face even when unchecked, so selecting a chip does not change its
        // width and push its neighbours along. The 32 added leaves 16 pixels on each side of the
        // centred text.
        const QFontMetricsF fm(labelFont(true), this);
        const int height = m_shape == Shape::chip ? 32 : 38;
        return {static_cast<int>(fm.horizontalAdvance(text())) + 32, height};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = ColorRef(&ThemePalette::accentPrimary).resolve(this);
        const QColor onAccent = ColorRef(&ThemePalette::onAccent).resolve(this);
        const QColor border = ColorRef(&ThemePalette::border).resolve(this);
        const QColor card = ColorRef(&ThemePalette::surfaceCard).resolve(this);
        const QColor primary = ColorRef(&ThemePalette::textPrimary).resolve(this);
        const QColor secondary = ColorRef(&ThemePalette::textSecondary).resolve(this);
        // Drawn half a pixel in, so the one-pixel outline, which is centred on its path, falls on
        // whole pixels and stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

        if (m_shape == Shape::chip) {
            const double radius = box.height() / 2.0;
            p.setPen(isChecked() ? Qt::NoPen : QPen(border, 1));
            QColor fill = card;
            if (!isChecked())
                fill.setAlphaF(0.6);
            p.setBrush(isChecked() ? accent : fill);
            p.drawRoundedRect(box, radius, radius);
            p.setFont(labelFont(isChecked()));
            p.setPen(isChecked() ? onAccent : secondary);
            p.drawText(rect(), Qt::AlignCenter, text());
            return;
        }

        // Segments share one outline: rounded outer ends, straight joins.
        const double radius = box.height() / 2.0;
        QPainterPath path;
        QRectF body = box;
        // The side that joins a neighbour is pushed out by one radius, so its rounded corners lie
        // beyond the widget and are clipped off. A segment 38 high has a box of 37 and a radius of
        // 18.5; the middle one grows by that much on both sides.
        if (m_shape == Shape::segmentLeft)
            body.setRight(box.right() + radius);
        else if (m_shape == Shape::segmentRight)
            body.setLeft(box.left() - radius);
        else
            body.adjust(-radius, 0, radius, 0);
        path.addRoundedRect(body, radius, radius);
        p.save();
        p.setClipRect(rect());
        QColor fill = accent;
        fill.setAlphaF(0.22);
        p.setBrush(isChecked() ? fill : Qt::transparent);
        p.setPen(QPen(border, 1));
        p.drawPath(path);
        // The joining edge of the outline was clipped off, so the divider is drawn here. Only the
        // segment to the right of a join draws it, which keeps the line single.
        if (m_shape != Shape::segmentLeft)
            p.drawLine(box.topLeft(), box.bottomLeft());
        p.restore();
        p.setFont(labelFont(isChecked()));
        p.setPen(isChecked() ? primary : secondary);
        QString label = text();
        if (isChecked())
            label = QStringLiteral("✓  ") + label;
        p.drawText(rect(), Qt::AlignCenter, label);
    }

    void changeEvent(QEvent* event) override
    {
        // The colours are resolved anew in each paint, so a theme change needs a repaint and
        // nothing else.
        if (isThemeChange(event->type()))
            update();
        QAbstractButton::changeEvent(event);
    }

private:
    [[nodiscard]] static QFont labelFont(bool bold) { return textFont(14, bold ? 700 : 400); }

    Shape m_shape;
};

QString oneDecimal(double value) { return QString::fromStdString(util::fixedDecimals(value, 1)); }

// Takes the record's value in either form: a whole number as it is, a fraction rounded. The form
// is tested first because std::get throws when the variant holds the other one.
std::int64_t intValue(const RecordStat& record)
{
    if (const auto* v = std::get_if<std::int64_t>(&record.value))
        return *v;
    return util::roundHalfAway(std::get<double>(record.value));
}

double doubleValue(const RecordStat& record)
{
    if (const auto* v = std::get_if<double>(&record.value))
        return *v;
    return static_cast<double>(std::get<std::int64_t>(record.value));
}

// What one record tile shows. The key is the Latin-1 end of the card's object name and is only
// pointed at, so it has to outlive the spec, as the string literals used here do.
struct RecordCard {
    const char* key;
    QString label;
    QString value;
    std::optional<QString> unit;
    std::optional<QString> sub;
};

// The card is returned without a parent; the grid layout it is added to adopts it. The expanding
// height makes the two cards of a grid row equally tall even when only one has a sub line.
QWidget* recordCard(const RecordCard& spec)
{
    StatTileOptions options;
    options.unit = spec.unit;
    options.sub = spec.sub;
    options.size = ReadoutSize::md;
    auto* tile = new StatTile(spec.label, spec.value, options);
    auto* card = new AppCard(tile);
    card->setObjectName(QStringLiteral("statistics-record-") + QString::fromLatin1(spec.key));
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    return card;
}

// The order here is the order in the grid. The two totals are present for any result, while a
// record the scope does not have is left out and the cards after it move up, so no tile stands
// empty.
std::vector<RecordCard> recordCards(const StatsResult& result)
{
    std::vector<RecordCard> cards;
    cards.push_back({"total-dives", QStringLiteral("Total dives"), QString::number(result.diveCount), {}, {}});
    cards.push_back({"total-time", QStringLiteral("Total time"), formatDuration(result.totalSeconds), {}, {}});
    // The depth is divided by 1000 to show metres: 30500 gives "30.5".
    if (result.deepest)
        cards.push_back({"deepest", QStringLiteral("Deepest"),
                         oneDecimal(static_cast<double>(intValue(*result.deepest)) / 1000.0), QStringLiteral("m"),
                         StatisticsScreen::recordSubLine(*result.deepest)});
    if (result.longest)
        cards.push_back({"longest",
                         QStringLiteral("Longest dive"),
                         formatDuration(intValue(*result.longest)),
                         {},
                         StatisticsScreen::recordSubLine(*result.longest)});
    if (result.mostDeco)
        cards.push_back({"longest-deco", QStringLiteral("Longest deco"),
                         QString::number(StatisticsScreen::decoMinutes(intValue(*result.mostDeco))),
                         QStringLiteral("min"), StatisticsScreen::recordSubLine(*result.mostDeco)});
    if (result.coldest)
        cards.push_back({"coldest", QStringLiteral("Coldest"), oneDecimal(doubleValue(*result.coldest)),
                         QStringLiteral("°C"), StatisticsScreen::recordSubLine(*result.coldest)});
    if (result.warmest)
        cards.push_back({"warmest", QStringLiteral("Warmest"), oneDecimal(doubleValue(*result.warmest)),
                         QStringLiteral("°C"), StatisticsScreen::recordSubLine(*result.warmest)});
    return cards;
}

SectionHeader* heading(const QString& title, const QString& objectName, QWidget* parent)
{
    auto* header = new SectionHeader(title, parent);
    header->setObjectName(objectName);
    return header;
}

} // namespace

StatisticsScreen::StatisticsScreen(db::DiveDao& dives, db::DiveAnnotationsDao& annotations,
                                   db::DiveDerivedStatsDao& derivedStats, QWidget* parent)
    : QWidget(parent)
    , m_notifier(StatisticsNotifier::fromDaos(dives, annotations, derivedStats))
{
    setObjectName(QStringLiteral("statistics-screen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new PageAppBar(QStringLiteral("Statistics"), QStringLiteral("statistics"), this);
    connect(bar, &PageAppBar::backRequested, this, &StatisticsScreen::backRequested);
    column->addWidget(bar);

    // The order of the addWidget() calls on this stack fixes the page numbers that rebuild() uses:
    // 0 for progress, 1 for content, 2 for empty. A page inserted between them would shift those
    // numbers.
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("statistics-body"));

    auto* progressPage = new QWidget(m_body);
    auto* progressLayout = new QVBoxLayout(progressPage);
    m_progress = new BusySpinner(progressPage);
    m_progress->setObjectName(QStringLiteral("statistics-progress"));
    progressLayout->addStretch(1);
    progressLayout->addWidget(m_progress, 0, Qt::AlignCenter);
    // A first load over a long log decodes every dive once: say how far it is.
    m_progressText = new PaintedLabel(QString(), textFont(13), &ThemePalette::textSecondary, progressPage);
    m_progressText->setObjectName(QStringLiteral("statistics-progress-text"));
    m_progressText->setAlignment(Qt::AlignCenter);
    m_progressText->hide();
    progressLayout->addSpacing(12);
    progressLayout->addWidget(m_progressText, 0, Qt::AlignCenter);
    progressLayout->addStretch(1);
    m_body->addWidget(progressPage);

    m_scroll = new QScrollArea(m_body);
    // The style sheet below selects by object name, and it also covers the content and the chip
    // widgets that buildContent() makes later. Changing one of these names in one place only drops
    // that widget out of the rule.
    m_scroll->setObjectName(QStringLiteral("statistics-content-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content is fitted to the width of the viewport, so only the chip row scrolls sideways,
    // in a scroll area of its own.
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The page shows through: the content sits on the window's background.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#statistics-content-scroll, QWidget#statistics-content, "
                                           "QScrollArea#statistics-chips, QWidget#statistics-chip-row "
                                           "{ background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_body->addWidget(m_scroll);

    auto* emptyPage = new QWidget(m_body);
    auto* emptyLayout = new QVBoxLayout(emptyPage);
    emptyLayout->setContentsMargins(32, 32, 32, 32);
    auto* empty = new PaintedLabel(QStringLiteral("No dives yet — import some to see your stats"), textFont(15),
                                   &ThemePalette::textSecondary, emptyPage);
    empty->setObjectName(QStringLiteral("statistics-empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setMaxLines(0);
    emptyLayout->addWidget(empty, 0, Qt::AlignCenter);
    m_empty = empty;
    m_body->addWidget(emptyPage);
    column->addWidget(m_body, 1);

    // Connected before load() is called, because load() runs up to its first suspension within the
    // call and notifies on the way. The rebuild() below shows the empty page, as nothing is
    // loading yet; that first notification then replaces it with the progress page.
    connect(m_notifier.get(), &StatisticsNotifier::changed, this, &StatisticsScreen::onChanged);
    rebuild();
    // Runs on by itself; the notifier's guard keeps a closed screen out of it.
    (void)m_notifier->load();
}

// The signal is cut before anything else, so no change can reach a screen that is being torn down.
// The notifier goes with the members after this body, and a load suspended at that point finds its
// guard empty when it resumes.
StatisticsScreen::~StatisticsScreen()
{
    disconnect(m_notifier.get(), nullptr, this, nullptr);
    m_notifier->dispose();
}

// The year and the month keep their values while the kind does not use them, so going from Monthly
// to Total and back returns to the same month. ofYear() leaves the month out, as a year scope
// carries 0 there.
StatsScope StatisticsScreen::scope() const
{
    switch (m_kind) {
    case StatsScopeKind::total:
        return StatsScope::total();
    case StatsScopeKind::year:
        return StatsScope::ofYear(m_year);
    case StatsScopeKind::month:
        return StatsScope::ofMonth(m_year, m_month);
    }
    return StatsScope::total();
}

// An empty site name counts as none, so the line never starts with a bare separator.
QString StatisticsScreen::recordSubLine(const RecordStat& record)
{
    const QString when = formatMonthYear(record.startTime);
    if (record.siteName && !record.siteName->empty())
        return QString::fromStdString(*record.siteName) + QStringLiteral(" · ") + when;
    return when;
}

std::int64_t StatisticsScreen::decoMinutes(std::int64_t seconds)
{
    return util::roundHalfAway(static_cast<double>(seconds) / 60.0);
}

void StatisticsScreen::onChanged()
{
    const auto& result = m_notifier->result();
    // The first result that has years sets the period, and m_picked then keeps later loads from
    // overriding the diver's choice. A result without years leaves it unset, so the first dives to
    // arrive still choose one. The front of the list is taken as the newest, for years and months
    // alike.
    if (!m_picked && result && !result->years.empty()) {
        const PeriodStat& newest = result->years.front();
        m_year = static_cast<int>(newest.year);
        m_month = newest.months.empty() ? 1 : newest.months.front().month.value_or(1);
        m_picked = true;
    }
    rebuild();
}

// Loads nothing: the new scope is worked out from what the notifier already holds. The period is
// left as it was.
void StatisticsScreen::selectKind(StatsScopeKind kind)
{
    m_kind = kind;
    rebuild();
}

void StatisticsScreen::selectPeriod(int year, int month)
{
    m_year = year;
    m_month = month;
    rebuild();
}

// Brings the visible page in line with the notifier's state and the chosen scope. It runs for each
// notification and each click, so it may be called at any time, including before the first load.
void StatisticsScreen::rebuild()
{
    const auto& result = m_notifier->result();
    // Progress is shown only while there is no result. A later load leaves the earlier figures on
    // screen until the new ones arrive.
    if (m_notifier->loading() && !result) {
        if (const auto& progress = m_notifier->progress()) {
            m_progressText->setText(QStringLiteral("Reading samples of %1 of %2 dives")
                                        .arg(progress->done)
                                        .arg(progress->total));
            m_progressText->show();
        } else {
            m_progressText->hide();
        }
        m_body->setCurrentIndex(0);
        return;
    }
    if (!result || result->diveCount < 1) {
        m_body->setCurrentIndex(2);
        return;
    }
    // Read before the old content is taken out, since the scroll bar's range shrinks without it
    // and the value would be lost.
    const int scrollValue = m_scroll->verticalScrollBar()->value();
    // The control the diver chose with (a segment, a chip) keeps the keys
    // in the new content, ringed as it was: not the new content's first
    // control, which would read as the one selected.
    QString focusedName;
    bool ringed = false;
    // Only a focus inside the old content is carried over; one elsewhere, say on the app bar,
    // survives the rebuild and is left alone.
    if (QWidget* focus = QApplication::focusWidget();
        focus && m_scroll->widget() && m_scroll->widget()->isAncestorOf(focus)) {
        focusedName = focus->objectName();
        // Has to be asked before the focus moves to the scroll area below, while the old control
        // still holds it.
        ringed = FocusRing::current() && FocusRing::current()->ringed() == focus;
        // Held here while the old content goes, so Qt moves it nowhere.
        m_scroll->setFocus(Qt::OtherFocusReason);
    }
    // A rebuild may come from a click on a button of the old content: it goes
    // away after the click has been handled.
    if (QWidget* old = m_scroll->takeWidget()) {
        // takeWidget() hands the ownership over, so the old content must be deleted here. It is
        // hidden because a widget without a parent would otherwise be a window of its own.
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    QWidget* content = buildContent();
    m_scroll->setWidget(content);
    // The page is raised before the focus is given back, because a control on a hidden page cannot
    // take the keys at once.
    m_body->setCurrentIndex(1);
    if (!focusedName.isEmpty()) {
        // Works because buildContent() gives the same control the same name each time. When the
        // control is gone, as a year chip is after a change to Monthly, nothing is found and the
        // scroll area keeps the focus.
        QWidget* again = content->findChild<QWidget*>(focusedName);
        // An arrow moved the choice from this segment (or chip) to the next
        // one: the ring goes with the choice.
        if (auto* button = qobject_cast<QAbstractButton*>(again);
            button && button->group() && button->group()->exclusive() && button->group()->checkedButton())
            again = button->group()->checkedButton();
        // The reason carries the ring across: a control that was ringed gets the focus as if by
        // Tab, any other without that hint.
        if (again && again->focusPolicy() != Qt::NoFocus)
            again->setFocus(ringed ? Qt::TabFocusReason : Qt::OtherFocusReason);
    }
    // Put off to the next turn of the event loop, when the new content has been laid out. Set now,
    // the value would be clamped to a range that does not yet fit the content.
    QTimer::singleShot(0, m_scroll, [scroll = QPointer<QScrollArea>(m_scroll), scrollValue] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scrollValue);
    });
}

// Builds the whole content for the current scope and returns it without a parent, for the scroll
// area to own. Needs a loaded result, which rebuild() makes sure of before it calls.
QWidget* StatisticsScreen::buildContent()
{
    // The chips are made from the overall result and everything below them from the scoped one.
    // Made from the scoped result, the chips would shrink to the chosen period and leave no way to
    // another.
    const StatsResult& overall = *m_notifier->result();
    const StatsResult scoped = m_notifier->resultForScope(scope());

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("statistics-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPagePadding, kPagePadding, kPagePadding, kPagePadding);
    column->setSpacing(0);

    // Scope selector.
    auto* segments = new QWidget(content);
    segments->setObjectName(QStringLiteral("statistics-segments"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // A button group is exclusive unless told otherwise, so one segment stays checked and the
    // arrow keys move between them. rebuild() asks this group for the checked button when it
    // restores the focus.
    auto* group = new QButtonGroup(segments);
    const struct {
        StatsScopeKind kind;
        const char* label;
        const char* key;
        ScopeButton::Shape shape;
    } segmentSpecs[] = {{StatsScopeKind::total, "Total", "total", ScopeButton::Shape::segmentLeft},
                        {StatsScopeKind::year, "Yearly", "yearly", ScopeButton::Shape::segmentMiddle},
                        {StatsScopeKind::month, "Monthly", "monthly", ScopeButton::Shape::segmentRight}};
    for (const auto& spec : segmentSpecs) {
        auto* button = new ScopeButton(QString::fromLatin1(spec.label), spec.shape, segments);
        button->setObjectName(QStringLiteral("statistics-segment-") + QString::fromLatin1(spec.key));
        button->setChecked(spec.kind == m_kind);
        group->addButton(button);
        const StatsScopeKind kind = spec.kind;
        // Listens to clicked rather than toggled, which setChecked() also sends: setting a state
        // from code must not start another rebuild.
        connect(button, &QAbstractButton::clicked, this, [this, kind] { selectKind(kind); });
        segmentRow->addWidget(button);
    }
    column->addWidget(segments);

    // Period chips.
    std::vector<std::pair<QString, std::pair<int, int>>> chips;
    if (m_kind == StatsScopeKind::year) {
        // A year chip carries month 0, which stands for no month. For the total scope the list
        // stays empty and no chip row is made.
        for (const PeriodStat& y : overall.years)
            chips.push_back({QString::number(y.year), {static_cast<int>(y.year), 0}});
    } else if (m_kind == StatsScopeKind::month) {
        for (const PeriodStat& y : overall.years)
            for (const PeriodStat& m : y.months)
                chips.push_back({shortMonthName(m.month.value_or(0)) + QLatin1Char(' ') + QString::number(y.year),
                                 {static_cast<int>(y.year), m.month.value_or(0)}});
    }
    if (!chips.empty()) {
        column->addSpacing(12);
        auto* chipScroll = new QScrollArea(content);
        chipScroll->setObjectName(QStringLiteral("statistics-chips"));
        chipScroll->setFrameShape(QFrame::NoFrame);
        chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        chipScroll->setWidgetResizable(true);
        auto* chipRow = new QWidget;
        chipRow->setObjectName(QStringLiteral("statistics-chip-row"));
        auto* chipLayout = new QHBoxLayout(chipRow);
        chipLayout->setContentsMargins(0, 2, 0, 2);
        chipLayout->setSpacing(8);
        for (const auto& [label, period] : chips) {
            auto* chip = new ScopeButton(label, ScopeButton::Shape::chip, chipRow);
            const int year = period.first;
            const int month = period.second;
            const bool yearly = m_kind == StatsScopeKind::year;
            // The name identifies the period, so rebuild() can find the same chip again: 2023
            // gives "statistics-chip-2023", and March 2023 gives "statistics-chip-2023-03".
            chip->setObjectName(
                yearly ? QStringLiteral("statistics-chip-%1").arg(year)
                       : QStringLiteral("statistics-chip-%1-%2").arg(year).arg(month, 2, 10, QLatin1Char('0')));
            // Chips belong to no button group, so a click on the chosen chip unchecks it. The
            // rebuild that follows sets the state again from the stored period.
            chip->setChecked(year == m_year && (yearly || month == m_month));
            // A year chip passes the current month on instead of its own 0, so the month chosen
            // for Monthly is not wiped.
            connect(chip, &QAbstractButton::clicked, this,
                    [this, yearly, year, month] { selectPeriod(year, yearly ? m_month : month); });
            chipLayout->addWidget(chip);
        }
        // Takes up the spare width, so a few chips stay together at the left.
        chipLayout->addStretch(1);
        chipScroll->setWidget(chipRow);
        // Asked for after the chips are in, as the hint depends on them: 32 for a chip and 2 + 2
        // for the margins make 36, and the area becomes 50 high. The horizontal scroll bar takes
        // its space from this height, and with the vertical bar off a row cut short could not be
        // scrolled to.
        chipScroll->setFixedHeight(chipRow->sizeHint().height() + 14);
        chipScroll->viewport()->setAutoFillBackground(false);
        column->addWidget(chipScroll);
    }

    // Records.
    column->addSpacing(kSectionGap);
    column->addWidget(heading(QStringLiteral("Records"), QStringLiteral("statistics-records-heading"), content));
    column->addSpacing(8);
    auto* grid = new QWidget(content);
    grid->setObjectName(QStringLiteral("statistics-records"));
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(kCardGap);
    gridLayout->setColumnStretch(0, 1);
    gridLayout->setColumnStretch(1, 1);
    const std::vector<RecordCard> cards = recordCards(scoped);
    // Two cards to a row, filled from the left: the fifth card, i = 4, goes to row 2, column 0. An
    // odd count leaves the last cell empty.
    for (std::size_t i = 0; i < cards.size(); ++i)
        gridLayout->addWidget(recordCard(cards[i]), static_cast<int>(i / 2), static_cast<int>(i % 2));
    column->addWidget(grid);

    // Kinds of diving.
    if (!scoped.modeTotals.empty()) {
        column->addSpacing(kSectionGap);
        column->addWidget(heading(QStringLiteral("By dive mode"), QStringLiteral("statistics-modes-heading"), content));
        column->addSpacing(10);
        auto* modes = new StatsModeBreakdown(scoped.modeTotals);
        column->addWidget(new AppCard(modes, false, 14));
    }

    // Dives per period.
    std::vector<PeriodStat> chartPeriods;
    QString chartTitle;
    // The total scope needs at least two years, since a single bar compares nothing. A year scope
    // holds only the dives of that year, so the front entry is the chosen one and its months
    // become the bars. A month scope gets no chart.
    if (m_kind == StatsScopeKind::total && scoped.years.size() >= 2) {
        chartPeriods = scoped.years;
        chartTitle = QStringLiteral("Dives per year");
    } else if (m_kind == StatsScopeKind::year && !scoped.years.empty() && !scoped.years.front().months.empty()) {
        chartPeriods = scoped.years.front().months;
        chartTitle = QStringLiteral("Dives per month");
    }
    if (!chartPeriods.empty()) {
        column->addSpacing(kSectionGap);
        column->addWidget(heading(chartTitle, QStringLiteral("statistics-chart-heading"), content));
        column->addSpacing(8);
        column->addWidget(new StatsBarChart(std::move(chartPeriods), content));
    }

    column->addSpacing(32);
    // Takes the spare height of a tall window, so the sections stay at the top at their own size.
    column->addStretch(1);
    return content;
}

} // namespace kb::ui
