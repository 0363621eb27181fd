/*
 * Runs DesktopSerialTransport against pseudo-terminals, plain device paths and a fake port that
 * blocks. The transport reads on a worker thread of its own, so lines and failures arrive some
 * time after their cause and the tests wait for them with spinUntil. A Recorder is set up before
 * connect, otherwise the first status changes would be missed. The tests cover whole lines in
 * order, the wording of each failure, and how the worker ends, including one that cannot be
 * stopped.
 */
#include "analyzer/transport/desktop_serial_transport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "analyzer/transport/analyzer_test_support.h"
#include "shearwater/ble/ble_test_support.h"

using namespace kb::analyzer;
using kb::shearwater::test::run;
using kb::shearwater::test::spinUntil;
using namespace std::chrono_literals;

using kb::analyzer::test::PtyPair;

namespace {

// Collects what a transport publishes, in order. The context object ties both connections to the
// recorder's lifetime: once it is destroyed, no signal reaches the vectors any more. It also makes
// Qt run the handlers in the thread that created the recorder.
struct Recorder {
    explicit Recorder(AnalyzerTransport& transport)
    {
        QObject::connect(&transport, &AnalyzerTransport::lines, &context,
                         [this](const QString& l) { lines.push_back(l); });
        QObject::connect(&transport, &AnalyzerTransport::statusChanges, &context,
                         [this](AnalyzerConnectionStatus s) { statuses.push_back(s); });
    }
    QObject context;
    std::vector<QString> lines;
    std::vector<AnalyzerConnectionStatus> statuses;
};

// Linux keeps one directory per thread under /proc/self/task, and its comm file holds the thread's
// name. The kernel cuts names to 15 characters, which "analyzer-serial" just fills; a longer name
// would not be found. A thread that ends during the scan reads as an empty name and does not
// match.
bool threadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string value;
        std::getline(comm, value);
        if (value == name)
            return true;
    }
    return false;
}

} // namespace

TEST(DesktopSerialTransportTest, ScriptedAnalyzerDeliversWholeLinesInOrder)
{
    PtyPair pty;
    // Neither the stale line nor the unfinished tail may reach the recorder. If the tail survived,
    // it would join the next write into "O2 981.0 He 0.0 n=0", which the pattern below rejects.
    pty.write("O2 99.9 He 0.0 stale\r\nO2 98"); // waiting in the driver before the port opens
    DesktopSerialTransport transport(pty.name());
    Recorder recorder(transport);
    EXPECT_EQ(transport.name(), QStringLiteral("USB"));
    run(transport.connect());
    ASSERT_EQ(transport.status(), AnalyzerConnectionStatus::connected)
        << transport.errorMessage().value_or(QString()).toStdString();
    EXPECT_TRUE(threadNamed("analyzer-serial"));

    // The analyzer writes a line every 200 ms, cut across writes as a
    // serial stream is: each write ends one line and starts the next.
    std::atomic<bool> stopScript{false};
    // Each write ends with "O2 2" and the next one begins with "1.0", so only the two together
    // give "O2 21.0 He 0.0 n=1". Number 0 has no such beginning and cannot form a whole line.
    std::thread script([&] {
        for (int k = 0; k < 20 && !stopScript; ++k) {
            pty.write("1.0 He 0.0 n=" + std::to_string(k) + "\r\nO2 2");
            std::this_thread::sleep_for(200ms);
        }
    });
    // The script writes for about 4 s in all, so ten lines fit in even though the earliest bytes
    // are thrown away.
    ASSERT_TRUE(spinUntil([&] { return recorder.lines.size() >= 10; }, 10000));
    stopScript = true;
    // The script writes through pty, so it has to end before pty goes out of scope.
    script.join();
    run(transport.disconnect());

    // Anchored at both ends, so a cut line, two lines run together or a carriage return left at
    // the end fails the match.
    const QRegularExpression whole(QStringLiteral("^O2 21\\.0 He 0\\.0 n=(\\d+)$"));
    int previous = -1;
    for (const QString& line : recorder.lines) {
        const auto m = whole.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int k = m.captured(1).toInt();
        // The first number depends on how much was discarded at the start, so only a lower limit
        // applies to it. From then on each number must follow the last.
        if (previous >= 0)
            EXPECT_EQ(k, previous + 1) << "lines in order, none lost";
        else
            EXPECT_GE(k, 1) << "bytes of the first 300 ms are never delivered";
        previous = k;
    }
    EXPECT_EQ(transport.status(), AnalyzerConnectionStatus::disconnected);
    EXPECT_EQ(recorder.statuses,
              (std::vector{AnalyzerConnectionStatus::connecting, AnalyzerConnectionStatus::connected,
                           AnalyzerConnectionStatus::disconnected}));
    EXPECT_FALSE(transport.hasWorker());
}

TEST(DesktopSerialTransportTest, PulledCableIsAnErrorThatDisconnectKeeps)
{
    PtyPair pty;
    DesktopSerialTransport transport(pty.name());
    run(transport.connect());
    ASSERT_EQ(transport.status(), AnalyzerConnectionStatus::connected);
    run(transport.connect()); // a running transport ignores connect
    EXPECT_EQ(transport.status(), AnalyzerConnectionStatus::connected);

    // Closing the master hangs up the slave side, which looks to the transport like a device that
    // has gone away.
    pty.closeMaster();
    ASSERT_TRUE(spinUntil([&] { return transport.status() == AnalyzerConnectionStatus::error; }, 5000));
    // Two parts joined: what happened to the analyzer, then the port's own message with its path.
    const QString expected = QStringLiteral("The analyzer was disconnected. Lost the connection to ") + pty.name() +
        QStringLiteral(": the device stopped answering. Check the USB cable and connect again.");
    EXPECT_EQ(transport.errorMessage().value_or(QString()), expected);
    // The error may be published while the worker is still winding down, so its end is waited for
    // separately.
    ASSERT_TRUE(spinUntil([&] { return !transport.hasWorker(); }, 5000)) << "the worker ends after the failure";
    run(transport.disconnect());
    // Had disconnect replaced the error with disconnected, the reason for the failure would be
    // lost.
    EXPECT_EQ(transport.status(), AnalyzerConnectionStatus::error);
    EXPECT_EQ(transport.errorMessage().value_or(QString()), expected);
}

TEST(DesktopSerialTransportTest, PortsThatCannotBeOpenedSayWhy)
{
    {
        // The pair's own slave descriptor can play the other program: a flock lock belongs to the
        // open file description, so a second open of the same device conflicts with it even within
        // one process.
        PtyPair pty;
        // Another program holds the port.
        ASSERT_EQ(::flock(pty.slave(), LOCK_EX | LOCK_NB), 0);
        DesktopSerialTransport transport(pty.name());
        Recorder recorder(transport);
        run(transport.connect());
        EXPECT_EQ(transport.status(), AnalyzerConnectionStatus::error);
        EXPECT_EQ(transport.errorMessage().value_or(QString()),
                  QStringLiteral("Could not open the analyzer port. Could not open ") + pty.name() +
                      QStringLiteral(": the port is in use. Is another program using it?"));
        // A refused port goes straight from connecting to error, without a moment of connected.
        EXPECT_EQ(recorder.statuses,
                  (std::vector{AnalyzerConnectionStatus::connecting, AnalyzerConnectionStatus::error}));
        run(transport.disconnect());
        EXPECT_EQ(transport.status(), AnalyzerConnectionStatus::error);
        // Once the other program lets go, a new connect opens it.
        ::flock(pty.slave(), LOCK_UN);
        // connect is accepted from the error state, and a success clears the old message.
        run(transport.connect());
        EXPECT_EQ(transport.status(), AnalyzerConnectionStatus::connected);
        EXPECT_FALSE(transport.errorMessage().has_value());
        run(transport.dispose());
        EXPECT_TRUE(transport.streamsClosed());
    }
    // /dev/null exists and can be opened, so only a check on the kind of device can refuse it. The
    // missing path fails in the open itself and gets a hint about the plug.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("/dev/null"),
         QStringLiteral("Could not open the analyzer port. /dev/null is not a serial port.")},
        {QStringLiteral("/dev/no-such-analyzer"),
         QStringLiteral("Could not open the analyzer port. Could not open /dev/no-such-analyzer: the port does not "
                        "exist. Is the analyzer plugged in?")},
        {QString(), QStringLiteral("Could not open the analyzer port. No serial port is chosen.")},
    };
    // A fresh transport for each case, so no message carries over from the one before.
    for (const auto& [port, text] : cases) {
        DesktopSerialTransport transport(port);
        run(transport.connect());
        EXPECT_EQ(transport.status(), AnalyzerConnectionStatus::error) << port.toStdString();
        EXPECT_EQ(transport.errorMessage().value_or(QString()), text);
    }
}

// A port of the "dialout" group opened by a user outside it: the system
// refuses with EACCES, which is no other program holding the port. Root may
// open anything, so the open runs in a child process that gave up root.
TEST(DesktopSerialTransportTest, APortTheUserMayNotOpenNamesItsGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the port to another group and drop to a plain user";
    const group* dialout = ::getgrnam("dialout");
    if (!dialout)
        GTEST_SKIP() << "no dialout group on this system";
    PtyPair pty;
    const std::string port = pty.name().toStdString();
    // Owned by root and the dialout group with mode 0660, the port gives nothing to other users,
    // so a user outside the group gets EACCES.
    ASSERT_EQ(::chown(port.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(port.c_str(), 0660), 0);

    // After the fork the two processes no longer share memory, so the child's result comes back
    // through a pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves with _exit and does not return into GoogleTest, where it would carry on
    // with the remaining tests as a second process.
    if (child == 0) {
        ::close(fds[0]);
        // Sent unchanged if any step of giving up root fails, so the comparison at the end fails
        // too.
        std::string message = "still root";
        // The order matters: clearing the groups and changing the group both need root, so the
        // user goes last. Without setgroups the child could keep dialout as a supplementary group
        // and be let in.
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                (void)openDesktopSerialPort(port);
                message = "opened";
            } catch (const SerialPortException& e) {
                message = e.what();
            }
        }
        (void)!::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char chunk[512];
    // read returns 0 only when no write end is left open, which is why the parent has closed its
    // own copy first. A message longer than one chunk is put together piece by piece.
    for (ssize_t n = 0; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        message.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // openDesktopSerialPort is called directly here, so the text lacks the "Could not open the
    // analyzer port." that the transport puts in front.
    EXPECT_EQ(message, "Could not open " + port +
                           ": permission denied. You may not use this port: add your user to the \"dialout\" group, "
                           "then log out and in again.");
}

TEST(DesktopSerialTransportTest, DisposeBeforeConnectPublishesNothing)
{
    DesktopSerialTransport transport(QStringLiteral("/dev/null"));
    Recorder recorder(transport);
    // Neither call has anything to stop, so no status change may appear, yet dispose still closes
    // the streams.
    run(transport.disconnect());
    run(transport.dispose());
    EXPECT_TRUE(recorder.statuses.empty());
    EXPECT_TRUE(transport.streamsClosed());
}

namespace {

/// A port whose read blocks until the test lets it go: a driver stuck in a
/// read. Its state outlives the port so the test can see the worker end.
struct StuckPortState {
    // Guards the three flags below, which the worker and the test thread both use.
    std::mutex mutex;
    // Notified after each flag change, in both directions: the test waits for reading and closed,
    // the worker for released.
    std::condition_variable wake;
    bool released = false;
    bool reading = false;
    bool closed = false;
};

// Holds only a shared pointer to its state, so the worker can destroy the port while the test goes
// on looking at the flags.
class StuckPort : public SerialPort {
public:
    explicit StuckPort(std::shared_ptr<StuckPortState> state)
        : m_state(std::move(state))
    {
    }
    std::vector<std::uint8_t> read() override
    {
        std::unique_lock lock(m_state->mutex);
        m_state->reading = true;
        m_state->wake.notify_all();
        // Waiting gives up the mutex, so the test can look at reading and set released meanwhile.
        // The condition is checked first, so a release that came early is not missed.
        m_state->wake.wait(lock, [this] { return m_state->released; });
        // Two complete lines, so a worker that still delivered after its release would have
        // something to deliver.
        return {'O', '2', ' ', '2', '1', '\n', 'O', '2', ' ', '2', '1', '\n'};
    }
    void close() override
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->closed = true;
        m_state->wake.notify_all();
    }

private:
    std::shared_ptr<StuckPortState> m_state;
};

} // namespace

TEST(DesktopSerialTransportTest, AWorkerStuckInAReadIsAbandonedAfterTwoSeconds)
{
    auto state = std::make_shared<StuckPortState>();
    {
        // The second argument takes the place of the real open, so the path is just a name and no
        // such device has to exist.
        auto transport = std::make_unique<DesktopSerialTransport>(
            QStringLiteral("/dev/ttyACM7"), [state](const std::string&) { return std::make_unique<StuckPort>(state); });
        Recorder recorder(*transport);
        run(transport->connect());
        ASSERT_EQ(transport->status(), AnalyzerConnectionStatus::connected);
        {
            // Disconnecting before the worker is inside read would not test a stuck worker, so the
            // test waits for the flag first.
            std::unique_lock lock(state->mutex);
            ASSERT_TRUE(state->wake.wait_for(lock, 5s, [&] { return state->reading; }));
        }
        QElapsedTimer timer;
        timer.start();
        run(transport->disconnect());
        // Slightly under the two seconds of the wait, to leave room for coarse timers.
        EXPECT_GE(timer.elapsed(), 1900);
        EXPECT_EQ(transport->status(), AnalyzerConnectionStatus::disconnected);
        // The thread is still blocked in read at this point; the transport has only let go of it.
        EXPECT_FALSE(transport->hasWorker());
        EXPECT_TRUE(recorder.lines.empty());
    }
    // The transport is gone; the worker now returns from its read and must
    // neither deliver nor touch freed memory, and it still closes its port.
    {
        // The guard sits in its own block because the same thread locks this mutex again below,
        // and a std::mutex cannot be locked twice by one thread.
        const std::lock_guard lock(state->mutex);
        state->released = true;
        state->wake.notify_all();
    }
    std::unique_lock lock(state->mutex);
    // Also passes at once if the port was closed before this wait began, since the flag is tested
    // first.
    EXPECT_TRUE(state->wake.wait_for(lock, 5s, [&] { return state->closed; }));
    lock.unlock();
    QTest::qWait(50); // anything it posted is dropped with the closed channel
}
