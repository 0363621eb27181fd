#include "ui/settings/sync_tab.h"

#include "ui/components/setting_row.h"
#include "ui/components/settings_group.h"

namespace kb::ui {

SyncTab::SyncTab(SyncTabActions actions, QWidget* parent)
    : SettingsTabPage(QStringLiteral("settings-sync"), parent)
{
    auto* repair = new SettingsGroup(QStringLiteral("Repair"));
    auto row = [repair](const QString& key, const QString& title, const QString& subtitle, std::function<void()> tap,
                        bool destructive = false) {
        SettingRowOptions options;
        options.subtitle = subtitle;
        options.onTap = std::move(tap);
        options.destructive = destructive;
        auto* created = new SettingRow(title, std::move(options));
        created->setObjectName(key);
        repair->addRow(created);
    };
    row(QStringLiteral("settings-repair-reassign"), QStringLiteral("Re-assign dives to this account"),
        QStringLiteral("For dives imported while signed out or under another account"), std::move(actions.reassign));
    row(QStringLiteral("settings-repair-push"), QStringLiteral("Push stuck uploads"),
        QStringLiteral("When \"Syncing…\" never finishes"), std::move(actions.push));
    row(QStringLiteral("settings-repair-reset"), QStringLiteral("Reset local data"),
        QStringLiteral("Wipes this device; cloud data stays and syncs back"), std::move(actions.reset), true);
    addBlock(repair);
    finish();
}

} // namespace kb::ui
