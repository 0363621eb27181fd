// The sync's failure texts name each step once, whether or not the
// repository layer already named its own.
#include "sync/subsurface_git/repo/git_failure.h"

#include <gtest/gtest.h>

namespace kb::subsurface {
namespace {

TEST(GitStepFailedText, NamesEachStepOnce)
{
    struct Case {
        const char* step;
        const char* layerStep;
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {"push", "push", "push failed: failed to connect to 127.0.0.1: Connection refused",
         "push failed: failed to connect to 127.0.0.1: Connection refused"},
        {"push", "push", "push rejected: pre-receive hook declined",
         "push failed: push rejected: pre-receive hook declined"},
        {"stage", "stageAll", "stageAll failed: index is locked", "stage failed: index is locked"},
        {"commit", "commit", "commit failed: no committer e-mail address configured",
         "commit failed: no committer e-mail address configured"},
        // Only the layer's own step is dropped, never an error that happens
        // to read "failed: ".
        {"push", "push", "authentication failed: the server refused the e-mail and password",
         "push failed: authentication failed: the server refused the e-mail and password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(
            stepFailedText(QString::fromUtf8(c.step), QString::fromUtf8(c.message), QString::fromUtf8(c.layerStep)),
            QString::fromUtf8(c.text));
    }
}

} // namespace
} // namespace kb::subsurface
