// The window as the diver gets it: over what start-up made, the data access
// objects the screens share, the tab shell with every screen and service
// attached, the settings screen, and the window around them. One unit, so
// that what the application runs is what its test runs.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "sync/subsurface_git/repo/subsurface_repo_factory.h"
#include "ui/app/startup.h"

namespace kb::platform {
class BleCentral;
class KeepAwake;
} // namespace kb::platform
namespace kb::repair {
class ShareService;
}
namespace kb::cloud {
class SupabaseClientRestUploader;
}
namespace kb::shearwater {
struct ImportNotifierOptions;
}
namespace kb::attachments {
class AttachmentServices;
}

namespace kb::ui {

class AppShell;
class FaviconLoader;
class SelkarApp;
struct AppCompositionStores;

/// The Subsurface git host and committer address: the build's, each
/// replaced by KEELBRIGHT_SUBSURFACE_GIT_HOST / _COMMITTER_EMAIL when that
/// is set and not blank.
[[nodiscard]] subsurface::SubsurfaceCloudConfig subsurfaceConfigFromBuildAndEnvironment();

/// Back in the foreground after having been away: reconnects the
/// replication client, whose stream may have died while the machine slept.
/// Not for the first activation, which start-up's own connect covers.
class ForegroundReconnect : public QObject {
    Q_OBJECT
public:
    explicit ForegroundReconnect(std::function<void()> reconnect, QObject* parent = nullptr);

    void onApplicationStateChanged(Qt::ApplicationState state);
    [[nodiscard]] int reconnects() const { return m_reconnects; }

private:
    std::function<void()> m_reconnect;
    bool m_wasInactive = false;
    int m_reconnects = 0;
};

/// What the composition reaches outside the process; tests swap them.
struct AppCompositionOptions {
    /// Makes a central over this computer's Bluetooth adapter; none: the
    /// radio through the platform. Whatever reaches real peers (the dive
    /// computer scan, the label printer, the analyzer bridge) goes through
    /// one, so every search tells the adapter's true state.
    std::function<std::shared_ptr<platform::BleCentral>()> radio;
    /// The dive computer scan's central; none: a radio.
    std::shared_ptr<platform::BleCentral> importCentral;
    /// Adjusts the import flow's options (tests: the simulated dive
    /// computer's logs and pauses).
    std::function<void(shearwater::ImportNotifierOptions&)> importFlow;
    /// The label printer's (and the analyzer bridge's) central; none: a
    /// radio, or with KEELBRIGHT_SIMULATED_DC=1 a simulated printer, and
    /// then the bridge, which has no simulated peer, goes through a radio.
    std::function<std::shared_ptr<platform::BleCentral>()> printerCentral;
    /// None: the session bus's screen saver.
    std::function<std::shared_ptr<platform::KeepAwake>()> keepAwake;
    /// How files leave the application; none: the save dialog over the window.
    std::shared_ptr<repair::ShareService> share;
    /// None: subsurfaceConfigFromBuildAndEnvironment().
    std::optional<subsurface::SubsurfaceCloudConfig> subsurface;
    /// The Subsurface clone folder; the data folder's when empty.
    std::function<QCoro::Task<QString>()> subsurfaceCloneFolder;
    /// None: the git work's own 30 s notice and 60 s more before it gives up.
    std::optional<subsurface::GitWaitLimits> subsurfaceWaitLimits;
    /// The favicon service; none: KEELBRIGHT_FAVICON_URL (no loader when
    /// that is unset too).
    std::optional<QUrl> faviconUrl;
};

class AppComposition {
public:
    /// Builds the window over `objects` (which must outlive it), not shown.
    /// A failing part throws StartupFailure naming it.
    static std::unique_ptr<AppComposition> compose(StartupObjects& objects, AppCompositionOptions options = {});
    ~AppComposition();
    AppComposition(const AppComposition&) = delete;
    AppComposition& operator=(const AppComposition&) = delete;

    [[nodiscard]] SelkarApp* window() const;
    [[nodiscard]] AppShell* shell() const;
    /// None without a cloud backend (nothing to reconnect).
    [[nodiscard]] ForegroundReconnect* foregroundReconnect() const { return m_reconnect; }
    /// None unless a favicon service is configured.
    [[nodiscard]] FaviconLoader* favicons() const { return m_favicons.get(); }
    [[nodiscard]] const std::shared_ptr<repair::ShareService>& share() const { return m_share; }
    /// The data access objects and the import flow the screens share.
    [[nodiscard]] AppCompositionStores& stores() const { return *m_stores; }
    [[nodiscard]] const std::shared_ptr<attachments::AttachmentServices>& attachmentServices() const
    {
        return m_attachments;
    }

private:
    explicit AppComposition(StartupObjects& objects);
    void build(AppCompositionOptions options);

    StartupObjects& m_objects;
    // Declared before the window so they go after it.
    std::unique_ptr<AppCompositionStores> m_stores;
    std::shared_ptr<db::SessionSource> m_signerSession;
    std::unique_ptr<cloud::SupabaseClientRestUploader> m_restWriter;
    std::unique_ptr<FaviconLoader> m_favicons;
    std::shared_ptr<repair::ShareService> m_share;
    std::shared_ptr<attachments::AttachmentServices> m_attachments;
    QPointer<SelkarApp> m_window;
    QPointer<AppShell> m_shell;
    QPointer<ForegroundReconnect> m_reconnect;
};

/// How a start-up or composition failure reaches the diver.
using StartupFailureReporter = std::function<void(const StartupFailure&)>;

/// The box "Keelbright could not start", naming the step and its error,
/// then the end of the event loop with code 1.
void showStartupFailure(const StartupFailure& failure);

/// The whole application: start-up, then the composed window shown. A
/// failure of either ends there and is reported by `reportFailure`.
class KeelbrightApplication {
public:
    explicit KeelbrightApplication(StartupOptions startup = {}, AppCompositionOptions composition = {},
                                   StartupFailureReporter reportFailure = showStartupFailure);
    ~KeelbrightApplication();

    /// Runs start-up and composition; never throws.
    QCoro::Task<> start();
    /// The window first, then the stores, then what start-up made.
    void shutdown();

    [[nodiscard]] AppComposition* composition() const { return m_composition.get(); }
    [[nodiscard]] StartupObjects* objects() const { return m_objects.get(); }

private:
    StartupOptions m_startupOptions;
    AppCompositionOptions m_compositionOptions;
    StartupFailureReporter m_reportFailure;
    std::unique_ptr<StartupObjects> m_objects;
    std::unique_ptr<AppComposition> m_composition;
};

/// Application name, version and locale; starts reading the bundled fonts
/// and the watermark on threads of their own (the composition registers the
/// fonts before its first widget).
void prepareApplication();

} // namespace kb::ui
