// How the last Subsurface sync ended, whoever started it: the Dives tab's
// "Push to Subsurface Cloud", or "Sync now" and "Push to Subsurface" of the
// Sync tab. The shell keeps one for the window's life and every start runs
// through it, so the Sync tab's result line and "Last synced" tell the last
// sync however it was started and however often the tab was built again.
#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <optional>

#include "sync/subsurface_git/subsurface_sync.h"

namespace kb::ui {

class SubsurfaceSyncRecord : public QObject {
    Q_OBJECT

public:
    /// Now, in whole epoch seconds.
    using Clock = std::function<std::int64_t()>;
    using SyncAction = std::function<QCoro::Task<subsurface::SubsurfaceSyncResult>()>;

    /// `clock`: the system clock when empty.
    explicit SubsurfaceSyncRecord(Clock clock = {}, QObject* parent = nullptr);

    /// Runs one sync through `action` and records how it ended: its result
    /// (the failure line cleared) or its failure (the last result kept).
    /// Gives the result, or fails as the sync did.
    QCoro::Task<subsurface::SubsurfaceSyncResult> run(SyncAction action);

    /// A sync started through this record has not ended yet.
    [[nodiscard]] bool running() const { return m_running > 0; }
    /// The result of the last sync that succeeded.
    [[nodiscard]] const std::optional<subsurface::SubsurfaceSyncResult>& lastResult() const { return m_lastResult; }
    /// Why the last sync failed (what follows "Sync failed: "); none once a
    /// later sync started.
    [[nodiscard]] const std::optional<QString>& lastFailure() const { return m_lastFailure; }
    /// When a sync last succeeded, pushed dives or not: a sync that found
    /// nothing to push is a sync all the same.
    [[nodiscard]] std::optional<std::int64_t> lastSucceededAt() const { return m_lastSucceededAt; }

    /// The account was saved again: a failure about it no longer holds.
    void clearFailure();

Q_SIGNALS:
    /// A sync started or ended, or the failure line was cleared.
    void changed();
    /// A sync ended, after changed().
    void ended();

private:
    Clock m_clock;
    int m_running = 0;
    std::optional<subsurface::SubsurfaceSyncResult> m_lastResult;
    std::optional<QString> m_lastFailure;
    std::optional<std::int64_t> m_lastSucceededAt;
};

} // namespace kb::ui
