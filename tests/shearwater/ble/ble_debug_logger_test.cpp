/*
 * Checks the BLE debug logger against real files in temporary folders and against the lines it
 * prints through Qt's message handler. Each test builds its own logger with a paths provider that
 * yields good paths, unusable ones or an exception. Since logging is asynchronous, tests run
 * flush() to its end before they read a file. The fixture redirects console output into a vector
 * for the length of a test.
 */
#include "shearwater/ble/ble_debug_logger.h"

#include <QFuture>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"
#include "ble_test_support.h"

using namespace kb::shearwater;

namespace {

// A Qt message handler is a plain function without a context argument, so the running test's
// vector has to be reached through a global.
std::vector<QString>* g_console = nullptr;

void captureConsole(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (g_console)
        g_console->push_back(message);
}

// A file that is missing or cannot be opened reads as an empty string.
std::string readAll(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

BleDebugLogger::PathsProvider pathsIn(const std::filesystem::path& folder)
{
    // The folder is captured by value, so the provider still works once a temporary argument is
    // gone.
    return [folder] {
        return QtFuture::makeReadyFuture(
            BleDebugLogger::Paths{folder / "ble-debug.log", folder / "ble-debug.log.prev"});
    };
}

struct BleDebugLoggerTest : testing::Test {
    kb::test::TempDir dir;
    std::vector<QString> console;
    QtMessageHandler previous = nullptr;

    void SetUp() override
    {
        g_console = &console;
        previous = qInstallMessageHandler(captureConsole);
    }
    void TearDown() override
    {
        // The old handler goes back first, so no message is captured while the pointer is being
        // cleared.
        qInstallMessageHandler(previous);
        g_console = nullptr;
    }
};

} // namespace

TEST_F(BleDebugLoggerTest, LineFormat)
{
    const QDateTime t(QDate(2024, 5, 8), QTime(9, 5, 3, 120));
    // Month, day and hour are padded to two digits and milliseconds to three; no time zone is
    // appended.
    EXPECT_EQ(BleDebugLogger::formatLine(t, "x"), "2024-05-08T09:05:03.120 x");
}

TEST_F(BleDebugLoggerTest, WritesBufferedLinesInOrderAndPrintsToConsole)
{
    BleDebugLogger logger(pathsIn(dir.path()));
    logger.log("first");
    logger.log("second"); // while the opening runs: buffered behind the first
    kb::shearwater::test::run(logger.flush());
    logger.log("third");
    kb::shearwater::test::run(logger.flush());
    const std::string text = readAll(dir.file("ble-debug.log"));
    const auto first = text.find(" first\n");
    const auto second = text.find(" second\n");
    const auto third = text.find(" third\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // The count also catches a lost last line: find() would give npos, which passes the EXPECT_LT
    // above.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(console, (std::vector<QString>{"[BLE] first", "[BLE] second", "[BLE] third"}));
}

TEST_F(BleDebugLoggerTest, RotatesOnlyAboveTwoMebibytes)
{
    struct Case {
        const char* name;
        std::size_t size;
        bool rotated;
    };
    // 0x200000 is 2,097,152 bytes. A log of just that size is kept and appended to; one more byte
    // moves it aside.
    for (const Case c : {Case{"exactly_2_MiB", 0x200000, false}, Case{"one_byte_more", 0x200001, true}}) {
        SCOPED_TRACE(c.name);
        kb::test::TempDir folder;
        {
            // Both streams are temporaries, closed at the end of their statements, so the contents
            // are on disk before the logger looks at the size.
            std::ofstream(folder.file("ble-debug.log"), std::ios::binary) << std::string(c.size, 'a');
            std::ofstream(folder.file("ble-debug.log.prev"), std::ios::binary) << "older";
        }
        BleDebugLogger logger(pathsIn(folder.path()));
        logger.log("new");
        kb::shearwater::test::run(logger.flush());
        const std::string log = readAll(folder.file("ble-debug.log"));
        const std::string prev = readAll(folder.file("ble-debug.log.prev"));
        if (c.rotated) {
            EXPECT_EQ(prev.size(), c.size); // the big log replaced the older previous log
            EXPECT_EQ(log.substr(log.size() - 4), "new\n");
            EXPECT_LT(log.size(), 100u);
        } else {
            EXPECT_EQ(prev, "older");
            // The sample line only supplies the length, 28 bytes, because the real timestamp
            // varies: 2,097,152 grows to 2,097,180.
            EXPECT_EQ(log.size(), c.size + std::string("2024-05-08T09:05:03.120 new\n").size());
        }
    }
}

TEST_F(BleDebugLoggerTest, UnwritableFolderTurnsFileLoggingOff)
{
    // A data folder path under a regular file cannot be created or written,
    // whoever runs the test.
    {
        std::ofstream(dir.file("not-a-folder")) << "x";
    }
    BleDebugLogger logger(pathsIn(dir.file("not-a-folder")));
    logger.log("one");
    kb::shearwater::test::run(logger.flush());
    EXPECT_TRUE(logger.fileLoggingOff());
    logger.log("two");
    // Once file logging is off, lines must not pile up waiting for a file that never opens; they
    // still reach the console.
    EXPECT_EQ(logger.bufferedLines(), 0u);
    kb::shearwater::test::run(logger.flush());
    EXPECT_EQ(console, (std::vector<QString>{"[BLE] one", "[BLE] two"}));
}

TEST_F(BleDebugLoggerTest, UnresolvablePathsTurnFileLoggingOff)
{
    BleDebugLogger logger([] {
        return QtFuture::makeExceptionalFuture<BleDebugLogger::Paths>(
            std::make_exception_ptr(std::runtime_error("LOCALAPPDATA is not set")));
    });
    logger.log("one");
    kb::shearwater::test::run(logger.flush());
    EXPECT_TRUE(logger.fileLoggingOff());
    // The provider's exception is not passed on: the caller gets an empty path.
    EXPECT_TRUE(kb::shearwater::test::run(logger.filePath()).empty());
}

TEST_F(BleDebugLoggerTest, FilePathIsTheSameOnEveryCall)
{
    BleDebugLogger logger(pathsIn(dir.path()));
    const auto expected = dir.path() / "ble-debug.log";
    // Asking for the path before anything is logged must not stop a later log() from opening the
    // file.
    EXPECT_EQ(kb::shearwater::test::run(logger.filePath()), expected);
    EXPECT_EQ(kb::shearwater::test::run(logger.filePath()), expected);
    logger.log("after"); // the kept path still opens the file
    kb::shearwater::test::run(logger.flush());
    EXPECT_NE(readAll(expected).find(" after\n"), std::string::npos);
}
