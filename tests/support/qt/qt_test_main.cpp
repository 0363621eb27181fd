// Test entry for the Qt layers: a QApplication must exist before any QObject
// with timers, signals across threads or widgets is created.
#include <QApplication>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Leaks the leak checker reports in libraries we only call, never in our
// own code, each named by the function whose own leak it is, so that a leak
// of ours that merely passes through the library still shows:
// - libgit2 1.5 keeps its copy of the proxy URL (the loopback relay every
//   git network step goes through) when a fetch, clone or push ends without
//   a connection. libgit2 is built without frame pointers, so only the full
//   unwinder reaches its entry points on such a stack: the suites that use
//   it run with fast_unwind_on_malloc=0 (FULL_UNWIND in tests/CMakeLists.txt);
//   elsewhere the stack ends inside libgit2 and nothing hides it.
// - libgit2 1.5 keeps the pcre2 match data of a remote lookup (named by
//   pcre2's library, where the stack ends).
// - Qt's scroller keeps its gesture recognizer for the life of the process,
//   and QtPdf's document loader ends on a thread of its own after the test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:git_remote_fetch\n"
           "leak:git_remote_connect_ext\n"
           "leak:libpcre2-8.so\n"
           "leak:QScroller::grabGesture\n"
           "leak:libQt6Pdf.so\n";
}
#endif

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
