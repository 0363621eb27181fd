// Test entry for the Qt layers: a QApplication must exist before any QObject
// with timers, signals across threads or widgets is created.
#include <QApplication>
#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <git2/common.h>
#include <git2/sys/alloc.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

// libgit2 is linked only into the programs that test the git work: there
// these resolve, elsewhere they stay null and nothing is installed.
#pragma weak git_libgit2_opts

namespace {

// libgit2 1.5 keeps its copy of the proxy URL (the loopback relay every git
// network step goes through) when a fetch ends without a connection. The
// library exports no name for the frames that make that copy, and a
// suppression by one of its entry points (git_remote_fetch) or by the
// library would also hide any leak of our own callbacks that the library
// calls. So the test programs give libgit2 an allocator of their own, the
// C library's as libgit2's own is, under which every copy libgit2's proxy
// options make (and nothing else) is made by one named function below, and
// only that function is suppressed. It is the frame right above the
// allocation, so even the fast unwinder, which stops inside libgit2, sees it.
[[gnu::noinline]] char* libgit2ProxyOptionsCopy(const char* text)
{
    // Allocated here, not handed on to strdup: a tail call would leave this
    // frame off the allocation's stack.
    const std::size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy)
        std::memcpy(copy, text, size);
    return copy;
}

bool madeByProxyOptions(const char* file)
{
    return file && std::string_view(file).ends_with("/proxy.c");
}

bool overflows(std::size_t count, std::size_t size)
{
    return size != 0 && count > static_cast<std::size_t>(-1) / size;
}

void* gitMalloc(std::size_t size, const char*, int) { return std::malloc(size); }
void* gitCalloc(std::size_t count, std::size_t size, const char*, int) { return std::calloc(count, size); }
char* gitStrdup(const char* text, const char* file, int)
{
    return madeByProxyOptions(file) ? libgit2ProxyOptionsCopy(text) : ::strdup(text);
}
char* gitStrndup(const char* text, std::size_t most, const char*, int) { return ::strndup(text, most); }
char* gitSubstrdup(const char* text, std::size_t size, const char*, int)
{
    if (size == static_cast<std::size_t>(-1))
        return nullptr;
    auto* copy = static_cast<char*>(std::malloc(size + 1));
    if (copy) {
        std::memcpy(copy, text, size);
        copy[size] = '\0';
    }
    return copy;
}
void* gitRealloc(void* block, std::size_t size, const char*, int) { return std::realloc(block, size); }
void* gitReallocarray(void* block, std::size_t count, std::size_t size, const char*, int)
{
    return overflows(count, size) ? nullptr : std::realloc(block, count * size);
}
void* gitMallocarray(std::size_t count, std::size_t size, const char*, int)
{
    return overflows(count, size) ? nullptr : std::malloc(count * size);
}
void gitFree(void* block) { std::free(block); }

git_allocator namingAllocator{gitMalloc,  gitCalloc,       gitStrdup,      gitStrndup, gitSubstrdup,
                              gitRealloc, gitReallocarray, gitMallocarray, gitFree};

} // namespace

// Leaks the leak checker reports in libraries we only call, never in our
// own code, each named by the function whose own leak it is, so that a leak
// of ours that merely passes through the library still shows:
// - libgit2's proxy URL copies, by the frame that makes them (above);
// - libgit2 1.5 keeps the pcre2 match data of a remote lookup (named by
//   pcre2's library, where the stack ends).
// - Qt's scroller keeps its gesture recognizer for the life of the process,
//   and QtPdf's document loader ends on a thread of its own after the test.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libgit2ProxyOptionsCopy\n"
           "leak:libpcre2-8.so\n"
           "leak:QScroller::grabGesture\n"
           "leak:libQt6Pdf.so\n";
}
#endif

int main(int argc, char** argv)
{
#if defined(__SANITIZE_ADDRESS__)
    // Before the library is first initialised: it keeps an allocator set
    // earlier through every initialisation and shutdown.
    if (&git_libgit2_opts != nullptr)
        git_libgit2_opts(GIT_OPT_SET_ALLOCATOR, &namingAllocator);
#endif
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
