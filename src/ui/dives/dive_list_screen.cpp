/*
 * Shows the stored dives as a searchable, filterable list and turns taps, menus, swipes and keys
 * into opening, selecting, deleting and unmerging. Data comes one way: the notifier's changed
 * signal brings a snapshot, applyFilter narrows it by the applied query and the filter, the model
 * gets the resulting items, and updatePage picks the page that fits. User actions go back through
 * the notifier, and the rows follow when it publishes again. The longer actions are coroutines
 * that nobody awaits, so each handles its own errors and checks after a wait that the screen still
 * exists.
 */
#include "ui/dives/dive_list_screen.h"

#include <QAction>
#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/db/dao/dive_dao.h"
#include "sync/subsurface_git/bootstrap_data_source.h"
#include "ui/components/app_icons.h"
#include "ui/components/busy_spinner.h"
#include "ui/components/flow_layout.h"
#include "ui/components/focus_ring.h"
#include "ui/components/row_menu.h"
#include "ui/components/theme_follower.h"
#include "ui/dives/dive_filter_sheet.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_view.h"
#include "ui/dives/dive_row_delegate.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

// Rethrowing is the only way to look inside an exception_ptr. The pointer must not be null; the
// callers pass std::current_exception() from within a catch block. The text is copied into a
// QString before the exception can go.
QString describeListError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromStdString(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(alpha);
    return colour;
}

// A small "×" drawn in the text colour (clear buttons and chip removal).
QIcon crossIcon(const QColor& colour)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(9, 9), QPointF(23, 23));
    painter.drawLine(QPointF(23, 9), QPointF(9, 23));
    return QIcon(pixmap);
}

/// What deleting the dive here leaves in Subsurface, when it is there: the
/// sync never deletes from the repository, so a dive pushed there, or
/// imported from there, stays. None for a dive that never was there.
std::optional<QString> subsurfaceKeepNote(const db::Dive& dive, std::int64_t number)
{
    const QString shown = QStringLiteral("#") + QString::number(number);
    const QString stays = QStringLiteral(" and stays there: deleting it here does not remove it from Subsurface.");
    // The upload mark is tested first, so a dive that was both imported and pushed gets the "was
    // pushed" wording, for example "#12 was pushed to Subsurface and stays there: ...".
    if (dive.subsurfaceUploadedAt)
        return shown + QStringLiteral(" was pushed to Subsurface") + stays;
    if (dive.parserVersion == subsurface::DaoBootstrapDataSource::kParserVersion)
        return shown + QStringLiteral(" came from Subsurface") + stays;
    return std::nullopt;
}

// The dialog behind a delete: "Cancel" answers no, "Delete" yes.
QDialog* makeDeleteDialog(QWidget* parent, const db::Dive& dive, std::int64_t number)
{
    // Only builds the dialog; the caller opens it, waits for finished and deletes it. The parent
    // owns it meanwhile, so it can also go away with the parent window.
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("dive-delete-dialog"));
    dialog->setWindowTitle(QStringLiteral("Delete dive?"));
    auto* column = new QVBoxLayout(dialog);
    auto* title = new QLabel(QStringLiteral("Delete dive?"), dialog);
    QFont font = title->font();
    font.setPixelSize(18);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    column->addWidget(title);
    auto* text = new QLabel(QStringLiteral("Hides #") + QString::number(number) +
                                QStringLiteral(" from the list. You can undo from the message that appears."),
                            dialog);
    text->setObjectName(QStringLiteral("dive-delete-text"));
    text->setWordWrap(true);
    column->addWidget(text);
    if (const std::optional<QString> note = subsurfaceKeepNote(dive, number)) {
        auto* subsurface = new QLabel(*note, dialog);
        subsurface->setObjectName(QStringLiteral("dive-delete-subsurface"));
        subsurface->setWordWrap(true);
        column->addWidget(subsurface);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("dive-delete-cancel"));
    cancel->setFlat(true);
    auto* confirm = new QPushButton(QStringLiteral("Delete"), dialog);
    confirm->setObjectName(QStringLiteral("dive-delete-confirm"));
    confirm->setProperty("kbVariant", QStringLiteral("danger"));
    confirm->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // Both buttons end in QDialog's finished signal, whose result confirmDelete compares with
    // Accepted. Escape rejects as well, so closing the dialog that way deletes nothing.
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // Tall enough for every wrapped line at that width.
    dialog->resize(380, column->totalHeightForWidth(380));
    return dialog;
}

} // namespace

// Builds the three pages and their wiring but asks for no load: that waits for the first
// showEvent. The order in which pages are added matters, since updatePage picks them by index.
DiveListScreen::DiveListScreen(DiveListNotifier& notifier, QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
{
    setObjectName(QStringLiteral("dive-list-screen"));

    m_model = new DiveListModel(notifier, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("dive-list-pages"));
    outer->addWidget(m_pages);

    // 0: the first load.
    auto* loading = new QWidget;
    loading->setObjectName(QStringLiteral("dive-list-loading"));
    auto* loadingLayout = new QVBoxLayout(loading);
    auto* spinner = new BusySpinner(loading);
    spinner->setFixedSize(40, 40);
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_pages->addWidget(loading);

    // 1: no dives at all.
    auto* empty = new QWidget;
    empty->setObjectName(QStringLiteral("dive-list-empty"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(icon);
    emptyLayout->addSpacing(12);
    auto* emptyText = new QLabel(QStringLiteral("No dives yet"), empty);
    emptyText->setObjectName(QStringLiteral("dive-list-empty-text"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);
    m_pages->addWidget(empty);

    // 2: the list with its search row and chips.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("dive-list-content"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(12, 0, 12, 0);
    m_search = new QLineEdit(content);
    m_search->setObjectName(QStringLiteral("dive-list-search"));
    m_search->setPlaceholderText(QStringLiteral("Search dives"));
    // Both field icons start empty; the theme callback below draws them, so their colours live in
    // one place.
    QAction* searchIcon = m_search->addAction(QIcon(), QLineEdit::LeadingPosition);
    markFieldDecoration(*searchIcon);
    m_clearSearch = m_search->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_clearSearch->setObjectName(QStringLiteral("dive-list-search-clear"));
    m_clearSearch->setToolTip(QStringLiteral("Clear search"));
    m_clearSearch->setVisible(false);
    top->addWidget(m_search, 1);
    auto* filters = new QPushButton(QStringLiteral("Filters"), content);
    filters->setObjectName(QStringLiteral("dive-list-filters"));
    filters->setToolTip(QStringLiteral("Filters"));
    top->addWidget(filters);
    auto* refresh = new QToolButton(content);
    refresh->setObjectName(QStringLiteral("dive-list-refresh"));
    refresh->setToolTip(QStringLiteral("Refresh (F5)"));
    refresh->setAutoRaise(true);
    top->addWidget(refresh);
    // Drawn in the theme's text colour, whichever theme comes.
    followTheme(this, QStringLiteral("icons"), [this, icon, emptyText, searchIcon, refresh] {
        const QColor ink = toQColor(PaletteContext::palette(this).textPrimary);
        // The pixmaps are drawn at the screen's pixel ratio, so they stay sharp on scaled
        // displays.
        const qreal ratio = devicePixelRatioF();
        icon->setPixmap(tintedIcon(AppIcon::scubaDiver, withAlpha(ink, 0.3), 48, ratio));
        // HexArgb keeps the alpha in the colour's name, which the plain name would drop: black at
        // 0.5 becomes #80000000.
        const QString sheet = QStringLiteral("color: %1;").arg(withAlpha(ink, 0.5).name(QColor::HexArgb));
        // Setting a style sheet makes Qt style the label afresh, so an equal one is not set again.
        if (emptyText->styleSheet() != sheet)
            emptyText->setStyleSheet(sheet);
        searchIcon->setIcon(QIcon(tintedIcon(AppIcon::search, withAlpha(ink, 0.6), 18, ratio)));
        m_clearSearch->setIcon(crossIcon(withAlpha(ink, 0.7)));
        refresh->setIcon(QIcon(tintedIcon(AppIcon::refresh, ink, 20, ratio)));
    });
    column->addLayout(top);

    m_chips = new QWidget(content);
    m_chips->setObjectName(QStringLiteral("dive-list-chips"));
    // The layout installs itself on the widget given to it, which is why the next line can reach
    // it through layout().
    new FlowLayout(6, 6, m_chips);
    m_chips->layout()->setContentsMargins(12, 0, 12, 0);
    m_chips->hide();
    column->addWidget(m_chips);

    // Index 0 is the list and index 1 the "No dives match." label; updatePage relies on this
    // order.
    m_listOrNone = new QStackedWidget(content);
    m_view = new DiveListView(*m_model, m_listOrNone);
    m_delegate = new DiveRowDelegate(*m_model, m_view);
    m_view->setItemDelegate(m_delegate);
    m_listOrNone->addWidget(m_view);
    auto* none = new QLabel(QStringLiteral("No dives match."), m_listOrNone);
    none->setObjectName(QStringLiteral("dive-list-no-match"));
    none->setAlignment(Qt::AlignCenter);
    m_listOrNone->addWidget(none);
    column->addWidget(m_listOrNone, 1);
    m_pages->addWidget(content);

    m_debounce = new QTimer(this);
    // Each start() while the timer runs begins the interval again, so a burst of keystrokes ends
    // in one search, made with the text as it stands when typing pauses.
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kSearchDebounceMs);
    connect(m_debounce, &QTimer::timeout, this, [this] {
        m_query = m_search->text();
        applyNewSearch();
    });
    // textEdited comes only from the user's own typing, not from setText or clear. So setQuery and
    // clearQuery can change the field without starting the delayed search, while the × below
    // follows textChanged and sees every change.
    connect(m_search, &QLineEdit::textEdited, this, &DiveListScreen::onQueryEdited);
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& value) { m_clearSearch->setVisible(!value.isEmpty()); });
    connect(m_clearSearch, &QAction::triggered, this, &DiveListScreen::clearQuery);
    connect(filters, &QPushButton::clicked, this, [this] { openFilterSheet(); });
    connect(refresh, &QToolButton::clicked, this, &DiveListScreen::refresh);
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 works only while the focus is on this screen or one of its children, so it leaves the
    // rest of the window alone.
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, &DiveListScreen::refresh);

    connect(m_view, &DiveListView::rowTapped, this, &DiveListScreen::onRowTapped);
    // Selection starts from single dives only; a long press on a merged group does nothing. itemAt
    // can give null, which is tested before the variant is read.
    connect(m_view, &DiveListView::rowLongPressed, this, [this](int row) {
        if (const DiveListItem* item = m_model->itemAt(row); item && std::holds_alternative<SingleDive>(*item))
            m_notifier.enterSelectionMode(std::get<SingleDive>(*item).dive->id);
    });
    connect(m_view, &DiveListView::deleteRequested, this, [this](int row) {
        if (const DiveListItem* item = m_model->itemAt(row); item && std::holds_alternative<SingleDive>(*item))
            confirmDelete(std::get<SingleDive>(*item).dive->id);
    });
    connect(m_view, &DiveListView::contextMenuRequested, this, &DiveListScreen::onContextMenu);
    connect(m_view, &DiveListView::refreshRequested, this, &DiveListScreen::refresh);

    connect(&m_notifier, &DiveListNotifier::changed, this, &DiveListScreen::onNotifierChanged);
    // Called once by hand to take over the snapshot the notifier already holds. It sets m_shown
    // and m_filtered, which the other methods dereference.
    onNotifierChanged();
}

DiveListScreen::~DiveListScreen()
{
    // Qt drops an object's connections only in the QObject destructor, after this class's own
    // members are gone. Stopping the timer and disconnecting here keeps a late signal from
    // reaching a half-destroyed screen.
    m_debounce->stop();
    disconnect(&m_notifier, nullptr, this, nullptr);
}

void DiveListScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing loads. Later ones rely on the loads that committed changes start, and
    // on the refresh button or F5.
    if (!m_loadedOnce) {
        m_loadedOnce = true;
        refresh();
    }
}

void DiveListScreen::refresh() { m_notifier.startLoad(); }

// The signal does not say what changed, so the snapshot pointer and the selection mode are each
// compared with what is shown. A selection change alone therefore costs no filter pass, only a
// repaint.
void DiveListScreen::onNotifierChanged()
{
    if (m_notifier.snapshot() != m_shown) {
        const std::shared_ptr<const DiveListSnapshot> previous = std::exchange(m_shown, m_notifier.snapshot());
        // A load patched over the one shown tells which dives changed: only
        // their rows are read again.
        const bool follows = previous && m_shown->after >= 0 && m_shown->after == previous->generation;
        // With load 4 shown, a snapshot with after = 4 was patched over it and its touchedRows are
        // enough. If load 5 was never shown here and load 6 arrives with after = 5, the numbers
        // differ and null is passed, as after a full read, where after stays -1.
        applyFilter(follows ? &m_shown->touchedRows : nullptr);
    } else {
        // The same snapshot can still need another page: with no dives, loading() decides between
        // the spinner and the empty text.
        updatePage();
    }
    if (m_selectionMode != m_notifier.selectionMode()) {
        m_selectionMode = m_notifier.selectionMode();
        // Row gestures are off while selecting, and a tile left half swiped is put back, so no
        // swipe is pending when the mode changes.
        m_view->setGesturesEnabled(!m_selectionMode);
        m_model->setSwipe(-1, 0);
    }
    m_view->viewport()->update();
}

// Rebuilds the shown rows from m_shown, which must be set. touched names the dives that differ
// from what the list shows; null means that nothing is known, and an empty set that no dive
// changed and only the choice of rows did.
void DiveListScreen::applyFilter(const std::unordered_set<const db::Dive*>* touched)
{
    ++m_filterPasses;
    const DiveListSnapshot& snapshot = *m_shown;
    const QString needle = queryNeedle(m_query);
    const bool hasQuery = !needle.isEmpty();
    const bool hasFilter = !m_filter.isEmpty();
    if (!hasQuery && !hasFilter) {
        // Every dive passes: the list shows the load's own rows and items,
        // shared, not copied.
        m_notifier.releaseHeld(std::exchange(m_filtered, snapshot.dives));
        m_model->showItems(snapshot.items, touched);
    } else {
        // The matches share the load's rows; the search is one scan of the
        // load's search texts and, for a needle that can reach them, a look
        // at each dive's numbers.
        auto matches = std::make_shared<std::vector<DiveRow>>();
        const std::vector<DiveRow>& dives = *snapshot.dives;
        // The query has already been answered when a position comes here with one set, so a dive
        // must pass both query and filter to be listed.
        const auto consider = [&](std::size_t i) {
            const DiveRow& dive = dives[i];
            if (hasFilter && !diveMatchesFilters(*dive, snapshot.annotations.find(dive->id), m_filter))
                return;
            matches->push_back(dive);
        };
        // matching gives ascending positions, so both branches keep the load's order, latest start
        // first. If the needle matches positions 3 and 7 and the filter rejects 7, only dive 3
        // remains.
        if (hasQuery)
            for (const std::size_t i : snapshot.matching(needle))
                consider(i);
        else
            for (std::size_t i = 0; i < dives.size(); ++i)
                consider(i);
        // Grouping uses the load's own group map, so it need not be derived again for each search.
        // The items must be built before the next statement moves matches away.
        m_model->showItems(std::make_shared<const std::vector<DiveListItem>>(buildListItems(*matches, *snapshot.groupOf)),
                           touched);
        m_notifier.releaseHeld(std::exchange(m_filtered, std::move(matches)));
    }
    updatePage();
}

std::size_t DiveListScreen::filteredCount() const { return m_filtered->size(); }

// Used when the query or the filter changed, not when a load arrives: it moves the current row and
// the scroll position, which a reload should leave alone.
void DiveListScreen::applyNewSearch()
{
    // Read before the filter pass, which may take the current row out of the list. An empty key
    // means there was no current row.
    const std::string current = m_view->currentKey();
    // The same rows of the same load: none changed, others come or go.
    static const std::unordered_set<const db::Dive*> none;
    applyFilter(m_shown ? &none : nullptr);
    // The current row stays on its dive while it matches; otherwise the
    // keys start from the first match, where the list is shown from.
    if (m_view->currentKey() != current || current.empty())
        m_view->makeFirstItemCurrent();
    // New matches start at the top: the newest sit first, and the old
    // scroll position would leave them above the view.
    m_view->scrollToTop();
}

// The outer page depends on all stored dives and the inner one on the matches. With 200 dives and
// a search that finds none, page 2 stays, search field included, and only the list gives way to
// the label.
void DiveListScreen::updatePage()
{
    const bool anyDives = !m_notifier.dives().empty();
    if (!anyDives)
        m_pages->setCurrentIndex(m_notifier.loading() ? 0 : 1);
    else
        m_pages->setCurrentIndex(2);
    m_listOrNone->setCurrentIndex(filteredCount() == 0 ? 1 : 0);
}

// Throws all chips away and builds them again from m_filter, so no chip has to be matched with the
// value it stood for.
void DiveListScreen::rebuildChips()
{
    auto* layout = m_chips->layout();
    // takeAt hands over the layout item but not its widget, so the two are freed separately. The
    // widgets go by deleteLater, since events for them may still be pending.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    const ThemePalette palette = PaletteContext::palette(this);
    const QColor text = toQColor(palette.textPrimary);
    const auto addChip = [&](const QString& label, const QString& name, std::function<void()> remove) {
        auto* chip = new QFrame(m_chips);
        chip->setObjectName(name);
        chip->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 8px; }")
                                .arg(name, toQColor(palette.border).name()));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 2, 4, 2);
        row->setSpacing(4);
        auto* caption = new QLabel(label, chip);
        caption->setObjectName(name + QStringLiteral("-label"));
        caption->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(text.name()));
        row->addWidget(caption);
        auto* close = new QToolButton(chip);
        close->setObjectName(name + QStringLiteral("-remove"));
        close->setToolTip(QStringLiteral("Remove"));
        close->setAutoRaise(true);
        close->setIcon(crossIcon(withAlpha(text, 0.7)));
        close->setIconSize(QSize(14, 14));
        connect(close, &QToolButton::clicked, this, [this, remove = std::move(remove)] {
            // Deferred: the chip that was clicked goes with the rebuild.
            QTimer::singleShot(0, this, remove);
        });
        row->addWidget(close);
        layout->addWidget(chip);
    };
    if (m_filter.mode) {
        addChip(QStringLiteral("Mode: ") + diveModeLabel(*m_filter.mode), QStringLiteral("dive-list-chip-mode"),
                [this] { setFilter(m_filter.copyWith(std::nullopt, std::nullopt, std::nullopt, true)); });
    }
    // kind picks the set a chip's removal works on: 0 sites, 1 buddies, anything else tags. The
    // same number must go with the matching set in the calls below.
    const auto addSet = [&](const std::set<std::string>& values, const QString& prefix, const QString& key, int kind) {
        for (const std::string& value : values) {
            const QString text = QString::fromStdString(value);
            // The value is captured as a copy, because the string in the set goes when the filter
            // is replaced, before the chip does.
            addChip(prefix + text, QStringLiteral("dive-list-chip-") + key + QLatin1Char('-') + text,
                    [this, value, kind] {
                        // Starts from the filter as it is at the click. With the tags "night" and
                        // "wreck", removing "night" keeps "wreck" and every site, buddy and mode.
                        DiveFilterSelection next = m_filter;
                        std::set<std::string>& set = kind == 0 ? next.sites : kind == 1 ? next.buddies : next.tags;
                        set.erase(value);
                        setFilter(next);
                    });
        }
    };
    addSet(m_filter.sites, QStringLiteral("Site: "), QStringLiteral("site"), 0);
    addSet(m_filter.buddies, QStringLiteral("Buddy: "), QStringLiteral("buddy"), 1);
    addSet(m_filter.tags, QStringLiteral("Tag: "), QStringLiteral("tag"), 2);
    m_chips->setVisible(!m_filter.isEmpty());
}

// Replaces the whole filter and leaves the applied query as it is; the two narrow the list
// together.
void DiveListScreen::setFilter(DiveFilterSelection selection)
{
    m_filter = std::move(selection);
    // The chips follow the filter alone, not each load.
    rebuildChips();
    applyNewSearch();
}

// Searches at once, without the typing delay. The timer is stopped first, or an earlier edit would
// run a second, needless search.
void DiveListScreen::setQuery(const QString& text)
{
    m_debounce->stop();
    m_search->setText(text);
    m_query = text;
    applyNewSearch();
}

void DiveListScreen::onQueryEdited(const QString&) { m_debounce->start(); }

void DiveListScreen::clearQuery()
{
    m_debounce->stop();
    // The × goes with the text: the keys stay in the field, not on the
    // next control after a button that is gone.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus != m_search && m_search->isAncestorOf(focus))
        m_search->setFocus(Qt::TabFocusReason);
    m_search->clear();
    // m_query is the text last searched for, not the text in the field. Letters typed and cleared
    // before the timer fired never reached the list, so no new pass is needed.
    if (!m_query.isEmpty()) {
        m_query.clear();
        applyNewSearch();
    }
}

// The sheet offers values from all stored dives, not only those now shown, so a narrow filter can
// be widened again. Without a choice the filter stays. The screen may be gone when the sheet
// closes, hence the QPointer.
QCoro::Task<> DiveListScreen::openFilterSheet()
{
    QPointer<DiveListScreen> self(this);
    try {
        DiveFilterFacets facets = buildFilterFacets(m_notifier.dives(), m_notifier.annotations());
        const std::optional<DiveFilterSelection> chosen = co_await showDiveFilterSheet(this, facets, m_filter);
        if (self && chosen)
            setFilter(*chosen);
    } catch (...) {
        util::debugLog("Filter sheet failed: " + describeListError(std::current_exception()).toStdString() + "\n");
    }
}

// The running number wins; a dive without one shows the number its dive computer gave. A running
// number of 57 is shown even if the computer counted 12.
std::int64_t DiveListScreen::numberShownFor(const db::Dive& dive) const
{
    return m_notifier.sequenceOf(dive.id).value_or(dive.dcDiveNumber);
}

// Asks, hides the row, writes the soft delete and then offers to undo it. The id is taken by value
// because the coroutine outlives the call, and the list item it came from may be replaced
// meanwhile.
QCoro::Task<> DiveListScreen::confirmDelete(std::string diveId)
{
    QPointer<DiveListScreen> self(this);
    const auto row = m_model->rowOfDive(diveId);
    const db::Dive* dive = nullptr;
    // dive points into this snapshot. Holding it for the whole coroutine keeps the pointer valid
    // even if a newer load is published while the dialog is open.
    const std::shared_ptr<const DiveListSnapshot> holding = m_notifier.snapshot();
    for (const DiveRow& candidate : *holding->dives)
        if (candidate->id == diveId)
            dive = candidate.get();
    if (!dive)
        co_return;
    // Taken before the delete, since a later load no longer numbers this dive; the dialog and the
    // message then name the same number.
    const std::int64_t number = numberShownFor(*dive);
    // The dialog belongs to the window and can be destroyed with it during the wait, so it is
    // tested before it is used again.
    QPointer<QDialog> dialog = makeDeleteDialog(window(), *dive, number);
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    // Past this point members are used, which is allowed only while the screen exists.
    if (!self)
        co_return;
    if (answer != QDialog::Accepted) {
        if (row)
            m_model->setSwipe(*row, 0); // the tile slides back
        co_return;
    }
    // The row goes at once, without waiting for the write or for the load that follows it.
    m_model->removeDive(diveId);
    DiveListNotifier* notifier = &m_notifier;
    try {
        co_await notifier->softDeleteDive(diveId);
    } catch (...) {
        util::debugLog("softDeleteDive failed: " + describeListError(std::current_exception()).toStdString() + "\n");
        if (self)
            MessageBar::show(this, QStringLiteral("Could not delete: ") + describeListError(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    // The UNDO action can run much later, so it holds guarded pointers and its own copy of the id
    // instead of this.
    QPointer<DiveListNotifier> guard(notifier);
    QPointer<DiveListView> view(m_view);
    // Offered on this page only: its UNDO and Ctrl+Z go when the diver
    // leaves the list, so no other page's Ctrl+Z brings the dive back.
    MessageBar::show(this, QStringLiteral("Dive #") + QString::number(number) + QStringLiteral(" deleted"),
                     m_deletedMessageMs,
                     QStringLiteral("UNDO"), [guard, view, diveId] {
                         if (!guard)
                             return;
                         // The dive comes back as the row the keys act on.
                         if (view)
                             view->makeCurrentWhenShown(diveId);
                         // The coroutine takes everything as parameters and captures nothing:
                         // parameters are copied into its frame, while captures would die with the
                         // lambda object at its first wait.
                         [](QPointer<DiveListNotifier> n, QPointer<DiveListView> v, std::string id) -> QCoro::Task<> {
                             try {
                                 co_await n->restoreDive(id);
                             } catch (...) {
                                 util::debugLog("restoreDive failed: " +
                                                describeListError(std::current_exception()).toStdString() + "\n");
                             }
                             // Reached after success and failure alike, so the view does not keep
                             // waiting for a dive that never returns.
                             if (v)
                                 v->stopWaitingForDive();
                         }(guard, view, diveId);
                     });
}

// Hands over the dives as filtered now, so paging follows the search. With a, b and c shown,
// opening b gives index 1; a dive not among them gives index 0.
void DiveListScreen::openDive(const db::Dive& dive)
{
    int index = 0;
    // The pager keeps its own copy of the rows: made once, on opening.
    std::vector<db::Dive> filtered;
    filtered.reserve(m_filtered->size());
    for (const DiveRow& row : *m_filtered) {
        if (row->id == dive.id)
            index = static_cast<int>(filtered.size());
        filtered.push_back(*row);
    }
    Q_EMIT openDiveRequested(filtered, index, m_notifier.sequenceByDiveId());
}

void DiveListScreen::showAsCurrent(const std::string& diveId)
{
    const std::optional<int> row = m_model->rowOfDive(diveId);
    if (!row)
        return;
    // NoUpdate moves the current row without touching the view's selection.
    m_view->selectionModel()->setCurrentIndex(m_model->index(*row), QItemSelectionModel::NoUpdate);
    m_view->scrollTo(m_model->index(*row));
}

// Reads the samples of every member, joins them and announces the result. The group is taken by
// value, so a load that replaces the list's items during the wait does not affect it.
QCoro::Task<> DiveListScreen::openMerged(MergeGroup group)
{
    QPointer<DiveListScreen> self(this);
    QPointer<QDialog> progress = new QDialog(window());
    progress->setObjectName(QStringLiteral("dive-merged-progress"));
    progress->setModal(true);
    progress->setWindowFlag(Qt::FramelessWindowHint);
    auto* layout = new QVBoxLayout(progress);
    auto* spinner = new BusySpinner(progress);
    spinner->setFixedSize(40, 40);
    layout->addWidget(spinner, 0, Qt::AlignCenter);
    progress->resize(96, 96);
    progress->open();
    // Every way out must call this, or the modal dialog would go on blocking the window. Once the
    // dialog is gone it does nothing.
    const auto close = [&progress] {
        if (progress) {
            progress->done(QDialog::Rejected);
            progress->deleteLater();
        }
    };
    // Let the spinner show before the reads.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // The dialog belongs to the window, not to this screen, so it is closed even when the screen
    // has gone.
    if (!self) {
        close();
        co_return;
    }
    try {
        std::vector<db::MergeMember> members;
        for (const DiveRow& row : group.dives) {
            const db::Dive& dive = *row;
            std::optional<model::SampleSet> samples = m_notifier.diveDao().getSamples(dive.id);
            // One member without samples stops the whole opening; no merged dive is built from a
            // part of the group.
            if (!samples) {
                close();
                MessageBar::show(this, QStringLiteral("Samples not available yet — try again later."), 4000);
                co_return;
            }
            members.push_back({dive, std::move(*samples)});
        }
        const db::MergeMember merged = db::buildMergedDive(members, group.groupId);
        // Closed before the signal, so whatever opens in answer does not come up under a modal
        // dialog.
        close();
        // The merged dive goes by its earliest member: that dive's running number, if it has one,
        // and its id are passed along.
        const std::string first = group.earliest().id;
        Q_EMIT openMergedDiveRequested(merged, m_notifier.sequenceOf(first), first);
    } catch (...) {
        // Nothing settles this case; the progress dialog must not stay.
        close();
        MessageBar::show(this, QStringLiteral("Could not open: ") + describeListError(std::current_exception()));
    }
}

// A tap on a single dive opens it, or toggles it in selection mode. A merged group cannot be
// toggled: it opens in either mode, unless the tap hit its menu button.
void DiveListScreen::onRowTapped(int row, QPoint pos)
{
    const DiveListItem* item = m_model->itemAt(row);
    if (!item)
        return;
    if (const auto* single = std::get_if<SingleDive>(item)) {
        if (m_notifier.selectionMode())
            m_notifier.toggleSelected(single->dive->id);
        else
            openDive(*single->dive);
        return;
    }
    const MergeGroup group = std::get<MergedGroupItem>(*item).group;
    const QRect rect = m_view->visualRect(m_model->index(row));
    // The delegate gives the menu button's place as a rectangle within the row, so the tap is
    // tested against it by hand. Both are in viewport coordinates; only the menu's position is
    // mapped to the screen.
    if (DiveRowDelegate::mergeMenuRect(rect).contains(pos)) {
        onContextMenu(row, m_view->viewport()->mapToGlobal(DiveRowDelegate::mergeMenuRect(rect).bottomLeft()), false);
        return;
    }
    openMerged(group);
}

void DiveListScreen::onContextMenu(int row, QPoint globalPos, bool byKeyboard)
{
    const DiveListItem* item = m_model->itemAt(row);
    if (!item)
        return;
    auto* menu = new QMenu(this);
    // The menu frees itself once closed, so nothing keeps a pointer to it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (const auto* single = std::get_if<SingleDive>(item)) {
        if (m_notifier.selectionMode()) {
            // Single dives have no menu in selection mode. This one was never shown, so closing
            // cannot free it and it is deleted here. Merged groups keep theirs.
            delete menu;
            return;
        }
        menu->setObjectName(QStringLiteral("dive-row-menu"));
        // Copied, as is the group id below: a load may replace the item while the menu is open.
        const std::string id = single->dive->id;
        QAction* remove = menu->addAction(QStringLiteral("Delete"));
        remove->setObjectName(QStringLiteral("dive-row-delete"));
        connect(remove, &QAction::triggered, this, [this, id] { confirmDelete(id); });
    } else {
        menu->setObjectName(QStringLiteral("dive-merge-menu"));
        menu->setToolTip(QStringLiteral("Merge options"));
        const std::string groupId = std::get<MergedGroupItem>(*item).group.groupId;
        QAction* unmerge = menu->addAction(QStringLiteral("Unmerge"));
        unmerge->setObjectName(QStringLiteral("dive-merge-unmerge"));
        QPointer<DiveListNotifier> notifier(&m_notifier);
        connect(unmerge, &QAction::triggered, this, [notifier, groupId] {
            if (!notifier)
                return;
            // As with UNDO, the values are passed as parameters so that they live in the
            // coroutine's frame. A failure ends in the debug log, since nothing awaits the task.
            [](QPointer<DiveListNotifier> n, std::string id) -> QCoro::Task<> {
                try {
                    co_await n->unmergeGroup(id);
                } catch (...) {
                    util::debugLog("unmergeGroup failed: " + describeListError(std::current_exception()).toStdString() + "\n");
                }
            }(notifier, groupId);
        });
    }
    popupRowMenu(*menu, *m_view, globalPos, byKeyboard);
}

} // namespace kb::ui
