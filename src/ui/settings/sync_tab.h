// The Sync settings tab: the cloud account ("Keelbright account": sign in,
// or who is signed in with the live replication status and sign-out), the
// Subsurface Cloud block when the shell has a Subsurface orchestrator, and
// the "Repair" group that runs the settings screen's repair tools (those that
// work on a cloud account only in a copy with a cloud server). The tab
// keeps no state of its own; the settings screen builds it from the objects
// the shell owns.
#pragma once

#include <QDateTime>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/cloud/sync_status_snapshot.h"
#include "ui/settings/settings_tab_page.h"
#include "ui/shell/subsurface_push_message.h"

class QVBoxLayout;

namespace kb::cloud {
class AuthService;
class SyncStatusSource;
} // namespace kb::cloud
namespace kb::db {
class DiveDao;
}
namespace kb::subsurface {
class SecureStorageSubsurfaceCredentials;
class SubsurfaceBootstrapImporter;
class SubsurfaceSync;
class GitNetworkWatch;
} // namespace kb::subsurface

namespace kb::ui {

class SettingRow;
class SettingsGroup;
class SubsurfaceSyncRecord;
class SubsurfaceSyncSection;

struct SyncTabActions {
    std::function<void()> reassign;
    std::function<void()> push;
    std::function<void()> reset;
};

/// What the tab is built from. Without an auth service the account group
/// is left out and, as without a cloud server, so are the Repair rows that
/// need one; without a status source the status reads offline.
struct SyncTabDeps {
    using Clock = std::function<QDateTime()>;

    cloud::AuthService* auth = nullptr;
    cloud::SyncStatusSource* status = nullptr;
    /// None: no "Subsurface Cloud" group.
    std::shared_ptr<subsurface::SubsurfaceSync> orchestrator;
    std::shared_ptr<subsurface::SecureStorageSubsurfaceCredentials> credentials;
    db::DiveDao* dives = nullptr;
    /// None: the Subsurface block offers no import.
    std::shared_ptr<subsurface::SubsurfaceBootstrapImporter> importer;
    /// The sync's and the import's network waits; none: no "No answer" line.
    subsurface::GitNetworkWatch* networkWatch = nullptr;
    /// Whether a Subsurface server (git host) is configured.
    bool subsurfaceServerConfigured = true;
    /// Where every Subsurface sync of the window is recorded; none: the
    /// block records only its own.
    QPointer<SubsurfaceSyncRecord> subsurfaceRecord;
    /// The number the dive list shows for a dive id: the Subsurface block
    /// names dives by it. Empty: by the dive computer's numbers.
    DiveListNumber listNumber;
    /// Now; the system clock when empty.
    Clock clock;
    /// How often the "Last synced" times are told again while shown, so
    /// that they age.
    std::chrono::milliseconds ageEvery = std::chrono::seconds(10);
};

class SyncTab : public SettingsTabPage {
    Q_OBJECT

public:
    explicit SyncTab(SyncTabActions actions, QWidget* parent = nullptr);
    SyncTab(SyncTabDeps deps, SyncTabActions actions, QWidget* parent = nullptr);

    /// "🔴 Offline", "🟡 Syncing…" or "🟢 Synced", then "  Last synced: "
    /// and how long ago when the snapshot has a last synced time.
    [[nodiscard]] static QString formatSyncStatus(const cloud::SyncStatusSnapshot& snapshot, const QDateTime& now);
    /// How long before `now` the moment was; a future moment is "just now".
    [[nodiscard]] static QString relativeTime(const QDateTime& moment, const QDateTime& now);

    /// Whether this copy has a cloud server to sign in to: without one the
    /// Repair group offers only the reset of this device.
    [[nodiscard]] bool hasCloud() const;
    [[nodiscard]] bool hasSubsurface() const { return m_subsurface != nullptr; }
    [[nodiscard]] bool hasImporter() const { return static_cast<bool>(m_deps.importer); }
    [[nodiscard]] SubsurfaceSyncSection* subsurfaceSection() const { return m_subsurface; }

private:
    void rebuildAccountRow();
    SettingRow* buildSignInRow();
    SettingRow* buildSignedInRow();
    void openAuthSheet();
    QCoro::Task<> confirmSignOut();
    [[nodiscard]] QDateTime now() const;
    /// Tells the account's status again with the time passed since.
    void ageStatus();

    SyncTabDeps m_deps;
    QWidget* m_accountHolder = nullptr;
    QVBoxLayout* m_accountLayout = nullptr;
    QPointer<SettingRow> m_accountRow;
    SubsurfaceSyncSection* m_subsurface = nullptr;
};

} // namespace kb::ui
