// Shared by the analyzer link tests: a transport the test feeds by hand (for
// lines no real source would send on cue), a fake stopwatch, and a
// pseudo-terminal for playing the analyzer on a serial port.
#pragma once

#include <QString>

#include <chrono>
#include <pty.h>
#include <stdexcept>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "analyzer/transport/analyzer_transport.h"

namespace kb::analyzer::test {

/// Connects at once and publishes exactly the lines the test hands it.
class ManualTransport : public AnalyzerTransport {
public:
    [[nodiscard]] QString name() const override { return QStringLiteral("Manual"); }
    QCoro::Task<void> connect() override
    {
        if (status() == AnalyzerConnectionStatus::connected)
            co_return;
        setStatus(AnalyzerConnectionStatus::connecting);
        setStatus(AnalyzerConnectionStatus::connected);
        ++connects;
    }
    QCoro::Task<void> disconnect() override
    {
        if (status() != AnalyzerConnectionStatus::disconnected)
            setStatus(AnalyzerConnectionStatus::disconnected);
        co_return;
    }
    void send(const QString& line) { publishLine(line); }
    void drop() { setStatus(AnalyzerConnectionStatus::error); }

    int connects = 0;
};

struct FakeClock {
    std::chrono::microseconds now{0};
    auto function()
    {
        return [this] { return now; };
    }
};

/// A pseudo-terminal pair: the test plays the analyzer on the master, the
/// transport opens the slave by its name as it would a USB serial port.
class PtyPair {
public:
    PtyPair()
    {
        char name[128] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_name = QString::fromLocal8Bit(name);
    }
    ~PtyPair()
    {
        closeMaster();
        if (m_slave >= 0)
            ::close(m_slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] int slave() const { return m_slave; }
    void write(std::string_view bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    /// The cable is pulled.
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_name;
};

} // namespace kb::analyzer::test
