/*
 * Reads a serial port on a detached worker thread and turns its bytes into lines and status
 * changes on the transport's own thread. connect creates a Session with a fresh id and starts the
 * worker, which posts opened or failed, then bytes, and at the end exited. The mailbox queues each
 * message to deliver, which hands it to onMessage if its session is still the current one. The two
 * threads share just the mailbox and the stop flag, while the session and its events stay on the
 * UI side. endSession lets a session go and closes its mailbox, so nothing posted later arrives.
 */
#include "analyzer/transport/desktop_serial_transport.h"

#include <QMetaObject>

#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "analyzer/protocol/open_burst_filter.h"
#include "analyzer/transport/one_shot_event.h"
#include "util/debug_log.h"

namespace kb::analyzer {

/// What the worker tells the UI thread.
struct SerialWorkerMessage {
    enum class Kind { opened, failed, bytes, exited };
    Kind kind = Kind::exited;
    std::string detail;
    std::vector<std::uint8_t> bytes;
};

/// The worker's one-way channel to the UI thread. Closing it (the UI side
/// does, under the lock) drops every later message, so a worker that was
/// abandoned can outlive its transport without touching it.
struct SerialMailbox {
    SerialMailbox(DesktopSerialTransport* receiver, std::uint64_t session)
        : receiver(receiver)
        , session(session)
    {
    }

    void post(SerialWorkerMessage message)
    {
        // The lock is held until the call is queued. The destructor closes the mailbox under the
        // same lock, so the receiver cannot vanish between the check and invokeMethod.
        const std::lock_guard lock(mutex);
        if (!receiver)
            return;
        DesktopSerialTransport* target = receiver;
        const std::uint64_t id = session;
        QMetaObject::invokeMethod(
            target, [target, id, message] { deliver(target, id, message); }, Qt::QueuedConnection);
    }

    void close()
    {
        const std::lock_guard lock(mutex);
        receiver = nullptr;
    }

    static void deliver(DesktopSerialTransport* target, std::uint64_t id, const SerialWorkerMessage& message);

    std::mutex mutex;
    DesktopSerialTransport* receiver;
    const std::uint64_t session;
};

// The UI side's record of one worker run. The worker gets copies of the mailbox and stop pointers,
// never the session itself, because the events are QObjects used on the UI thread.
struct DesktopSerialTransport::Session {
    std::uint64_t id = 0;
    std::shared_ptr<SerialMailbox> mailbox;
    /// Written once by the UI side, read by the worker before every read; the
    /// worker shares ownership, so an abandoned worker never reads freed memory.
    std::shared_ptr<std::atomic<bool>> stop;
    // Set once the outcome of opening is known, good or bad. connect waits on it without a limit,
    // so every path that ends a session must set it.
    std::unique_ptr<OneShotEvent> opened = std::make_unique<OneShotEvent>();
    // Set by the worker's exited message alone; once the mailbox is closed it can no longer be
    // set, and a wait on it runs to its limit.
    std::unique_ptr<OneShotEvent> exited = std::make_unique<OneShotEvent>();
};

namespace {

std::uint64_t nextSessionId()
{
    // One counter for all transports; the first id is 1.
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

SerialWorkerMessage failure(std::string detail) { return {SerialWorkerMessage::Kind::failed, std::move(detail), {}}; }

/// The worker: everything here runs off the UI thread and owns the port.
void runSerialWorker(std::shared_ptr<SerialMailbox> mailbox, std::string portName,
                     std::shared_ptr<std::atomic<bool>> stop, SerialPortOpener opener,
                     std::chrono::milliseconds quietPeriod)
{
#if defined(__linux__)
    // Linux allows 15 characters in a thread name, and this one uses them all; a longer name would
    // be refused.
    pthread_setname_np(pthread_self(), "analyzer-serial");
#endif
    // The exit notice goes out on every path, after the port is closed.
    struct ExitNotice {
        SerialMailbox& mailbox;
        ~ExitNotice()
        {
            // An exception leaving a destructor would end the program.
            try {
                mailbox.post({SerialWorkerMessage::Kind::exited, {}, {}});
            } catch (...) {
            }
        }
    } exitNotice{*mailbox};

    try {
        std::unique_ptr<SerialPort> port;
        // An open failure needs its own catch to reach the user with its reason; the outer one
        // merely logs, and the UI would then learn of nothing but the exit.
        try {
            port = opener(portName);
        } catch (const std::exception& e) {
            mailbox->post(failure(e.what()));
            return;
        }
        if (!port) {
            mailbox->post(failure("Could not open " + portName + "."));
            return;
        }
        mailbox->post({SerialWorkerMessage::Kind::opened, {}, {}});
        // The quiet period counts from here, after the port has opened, so a slow open does not
        // use it up.
        const auto start = std::chrono::steady_clock::now();
        OpenBurstFilter filter(quietPeriod, [start] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        });
        try {
            // The flag is looked at between reads, so a stop takes effect only when the current
            // read returns.
            while (!stop->load()) {
                const std::vector<std::uint8_t> chunk = port->read();
                const auto kept = filter.filter(chunk);
                // Nothing is left after a read that timed out or when the filter dropped the whole
                // chunk; the loop then checks the stop flag again.
                if (kept.empty())
                    continue;
                mailbox->post({SerialWorkerMessage::Kind::bytes, {}, {kept.begin(), kept.end()}});
            }
        } catch (const std::exception& e) {
            mailbox->post(failure(e.what()));
        }
        // Reached after a requested stop and after a read failure alike.
        port->close();
    } catch (const std::exception& e) {
        util::debugLog(std::string("Analyzer serial worker failed: ") + e.what());
    } catch (...) {
        util::debugLog("Analyzer serial worker failed: unknown error");
    }
}

} // namespace

void SerialMailbox::deliver(DesktopSerialTransport* target, std::uint64_t id, const SerialWorkerMessage& message)
{
    try {
        // Closing the mailbox does not recall messages already queued. If session 1 has ended and
        // session 2 is running, late bytes of session 1 fail this id check and cannot mix into the
        // new lines.
        if (target->m_session && target->m_session->id == id)
            target->onMessage(target->m_session, message);
    } catch (const std::exception& e) {
        util::debugLog(std::string("Analyzer serial message failed: ") + e.what());
    }
}

DesktopSerialTransport::DesktopSerialTransport(QString portName, SerialPortOpener opener, DesktopSerialTiming timing,
                                               QObject* parent)
    : AnalyzerTransport(parent)
    , m_portName(std::move(portName))
    , m_opener(std::move(opener))
    , m_timing(timing)
{
}

DesktopSerialTransport::~DesktopSerialTransport()
{
    // Does not wait for the worker: it raises the stop flag and closes the mailbox, and the
    // detached thread finishes on its own.
    if (m_session) {
        m_session->stop->store(true);
        endSession();
    }
}

QCoro::Task<void> DesktopSerialTransport::connect()
{
    // A session exists from the start of connecting, so a second call during the opening returns
    // at once, without waiting for the outcome.
    if (m_session)
        co_return;
    setErrorMessage(std::nullopt);
    // Half a line left from the last session would otherwise be joined to the first new one.
    m_lineBuffer.clear();
    setStatus(AnalyzerConnectionStatus::connecting);
    auto session = std::make_shared<Session>();
    session->id = nextSessionId();
    session->mailbox = std::make_shared<SerialMailbox>(this, session->id);
    session->stop = std::make_shared<std::atomic<bool>>(false);
    m_session = session;
    try {
        // The thread receives copies and no pointer to the transport except through the mailbox.
        // It is detached because joining a blocked read would freeze the UI.
        std::thread(runSerialWorker, session->mailbox, m_portName.toStdString(), session->stop, m_opener,
                    m_timing.quietPeriod)
            .detach();
    } catch (const std::exception& e) {
        // The session goes first, so a listener that reacts to the error status finds no worker
        // and can connect again.
        endSession();
        fail(QStringLiteral("Could not start the serial reader: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // A negative limit means no limit; success, failure, worker exit and endSession all set the
    // event.
    co_await session->opened->wait(std::chrono::milliseconds(-1));
}

QCoro::Task<void> DesktopSerialTransport::disconnect()
{
    // The local copy keeps the session and its exited event alive during the wait, while the
    // exited message may already clear m_session. A new connect may even have replaced it by then,
    // hence the comparison before endSession.
    if (auto session = m_session) {
        session->stop->store(true);
        const bool exited = co_await session->exited->wait(m_timing.stopWait);
        if (!exited)
            util::debugLog("Analyzer serial worker did not stop in time; it is left to end on its own");
        // The worker holds its port and stop flag itself, so an abandoned
        // one ends on its own after its current read.
        if (m_session == session)
            endSession();
    }
    // An error status is left standing, so the user still sees why the connection ended.
    if (status() != AnalyzerConnectionStatus::disconnected && status() != AnalyzerConnectionStatus::error)
        setStatus(AnalyzerConnectionStatus::disconnected);
}

void DesktopSerialTransport::onMessage(const std::shared_ptr<Session>& sessionRef, SerialWorkerMessage message)
{
    const std::shared_ptr<Session> session = sessionRef; // outlives an endSession below
    switch (message.kind) {
    case SerialWorkerMessage::Kind::bytes:
        // One chunk may complete no line, one or several; the buffer keeps an unfinished rest for
        // the next chunk.
        for (const std::string& line : m_lineBuffer.add(message.bytes))
            publishLine(QString::fromStdString(line));
        break;
    case SerialWorkerMessage::Kind::opened:
        setStatus(AnalyzerConnectionStatus::connected);
        session->opened->set();
        break;
    case SerialWorkerMessage::Kind::failed: {
        const QString detail = QString::fromStdString(message.detail);
        // The worker sends the same kind for a failed open and a failed read; the status tells
        // them apart, since it becomes connected only through the opened message.
        if (status() == AnalyzerConnectionStatus::connected)
            fail(QStringLiteral("The analyzer was disconnected. ") + detail +
                 QStringLiteral(" Check the USB cable and connect again."));
        else
            fail(QStringLiteral("Could not open the analyzer port. ") + detail);
        // Set after the status, so a caller resumed from connect sees the final outcome. After a
        // lost connection it is already set and this does nothing.
        session->opened->set();
        break;
    }
    case SerialWorkerMessage::Kind::exited:
        session->exited->set();
        // The worker ended without posting opened or failed, for example after an exception of an
        // unknown type; without this, connect would wait forever.
        if (!session->opened->isSet()) {
            fail(QStringLiteral("The serial reader stopped unexpectedly."));
            session->opened->set();
        }
        if (m_session == session) {
            endSession();
            // After a failure the status is already error and stays so; a plain stop goes from
            // connected to disconnected.
            if (status() == AnalyzerConnectionStatus::connected)
                setStatus(AnalyzerConnectionStatus::disconnected);
        }
        break;
    }
}

void DesktopSerialTransport::fail(const QString& text)
{
    // Collapses line breaks and double spaces from the system's text, and is stored before the
    // status so that listeners can already read it.
    setErrorMessage(text.simplified());
    setStatus(AnalyzerConnectionStatus::error);
}

void DesktopSerialTransport::endSession()
{
    if (!m_session)
        return;
    // Empties m_session before anything else runs, so code woken by the event below sees no
    // session, while the local pointer keeps the event alive until it has been set.
    const auto session = std::move(m_session);
    session->mailbox->close();
    // A connect still waiting for the port's outcome ends now.
    session->opened->set();
}

} // namespace kb::analyzer
