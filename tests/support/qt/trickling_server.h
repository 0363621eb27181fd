// A server on loopback that takes every connection, answers its hello with
// the start of a TLS record long enough never to end, and then sends one
// byte of it every `every`: never silent, never done. Runs on a thread of
// its own until destroyed.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <thread>

namespace kb::test {

class TricklingServer {
public:
    explicit TricklingServer(std::chrono::milliseconds every);
    ~TricklingServer();
    TricklingServer(const TricklingServer&) = delete;
    TricklingServer& operator=(const TricklingServer&) = delete;

    /// The loopback port, or 0 when none could be opened.
    [[nodiscard]] quint16 port() const { return m_port; }
    /// Connections taken so far.
    [[nodiscard]] int connections() const { return m_connections.load(); }

private:
    void run(std::chrono::milliseconds every);

    int m_listener = -1;
    int m_stop = -1;
    quint16 m_port = 0;
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

} // namespace kb::test
