// The "Subsurface Cloud" block of the Sync tab: the Subsurface Cloud account
// (saved in the system keyring), "Sync now" (reports in a message bar too),
// "Push to Subsurface", the result of the last sync however it was started
// (with the dives it skipped and where the two logs still differ), the
// one-time import of a whole repository, and when the log was last synced.
//
// Every flow awaits services that may answer after the block is gone; each
// one checks the block still exists before it touches any of it.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sync/subsurface_git/subsurface_sync.h"
#include "ui/shell/subsurface_push_message.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kb::subsurface {
class GitNetworkWatch;
class SecureStorageSubsurfaceCredentials;
class SubsurfaceBootstrapEvents;
struct SubsurfaceBootstrapResult;
} // namespace kb::subsurface

namespace kb::ui {

class KeptRoom;
class ProgressButton;
class SubsurfaceSyncRecord;

struct SubsurfaceSyncSectionDeps {
    using SyncAction = std::function<QCoro::Task<subsurface::SubsurfaceSyncResult>()>;
    using LastUploadLoader = std::function<QCoro::Task<std::optional<std::int64_t>>()>;
    using ImportStarter = std::function<std::shared_ptr<subsurface::SubsurfaceBootstrapEvents>()>;
    using Clock = std::function<QDateTime()>;

    std::shared_ptr<subsurface::SecureStorageSubsurfaceCredentials> credentials;
    /// One two-way sync; the orchestrator's syncNow.
    SyncAction syncAction;
    /// The latest upload time of a live dive, epoch seconds, or none.
    LastUploadLoader lastUploadLoader;
    /// Starts a bootstrap import; empty: the block offers no import.
    ImportStarter importStarter;
    /// Now; the system clock when empty.
    Clock clock;
    /// How often "Last synced" is told again while shown, so that it ages.
    std::chrono::milliseconds ageEvery = std::chrono::seconds(10);
    /// The network waits of the sync and the import: a silent server is
    /// named, with a Cancel, while one runs. None: no such line.
    QPointer<subsurface::GitNetworkWatch> networkWatch;
    /// False: no git host is configured; the block says so and how to set
    /// one, and offers nothing that needs the server.
    bool serverConfigured = true;
    /// Where every sync of the window is recorded, whoever started it; the
    /// block's result line and "Last synced" tell its last sync. None: the
    /// block keeps a record of its own syncs.
    QPointer<SubsurfaceSyncRecord> record;
    /// The number the dive list shows for a dive id: results name dives by
    /// it. Empty: by the dive computer's numbers.
    DiveListNumber listNumber;
};

class SubsurfaceSyncSection : public QWidget {
    Q_OBJECT

public:
    /// The lines the result room keeps: a headline and two sentences, or a
    /// failure over the result it left standing.
    static constexpr int kResultRoomLines = 3;

    explicit SubsurfaceSyncSection(SubsurfaceSyncSectionDeps deps, QWidget* parent = nullptr);
    ~SubsurfaceSyncSection() override;

    /// "Imported 3 dives. 12 already in Keelbright. 1 unmappable (manual entries skipped)."
    [[nodiscard]] static QString formatBootstrapResult(const subsurface::SubsurfaceBootstrapResult& result);
    /// As the Sync tab's, except that a moment in the future reads as its
    /// date and time.
    [[nodiscard]] static QString relativeTime(const QDateTime& moment, const QDateTime& now);

    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool pushing() const { return m_pushing; }
    [[nodiscard]] bool hydrated() const { return m_hydrated; }

private:
    QCoro::Task<> hydrate();
    QCoro::Task<> save();
    QCoro::Task<> runSync();
    QCoro::Task<> onPushPressed();
    QCoro::Task<> runBootstrapImport();
    QCoro::Task<> refreshLastSynced();

    [[nodiscard]] bool hasSavedCreds() const;
    [[nodiscard]] bool saveEnabled() const;
    [[nodiscard]] QDateTime now() const;
    void showMessage(const QString& text, int timeoutMs = 4000);
    void refresh();
    void rebuildPushResult();

    SubsurfaceSyncSectionDeps m_deps;

    bool m_passwordShown = false;
    bool m_busy = false;
    bool m_hydrated = false;
    QString m_savedEmail;
    QString m_savedPassword;
    std::optional<std::int64_t> m_lastSynced;
    QPointer<SubsurfaceSyncRecord> m_record;
    /// A sync this block started runs: it reads the upload time again itself.
    bool m_ownSync = false;
    /// The keyring could not be read or written.
    bool m_keyringProblem = false;
    /// The keyring failed a save while no notice said so: told in the result room.
    std::optional<QString> m_saveProblem;
    std::optional<QString> m_importProgress;
    std::shared_ptr<subsurface::SubsurfaceBootstrapEvents> m_importEvents;
    bool m_pushing = false;

    QLineEdit* m_email = nullptr;
    QLineEdit* m_password = nullptr;
    QAction* m_passwordToggle = nullptr;
    QPushButton* m_save = nullptr;
    ProgressButton* m_syncNow = nullptr;
    ProgressButton* m_import = nullptr;
    ProgressButton* m_push = nullptr;
    /// The result, the failure and a silent server share this room.
    KeptRoom* m_resultRoom = nullptr;
    QWidget* m_pushResult = nullptr;
    QVBoxLayout* m_pushResultLayout = nullptr;
    QLabel* m_saveError = nullptr;
    QLabel* m_pushError = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_noServer = nullptr;
    QLabel* m_keyring = nullptr;
    QWidget* m_stall = nullptr;
    QLabel* m_stallText = nullptr;
    QPushButton* m_stallCancel = nullptr;
};

} // namespace kb::ui
