// How appDataPaths() resolves once per process: kept out of the public
// header, since only that function and its tests build one.
#pragma once

#include <QFuture>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "data/app_data_paths.h"

namespace kb {

/// Runs a resolution at most once, on a worker thread of its own, and hands
/// the one result (or the one failure) to every caller, including callers
/// that arrive while it is still running. A failure is kept, never retried.
class AppDataPathsOnce {
public:
    explicit AppDataPathsOnce(std::function<AppDataPaths()> resolve);
    /// Waits for a resolution still running.
    ~AppDataPathsOnce();
    AppDataPathsOnce(const AppDataPathsOnce&) = delete;
    AppDataPathsOnce& operator=(const AppDataPathsOnce&) = delete;

    /// The first call starts the resolution; every call returns the same
    /// future. Thread-safe.
    [[nodiscard]] QFuture<AppDataPathsPtr> get();

private:
    std::function<AppDataPaths()> m_resolve;
    std::mutex m_mutex;
    std::optional<QFuture<AppDataPathsPtr>> m_future;
    std::thread m_worker;
};

} // namespace kb
