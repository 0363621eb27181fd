/*
 * Serves loopback TCP clients from one thread and never finishes an answer. The constructor opens
 * the listener and an eventfd, settles the port and only then starts run(), which handles the stop
 * signal, new connections and client input in one poll() loop. The client lists belong to that
 * thread alone; the connection count is atomic because callers read it meanwhile. Destruction
 * signals the eventfd, joins the thread, then closes both descriptors.
 */
#include "support/qt/trickling_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kb::test {

TricklingServer::TricklingServer(std::chrono::milliseconds every)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel pick a free port, which getsockname() reads back; if a
    // step fails, m_port stays 0.
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(m_listener, 8) == 0 &&
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
    m_thread = std::thread([this, every] { run(every); });
}

TricklingServer::~TricklingServer()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_stop, &one, sizeof one);
    // run() uses both descriptors until it returns, so they are closed only after the join.
    m_thread.join();
    ::close(m_listener);
    ::close(m_stop);
}

void TricklingServer::run(std::chrono::milliseconds every)
{
    // A handshake record of 12 KB: the client waits for all of it.
    static const char recordHead[] = {0x16, 0x03, 0x03, 0x30, 0x00};
    std::vector<int> clients;
    std::vector<int> answered; ///< clients whose hello the record head answered
    auto next = std::chrono::steady_clock::now() + every;
    while (true) {
        std::vector<pollfd> fds{{m_stop, POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const int client : clients)
            fds.push_back({client, POLLIN, 0});
        // A deadline already past gives a negative wait, clamped to 0 below because poll() takes a
        // negative timeout as endless.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                clients.push_back(client);
                ++m_connections;
            }
        }
        // Clients start at index 2, behind the stop and listener entries; fds is a snapshot, so
        // erasing from clients here does not disturb the loop.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            char buffer[4096];
            const auto got = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0) {
                ::close(fds[i].fd);
                std::erase(clients, fds[i].fd);
                std::erase(answered, fds[i].fd);
            } else if (got > 0 && std::find(answered.begin(), answered.end(), fds[i].fd) == answered.end()) {
                // A TLS server speaks once the client's hello came. Sent
                // earlier, the head could reach a client through a proxy
                // together with the tunnel's own reply, where it is lost.
                ::send(fds[i].fd, recordHead, sizeof recordHead, MSG_NOSIGNAL);
                answered.push_back(fds[i].fd);
            }
        }
        if (std::chrono::steady_clock::now() >= next) {
            for (const int client : answered)
                ::send(client, "x", 1, MSG_NOSIGNAL);
            // Counting from the old deadline keeps the pace even: a round that runs 5 ms late does
            // not shift the later ones.
            next += every;
        }
    }
    for (const int client : clients)
        ::close(client);
}

} // namespace kb::test
