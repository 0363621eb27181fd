// The Sync settings tab. For now it holds the "Repair" group: re-assign dives
// to the signed-in account, push stuck uploads, reset the local data. The
// account and Subsurface groups join it above the repair group.
#pragma once

#include "ui/settings/settings_tab_page.h"

#include <functional>

namespace kb::ui {

struct SyncTabActions {
    std::function<void()> reassign;
    std::function<void()> push;
    std::function<void()> reset;
};

class SyncTab : public SettingsTabPage {
    Q_OBJECT

public:
    explicit SyncTab(SyncTabActions actions, QWidget* parent = nullptr);
};

} // namespace kb::ui
