// Where the dive list's dives open: a tapped dive in the pager over the
// list's dives, a merged group in a stand-alone detail screen. Both go on the
// Dives navigator with their leave guards, so back, home and closing the
// window ask before unsaved edits are lost.
#pragma once

#include "ui/dive_detail/dive_detail_pager.h"

namespace kb::ui {

class DiveListScreen;
class NavStack;

void connectDiveDetail(DiveListScreen& list, NavStack& nav, DiveDetailPagerStores stores);

/// Opens one dive on its own page (outside the pager, no previous or next
/// dive), with its leave guard, on `nav`.
void openStandaloneDive(NavStack& nav, const db::Dive& dive, DiveDetailPagerStores stores);

} // namespace kb::ui
