/*
 * Turns the dive list's open requests into pages on the navigator: a plain dive gets a pager over
 * the dives passed along, a merged one a single screen with its samples already in memory. Each
 * route makes the page, sets its leave guard, ties its back signal to the navigator's pop, names
 * the control to start on and pushes the page last, when all of that is in place.
 */
#include "ui/dive_detail/dive_detail_routes.h"

#include <QPointer>

#include "ui/dive_detail/dive_detail_screen.h"
#include "ui/dives/dive_list_screen.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/shell/keyboard_order.h"
#include "ui/shell/nav_stack.h"

namespace kb::ui {

namespace {

/// A dive opens on its profile, where Left and Right move the crosshair,
/// once the profile is read.
QWidget* profileOf(QWidget* page)
{
    // Searched by name at each call, since a screen builds its profile after the samples are read;
    // until then the result is null.
    return page ? page->findChild<QWidget*>(QStringLiteral("crosshairOverlay")) : nullptr;
}

} // namespace

// The handlers keep a copy of `stores`, which holds references and pointers, so what these refer
// to must outlive the connections.
void connectDiveDetail(DiveListScreen& list, NavStack& nav, DiveDetailPagerStores stores)
{
    QPointer<NavStack> navigator(&nav);
    QPointer<DiveListScreen> opener(&list);
    QObject::connect(&list, &DiveListScreen::openDiveRequested, &nav,
                     [navigator, opener, stores](const std::vector<db::Dive>& dives, int index,
                                                 const DiveNumbers& numbers) {
                         // The pager's constructor throws on an empty list.
                         if (!navigator || dives.empty())
                             return;
                         runLogged("Open dive", [&] {
                             auto* pager = new DiveDetailPager(dives, index, stores, numbers);
                             navigator->setLeaveGuard(pager, [pager] { return pager->mayLeave(); });
                             QObject::connect(pager, &DiveDetailPager::backRequested, navigator, &NavStack::pop);
                             // Asks for the current page at each call, so after paging it finds
                             // the profile on screen and not the one first opened.
                             setFirstControl(*pager, [pager] { return profileOf(pager->currentPage()); });
                             // Back on the list, the dive last read is the current row.
                             QObject::connect(pager, &DiveDetailPager::currentChanged, opener, [opener, pager](int at) {
                                 if (opener && at >= 0 && at < pager->count())
                                     opener->showAsCurrent(pager->dives()[static_cast<std::size_t>(at)].id);
                             });
                             navigator->push(pager);
                         });
                     });
    QObject::connect(&list, &DiveListScreen::openMergedDiveRequested, &nav,
                     [navigator, stores](const db::MergeMember& merged, std::optional<std::int64_t> sequenceNumber,
                                         const std::string& annotationDiveId) {
                         if (!navigator)
                             return;
                         runLogged("Open merged dive", [&] {
                             DiveDetailOptions options;
                             options.sequenceNumber = sequenceNumber;
                             // A copy, shared with the screen, which may outlive the signal's
                             // argument; the samples are then not read from the database.
                             options.preloadedSamples = std::make_shared<const model::SampleSet>(merged.samples);
                             // Annotations are loaded under this id, not under the merged dive's
                             // own. With no attachment holder in the options, the media tab shows
                             // a text instead.
                             options.annotationDiveId = annotationDiveId;
                             auto* screen = new DiveDetailScreen(
                                 merged.dive, {stores.dives, stores.annotations, stores.equipment, stores.settings},
                                 std::move(options));
                             navigator->setLeaveGuard(screen, [screen] { return screen->mayLeave(); });
                             QObject::connect(screen, &DiveDetailScreen::backRequested, navigator, &NavStack::pop);
                             setFirstControl(*screen, [screen] { return profileOf(screen); });
                             navigator->push(screen);
                         });
                     });
}

void openStandaloneDive(NavStack& nav, const db::Dive& dive, DiveDetailPagerStores stores)
{
    // Default options: no previous or next dive, and the screen owns its annotation holder.
    auto* screen =
        new DiveDetailScreen(dive, {stores.dives, stores.annotations, stores.equipment, stores.settings});
    QPointer<NavStack> navigator(&nav);
    nav.setLeaveGuard(screen, [screen] { return screen->mayLeave(); });
    QObject::connect(screen, &DiveDetailScreen::backRequested, &nav, [navigator] {
        if (navigator)
            navigator->pop();
    });
    setFirstControl(*screen, [screen] { return profileOf(screen); });
    nav.push(screen);
}

} // namespace kb::ui
