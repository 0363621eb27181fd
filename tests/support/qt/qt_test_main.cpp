// Test entry for the Qt layers: a QApplication must exist before any QObject
// with timers, signals across threads or widgets is created.
#include <QApplication>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// Leaks the leak checker reports in libraries we only call, never in our
// own code: libgit2 1.5 keeps the pcre2 match data of a remote lookup (named
// by pcre2's library, since the stack ends inside it), Qt's
// scroller keeps its gesture recognizer for the life of the process, and
// QtPdf's document loader ends on a thread of its own after the test.
// libgit2 1.5 also keeps its copy of the proxy URL (the loopback relay every
// git network step goes through) when the connection fails; its library has
// no frame pointers, so that leak's stack ends inside libgit2 itself, and
// only the library's name can match it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:git_remote_lookup\n"
           "leak:libpcre2-8.so\n"
           "leak:libgit2.so.1.5\n"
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
