/*
 * Prints link events to the debug console and appends them to a file that a coroutine opens on
 * first use. Until the file is open, lines wait in m_buffer; openSink resolves the paths, rotates
 * a large log, writes the buffer out and sets m_sink, after which log() writes directly. A failure
 * on the way ends in turnOff, which stops file logging but not the console output. m_opening keeps
 * a second opening from starting while the first is suspended.
 */
#include "shearwater/ble/ble_debug_logger.h"

#include <QDebug>

#include <QCoro/QCoroFuture>

#include <system_error>

#include "data/app_data_paths.h"

namespace kb::shearwater {

BleDebugLogger& BleDebugLogger::instance()
{
    // Allocated once and not deleted, so the reference stays valid even for code that runs during
    // static destruction.
    static BleDebugLogger* logger = new BleDebugLogger([] {
        return kb::appDataPaths().then([](const kb::AppDataPathsPtr& p) {
            return Paths{p->bleDebugLogFile(), p->previousBleDebugLogFile()};
        });
    });
    return *logger;
}

BleDebugLogger::BleDebugLogger(PathsProvider paths, QObject* parent)
    : QObject(parent)
    , m_provider(std::move(paths))
{
}

BleDebugLogger::~BleDebugLogger() = default;

void BleDebugLogger::setPathsProvider(PathsProvider paths)
{
    // Resolved paths block the change even when only filePath() asked for them. If the old
    // provider failed, m_paths is still empty, so a new one is accepted and file logging gets
    // another try.
    if (m_sink || m_opening || m_paths)
        return;
    m_provider = std::move(paths);
    m_off = false;
}

std::string BleDebugLogger::formatLine(const QDateTime& localTime, const std::string& message)
{
    return localTime.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() + " " + message;
}

void BleDebugLogger::log(const std::string& message)
{
    const std::string line = formatLine(QDateTime::currentDateTime(), message);
    qDebug().noquote() << QString::fromStdString("[BLE] " + message);
    if (m_sink) {
        const std::string withBreak = line + "\n";
        if (m_sink->write(withBreak.data(), static_cast<qint64>(withBreak.size())) < 0)
            turnOff();
        return;
    }
    // Checked before buffering, so that lines do not pile up with no file to take them.
    if (m_off)
        return;
    // Buffered before openSink starts: the task runs at once up to its first suspension, and could
    // otherwise write the buffer out without this line.
    m_buffer.push_back(line);
    if (!m_opening)
        (void)openSink(); // runs on by itself; log() never waits for the file
}

void BleDebugLogger::turnOff()
{
    m_off = true;
    m_sink.reset();
    m_buffer.clear();
}

QCoro::Task<bool> BleDebugLogger::resolvePaths()
{
    if (m_paths)
        co_return true;
    try {
        m_paths = co_await m_provider();
    } catch (...) {
        // m_paths stays empty, so a later filePath() asks the provider again.
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> BleDebugLogger::openSink()
{
    if (m_sink || m_opening || m_off)
        co_return;
    m_opening = true;
    bool ok = false;
    try {
        // Awaited into a local: GCC 12 leaks the awaited task's frame when
        // the co_await stands in an if condition.
        const bool resolved = co_await resolvePaths();
        if (resolved) {
            std::error_code ec;
            const auto& paths = *m_paths;
            // On an error file_size returns the largest uintmax_t, which is above the limit; the
            // !ec test keeps that from counting as a large log. A log of exactly 2097152 bytes
            // stays, one byte more rotates it.
            if (std::filesystem::exists(paths.log, ec) &&
                std::filesystem::file_size(paths.log, ec) > kRotateAboveBytes && !ec) {
                std::filesystem::remove(paths.previous, ec);
                std::error_code renameError;
                std::filesystem::rename(paths.log, paths.previous, renameError);
                // Goes to the catch below, so a large log that cannot be moved turns file logging
                // off instead of growing further.
                if (renameError)
                    throw std::filesystem::filesystem_error("rotate", paths.log, renameError);
            }
            auto file = std::make_unique<QFile>(QString::fromStdU16String(paths.log.u16string()));
            if (file->open(QIODevice::WriteOnly | QIODevice::Append)) {
                bool written = true;
                // No co_await stands between this loop and the setting of m_sink, so a log() call
                // on the same thread cannot add a line that misses the file.
                for (const std::string& line : m_buffer) {
                    const std::string withBreak = line + "\n";
                    written = written && file->write(withBreak.data(), static_cast<qint64>(withBreak.size())) >= 0;
                }
                if (written) {
                    m_buffer.clear();
                    m_sink = std::move(file);
                    ok = true;
                }
            }
        }
    } catch (...) {
        ok = false;
    }
    if (!ok)
        turnOff();
    m_opening = false;
}

QCoro::Task<void> BleDebugLogger::flush()
{
    if (!m_sink && !m_opening && !m_off)
        co_await openSink();
    if (m_sink)
        m_sink->flush();
}

QCoro::Task<std::filesystem::path> BleDebugLogger::filePath()
{
    // The result goes through a local: GCC 12 leaks the awaited task's frame
    // when the co_await stands in an if condition, and the coroutine's return
    // moves from what it is handed (so never the kept member itself).
    const bool resolved = co_await resolvePaths();
    std::filesystem::path path;
    if (resolved)
        path = m_paths->log;
    co_return path;
}

} // namespace kb::shearwater
