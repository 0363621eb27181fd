// The process-wide log of dive-computer link events: "ble-debug.log" in the
// data folder, one line per event (local time, a space, the message), moved
// to "ble-debug.log.prev" when it is over 2 MiB at its first opening in a
// process. Logging never fails its caller and never waits for the file.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QFuture>
#include <QObject>

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kb::shearwater {

class BleDebugLogger : public QObject {
    Q_OBJECT
public:
    struct Paths {
        std::filesystem::path log;
        std::filesystem::path previous;
    };
    /// Resolves the two paths once; a failed future turns file logging off.
    using PathsProvider = std::function<QFuture<Paths>()>;

    /// Larger than this at opening, the log becomes the previous log.
    static constexpr std::uintmax_t kRotateAboveBytes = 0x200000;

    /// The logger of this process, over the data folder's paths.
    static BleDebugLogger& instance();

    explicit BleDebugLogger(PathsProvider paths, QObject* parent = nullptr);
    /// Replaces where instance() writes, for tests that must not touch the
    /// user's data folder; only before its file is opened.
    void setPathsProvider(PathsProvider paths);
    ~BleDebugLogger() override;

    /// Prints "[BLE] " + message to the debug console and appends the line
    /// to the file (buffered until the file is open).
    void log(const std::string& message);
    /// Opens the file if needed (awaiting that), then flushes it, so the file
    /// holds every line logged so far. Returns at once while an opening
    /// started by log() is still running.
    QCoro::Task<void> flush();
    /// The log file's path; resolves the paths if needed. Empty when they
    /// cannot be resolved.
    QCoro::Task<std::filesystem::path> filePath();

    [[nodiscard]] bool fileLoggingOff() const { return m_off; }
    [[nodiscard]] std::size_t bufferedLines() const { return m_buffer.size(); }

    /// "YYYY-MM-DDTHH:MM:SS.mmm message" (three more digits when the time
    /// has microseconds, which Qt's clock does not give).
    [[nodiscard]] static std::string formatLine(const QDateTime& localTime, const std::string& message);

private:
    QCoro::Task<void> openSink();
    QCoro::Task<bool> resolvePaths();
    void turnOff();

    PathsProvider m_provider;
    std::optional<Paths> m_paths;
    std::unique_ptr<QFile> m_sink;
    bool m_opening = false;
    std::vector<std::string> m_buffer;
    bool m_off = false;
};

} // namespace kb::shearwater
