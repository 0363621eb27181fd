/*
 * Pages through a list of dives laid side by side as detail screens, with just the current one and
 * its direct neighbours built. A long enough drag, caught by an application-wide event filter, an
 * arrow or a key leads to slideTo, whose animation moves m_offset; when it finishes, onPageChanged
 * sets m_current, builds the new neighbourhood and tells the listeners. m_offset is the shift in
 * pixels that layoutPages adds to each page's place. Annotation and attachment holders are cached
 * by dive id and lent to the pages, so the pages have to be deleted before them.
 */
#include "ui/dive_detail/dive_detail_pager.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/charts/crosshair_overlay.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/components/page_key.h"
#include "ui/dive_detail/dive_detail_chrome.h"
#include "ui/dive_detail/dive_detail_screen.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/dive_detail/save_message.h"
#include "ui/shell/message_bar.h"

namespace kb::ui {

// The bars, the viewport and the animation are made before syncPages runs, because building a page
// loads its annotations, and a change signalled by that load already reaches refreshAppBar, which
// writes to m_appBar.
DiveDetailPager::DiveDetailPager(std::vector<db::Dive> dives, int initialIndex, DiveDetailPagerStores stores,
                                 DiveNumbers sequenceByDiveId, QWidget* parent)
    : QWidget(parent)
    , m_dives(std::move(dives))
    , m_stores(stores)
    , m_sequence(std::move(sequenceByDiveId))
{
    // Checked before the clamp: with no dives its upper bound would be -1, below the lower bound
    // 0, which std::clamp does not allow, and m_dives could not be indexed at all.
    if (m_dives.empty())
        throw std::invalid_argument("the pager needs at least one dive");
    setObjectName(QStringLiteral("dive-detail-pager"));
    // With three dives, 7 becomes 2 and -1 becomes 0.
    m_current = std::clamp(initialIndex, 0, count() - 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_appBar = new DiveDetailAppBar(QStringLiteral("pager"), this);
    connect(m_appBar, &DiveDetailAppBar::backRequested, this, &DiveDetailPager::backRequested);
    connect(m_appBar, &DiveDetailAppBar::previousRequested, this, &DiveDetailPager::goPrev);
    connect(m_appBar, &DiveDetailAppBar::nextRequested, this, &DiveDetailPager::goNext);
    // The holder is looked up at the click, so the one button serves whichever dive is on screen
    // by then.
    connect(m_appBar, &DiveDetailAppBar::saveRequested, this, [this] {
        DiveAnnotationsNotifier& holder = annotationsFor(m_dives[static_cast<std::size_t>(m_current)]);
        if (const std::optional<QString> message = holder.trySaveMessage())
            showSaveMessage(this, holder, *message);
    });
    layout->addWidget(m_appBar);
    m_tabBar = new DiveDetailTabBar(this);
    connect(m_tabBar, &DiveDetailTabBar::currentChanged, this, &DiveDetailPager::setTab);
    layout->addWidget(m_tabBar);
    m_viewport = new QWidget(this);
    m_viewport->setObjectName(QStringLiteral("pager-viewport"));
    // The stretch of 1 gives the viewport all the height the bars leave. It has no layout of its
    // own: layoutPages places the pages in it by hand.
    layout->addWidget(m_viewport, 1);

    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(kSlideMs);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_offset = value.toDouble();
        layoutPages();
    });
    // A slide from page 0 to page 1 at width 800 ends with m_offset at -800. Once m_current is 1,
    // page 1 belongs at 0 without any shift, so the offset is cleared first; otherwise the layout
    // inside onPageChanged would put the page one width too far left. After a slide back to the
    // same page onPageChanged returns early, and the layoutPages here is what settles the pages.
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        m_offset = 0;
        onPageChanged(m_slideTarget);
        layoutPages();
    });

    // The pager's keys answer anywhere in the window while it shows.
    addPageKey(this, QKeySequence(Qt::ALT | Qt::Key_Right), QStringLiteral("pager-next-key"), [this] { goNext(); });
    addPageKey(this, QKeySequence(Qt::ALT | Qt::Key_Left), QStringLiteral("pager-previous-key"), [this] { goPrev(); });
    // Raises the app bar's own signal, so key and button share one save handler; without unsaved
    // edits the key does nothing.
    addPageKey(this, QKeySequence::Save, QStringLiteral("pager-save-key"), [this] {
        if (annotationsFor(m_dives[static_cast<std::size_t>(m_current)]).isDirty())
            Q_EMIT m_appBar->saveRequested();
    });

    // Mouse events go to the widgets inside the pages, not to the pager, so the filter sits on the
    // application. It therefore sees the events of the whole program and has to sort out its own.
    qApp->installEventFilter(this);
    syncPages();
    refreshAppBar();
}

DiveDetailPager::~DiveDetailPager()
{
    // Filter and animation stop first, so that no mouse event or animation step lays out pages
    // that are being deleted.
    qApp->removeEventFilter(this);
    m_slide->stop();
    // Pages first: they borrow the holders. Unsaved edits go with them.
    for (auto& [index, page] : m_pages)
        delete page;
    m_pages.clear();
    // A change signalled while the holders go would run refreshAppBar, which could add a new
    // holder to the map being cleared.
    for (auto& [id, holder] : m_annotationsByDiveId)
        disconnect(holder.get(), nullptr, this, nullptr);
    m_annotationsByDiveId.clear();
    for (auto& [id, holder] : m_attachmentsByDiveId)
        holder->dispose();
    m_attachmentsByDiveId.clear();
}

DiveDetailScreen* DiveDetailPager::page(int index) const
{
    const auto it = m_pages.find(index);
    return it == m_pages.end() ? nullptr : it->second;
}

// Ascending, since the map is ordered by index.
std::vector<int> DiveDetailPager::builtPages() const
{
    std::vector<int> indexes;
    for (const auto& [index, page] : m_pages)
        indexes.push_back(index);
    return indexes;
}

bool DiveDetailPager::animating() const { return m_slide->state() == QAbstractAnimation::Running; }

std::int64_t DiveDetailPager::diveNumber(const db::Dive& dive) const
{
    const auto it = m_sequence.find(dive.id);
    return it != m_sequence.end() ? it->second : dive.dcDiveNumber;
}

// The holder is put in the map and connected before it loads. A change signalled during the load
// runs refreshAppBar, which asks for the current dive's holder again; it has to find this one, or
// it would make another and load without end. The reference stays valid while the map grows,
// because the map holds a pointer to the object.
DiveAnnotationsNotifier& DiveDetailPager::annotationsFor(const db::Dive& dive)
{
    auto it = m_annotationsByDiveId.find(dive.id);
    if (it != m_annotationsByDiveId.end())
        return *it->second;
    auto holder = std::make_unique<DiveAnnotationsNotifier>(m_stores.annotations, m_stores.equipment);
    DiveAnnotationsNotifier& ref = *holder;
    m_annotationsByDiveId.emplace(dive.id, std::move(holder));
    connect(&ref, &DiveAnnotationsNotifier::changed, this, &DiveDetailPager::refreshAppBar);
    // Another writer's change under the diver's unsaved edits: said while
    // they are pending, gone once they are saved or dropped.
    connect(&ref, &DiveAnnotationsNotifier::noticeRaised, this, [this, &ref, id = dive.id](const QString& text) {
        if (m_dives[static_cast<std::size_t>(m_current)].id == id)
            MessageBar::showNotice(this, text, 0, ref.noticeKey());
    });
    // Saved with nothing to say, or dropped: a warning of what the save
    // would do, still waiting, would be read after the fact.
    connect(&ref, &DiveAnnotationsNotifier::noticeDropped, this,
            [this, &ref] { MessageBar::withdrawNotice(this, ref.noticeKey()); });
    runLogged("load", [&ref, &dive] { ref.load(dive.id); });
    return ref;
}

// Cached like the annotations, but without connections: nothing in the app bar depends on
// attachments.
DiveAttachmentsNotifier& DiveDetailPager::attachmentsFor(const db::Dive& dive)
{
    auto it = m_attachmentsByDiveId.find(dive.id);
    if (it != m_attachmentsByDiveId.end())
        return *it->second;
    auto holder = std::make_unique<DiveAttachmentsNotifier>(m_stores.attachments, m_stores.uploader);
    DiveAttachmentsNotifier& ref = *holder;
    m_attachmentsByDiveId.emplace(dive.id, std::move(holder));
    runLogged("load", [&ref, &dive] { ref.load(dive.id); });
    return ref;
}

DiveAnnotationsNotifier* DiveDetailPager::cachedAnnotations(const std::string& diveId) const
{
    const auto it = m_annotationsByDiveId.find(diveId);
    return it == m_annotationsByDiveId.end() ? nullptr : it->second.get();
}

// Walks m_dives rather than the map, which is ordered by id. A dive without a cached holder was
// not edited here, and asking for one through annotationsFor would load it. The pointers returned
// refer to the pager's own list and holders, so they end with the pager.
std::vector<DiveDetailPager::DirtyPage> DiveDetailPager::dirtyPages() const
{
    std::vector<DirtyPage> dirty;
    for (const db::Dive& dive : m_dives)
        if (DiveAnnotationsNotifier* holder = cachedAnnotations(dive.id); holder && holder->isDirty())
            dirty.push_back({&dive, holder});
    return dirty;
}

// Has to run after each change of m_current. Going from page 3 to 4 deletes page 2, keeps 3 and 4
// and builds 5. Deleting a page loses no edits, as these live in the holders.
void DiveDetailPager::syncPages()
{
    // Only the page on screen and its neighbours exist.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (std::abs(it->first - m_current) > 1) {
            delete it->second;
            // erase returns the next entry, so this branch must not advance the iterator as well.
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
    // The bounds are cut to the list: at page 0 of five the range is 0 to 1, with a single dive 0
    // to 0.
    for (int i = std::max(0, m_current - 1); i <= std::min(count() - 1, m_current + 1); ++i) {
        if (m_pages.count(i))
            continue;
        const db::Dive& dive = m_dives[static_cast<std::size_t>(i)];
        DiveDetailOptions options;
        if (i >= 1)
            options.onPrevious = [this] { goPrev(); };
        if (i < count() - 1)
            options.onNext = [this] { goNext(); };
        // Lent, not given: the screen neither loads nor discards a holder passed in here.
        // Neighbours load theirs as soon as they are built.
        options.annotations = &annotationsFor(dive);
        options.attachments = &attachmentsFor(dive);
        options.downloader = m_stores.downloader;
        options.share = m_stores.share;
        options.favicons = m_stores.favicons;
        const auto seq = m_sequence.find(dive.id);
        if (seq != m_sequence.end())
            options.sequenceNumber = seq->second;
        // In this mode the screen makes no app bar, tab bar or keys, since the pager's serve all
        // its pages.
        options.pagerMode = true;
        auto* page = new DiveDetailScreen(dive, {m_stores.dives, m_stores.annotations, m_stores.equipment,
                                                 m_stores.settings},
                                          std::move(options), m_viewport);
        page->setObjectName(QStringLiteral("pager-page-%1").arg(i));
        // The page has no tabs yet; it remembers the choice and shows that tab once its samples
        // are read.
        page->setCurrentTab(m_tab);
        page->show();
        m_pages.emplace(i, page);
    }
    layoutPages();
}

// At width 800 with page 2 current and an offset of -200, page 2 lies at -200, page 3 at 600 and
// page 1 at -1000, where it is hidden.
void DiveDetailPager::layoutPages()
{
    const int w = m_viewport->width();
    const int h = m_viewport->height();
    for (auto& [index, page] : m_pages) {
        const int x = static_cast<int>(std::lround((index - m_current) * w + m_offset));
        page->setGeometry(x, 0, w, h);
        // The current page is tested by index because at width 0, before the first layout, the
        // range check would hide it too.
        page->setVisible(index == m_current || (x > -w && x < w));
    }
}

void DiveDetailPager::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPages();
}

// A request during a running slide is dropped, not queued. The slide starts from m_offset, so a
// released drag goes on from where the pointer left it.
void DiveDetailPager::slideTo(int target)
{
    if (target < 0 || target >= count() || target == m_current)
        return;
    if (animating())
        return;
    m_slideTarget = target;
    m_slide->setStartValue(m_offset);
    // At width 800 this is -800 for the next page and 800 for the previous one.
    m_slide->setEndValue(static_cast<double>(m_viewport->width() * (m_current - target)));
    m_slide->start();
}

void DiveDetailPager::goNext()
{
    if (m_current < count() - 1)
        slideTo(m_current + 1);
}

void DiveDetailPager::goPrev()
{
    if (m_current > 0)
        slideTo(m_current - 1);
}

// The bar for the dive being left comes first, while m_current still names it. The signal goes out
// last, so that a listener finds the new page built and the app bar up to date.
void DiveDetailPager::onPageChanged(int index)
{
    if (index == m_current)
        return;
    const db::Dive& left = m_dives[static_cast<std::size_t>(m_current)];
    if (DiveAnnotationsNotifier* holder = cachedAnnotations(left.id); holder && holder->isDirty())
        showUnsavedBar(left, *holder);
    m_current = index;
    syncPages();
    refreshAppBar();
    Q_EMIT currentChanged(index);
}

void DiveDetailPager::showUnsavedBar(const db::Dive& dive, DiveAnnotationsNotifier& holder)
{
    // The action runs when the bar is used, which may be after the pager and its holders are gone,
    // hence the guarded pointers.
    QPointer<DiveDetailPager> self(this);
    QPointer<DiveAnnotationsNotifier> target(&holder);
    // It carries "Save", so it stays until used or dismissed, and goes as
    // soon as the dive is saved or its edits dropped, by whatever route.
    showPendingEditsBar(this, holder, QStringLiteral("Unsaved annotations on dive #%1").arg(diveNumber(dive)),
                        QStringLiteral("Save"), [self, target] {
                            if (!self || !target)
                                return;
                            if (const std::optional<QString> message = target->trySaveMessage())
                                showSaveMessage(self, *target, *message);
                        });
}

// Runs on a change in any cached holder, so it reads everything from the current dive and not from
// the sender.
void DiveDetailPager::refreshAppBar()
{
    const db::Dive& dive = m_dives[static_cast<std::size_t>(m_current)];
    DiveAnnotationsNotifier& holder = annotationsFor(dive);
    m_appBar->setTitle(QStringLiteral("Dive #%1").arg(diveNumber(dive)), diveSubtitle(dive, holder.annotation()));
    m_appBar->setNavigation(m_current >= 1, m_current < count() - 1);
    m_appBar->setDirty(holder.isDirty());
}

// m_tab is kept for pages built later; those that exist are switched at once, so paging stays on
// the same tab.
void DiveDetailPager::setTab(DetailTab tab)
{
    m_tab = tab;
    for (auto& [index, page] : m_pages)
        page->setCurrentTab(tab);
}

bool DiveDetailPager::mayLeave()
{
    const std::vector<DirtyPage> dirty = dirtyPages();
    if (dirty.empty())
        return true;
    QStringList labels;
    for (const DirtyPage& page : dirty)
        labels << QStringLiteral("#%1").arg(diveNumber(*page.dive));
    switch (askLeaveWithDirtyPages(this, labels)) {
    case LeaveAnswer::stay:
        return false;
    case LeaveAnswer::discard:
        // Dropped now, not when the pager goes: a pager kept behind another
        // tab must not go on holding them.
        for (const DirtyPage& page : dirty)
            runLogged("discard", [&page] { page.holder->discard(); });
        return true;
    case LeaveAnswer::save:
        // Any message from trySaveMessage ends the run. If the second of three dives returns one,
        // the first stays saved.
        for (const DirtyPage& page : dirty) {
            if (const std::optional<QString> message = page.holder->trySaveMessage()) {
                // The remaining dives stay unsaved and the pager open.
                showSaveMessage(this, *page.holder, *message);
                return false;
            }
        }
        return true;
    }
    // Any other answer counts as staying.
    return false;
}

// isAncestorOf is false for the viewport itself, hence the separate test, and for widgets in
// another window, so drags in a dialog opened from a page do not count. An object that is no
// widget fails the cast.
bool DiveDetailPager::isInViewport(QObject* object) const
{
    auto* widget = qobject_cast<QWidget*>(object);
    return widget && (widget == m_viewport || m_viewport->isAncestorOf(widget));
}

bool DiveDetailPager::eventFilter(QObject* watched, QEvent* event)
{
    // A sideways drag anywhere over the pages turns them; the pages still get
    // the events (a crosshair scrub, once it holds, keeps the drag).
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    if (!isVisible() || !isInViewport(watched))
        return QWidget::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Global, because each watched widget has its own coordinates and the pages move under the
    // pointer during the drag.
    const QPointF global = mouse->globalPosition();
    if (type == QEvent::MouseButtonPress) {
        // In text fields and on sliders a drag already has a meaning of its own, so a press there
        // does not start paging.
        const bool typing = qobject_cast<QLineEdit*>(watched) || qobject_cast<QPlainTextEdit*>(watched) ||
            qobject_cast<QTextEdit*>(watched) || qobject_cast<QAbstractSlider*>(watched);
        if (mouse->button() == Qt::LeftButton && !typing && !animating())
            m_press = global;
        m_dragging = false;
        return false;
    }
    if (!m_press)
        return false;
    const double dx = global.x() - m_press->x();
    const double dy = global.y() - m_press->y();
    if (type == QEvent::MouseMove) {
        if (!(mouse->buttons() & Qt::LeftButton)) {
            m_press.reset();
            return false;
        }
        if (!m_dragging) {
            // Asked until paging has begun. If a scrub holds, the press is forgotten and the rest
            // of this drag cannot turn the page.
            for (auto* overlay : m_viewport->findChildren<CrosshairOverlay*>())
                if (overlay->scrubbing()) {
                    m_press.reset();
                    return false;
                }
            // A move of 30 across and 10 down starts paging. With 20 down it does not, as 30 is
            // less than twice 20, which leaves steep drags to scrolling.
            if (std::abs(dx) < kDragSlop || std::abs(dx) < 2 * std::abs(dy))
                return false;
            m_dragging = true;
        }
        const bool hasNeighbour = dx < 0 ? m_current < count() - 1 : m_current > 0;
        // At either end of the list the page follows at a quarter of the distance: a drag of 100
        // shifts it by 25.
        m_offset = hasNeighbour ? dx : dx * 0.25;
        layoutPages();
        return false;
    }
    // Release.
    m_press.reset();
    if (!m_dragging)
        return false;
    m_dragging = false;
    // At width 800 the pointer has to travel more than 200 from the press; at exactly 200 the page
    // slides back.
    const double threshold = m_viewport->width() / 4.0;
    int target = m_current;
    if (dx < -threshold && m_current < count() - 1)
        target = m_current + 1;
    else if (dx > threshold && m_current > 0)
        target = m_current - 1;
    if (target == m_current) {
        // slideTo refuses the current page, so the way back is started here. The target must be
        // set as well: it begins at 0, and in a pager opened on page 5 the first slide back would
        // otherwise end on page 0.
        m_slideTarget = m_current;
        m_slide->setStartValue(m_offset);
        m_slide->setEndValue(0.0);
        m_slide->start();
    } else {
        slideTo(target);
    }
    return false;
}

} // namespace kb::ui
