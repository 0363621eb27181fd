// Which GitException a remote failure becomes: the library's error code
// first, the words of its message only where the code says nothing.
#include "sync/subsurface_git/repo/git_failure.h"

#include "sync/subsurface_git/repo/git_exception.h"

#include <git2/errors.h>

#include <gtest/gtest.h>

using namespace kb::subsurface;
using Kind = GitFailure::Kind;

// Each row gives classifyRemoteError a code, a text and a flag together with the caller's "clone
// failed", then checks both the kind and the whole message. The kind also settles the prefix: the
// non-fast-forward row comes back as "push rejected: ...", while the auth and plain rows keep the
// caller's words.
TEST(GitFailureClassification, CodeFirstThenWords)
{
    const struct {
        const char* why;
        // The last member is the flag for credentials asked again; only the second row sets it.
        RemoteError error;
        Kind kind;
        QString message;
    } cases[] = {
        {"auth code", {GIT_EAUTH, QStringLiteral("request failed"), false}, Kind::Auth,
         QStringLiteral("clone failed: request failed")},
        {"credentials asked again", {GIT_ERROR, QStringLiteral("too many redirects or authentication replays"), true},
         Kind::Auth, QStringLiteral("clone failed: too many redirects or authentication replays")},
        {"certificate code beats auth words", {GIT_ECERTIFICATE, QStringLiteral("401 unauthorized certificate"), false},
         Kind::Git, QStringLiteral("clone failed: 401 unauthorized certificate")},
        {"non-fast-forward code", {GIT_ENONFASTFORWARD, QStringLiteral("cannot push non-fastforwardable reference"), false},
         Kind::PullConflict, QStringLiteral("push rejected: cannot push non-fastforwardable reference")},
        {"status 401 in words", {GIT_ERROR, QStringLiteral("unexpected http status code: 401"), false}, Kind::Auth,
         QStringLiteral("clone failed: unexpected http status code: 401")},
        {"authentication in words", {GIT_ERROR, QStringLiteral("Authentication required but no callback set"), false},
         Kind::Auth, QStringLiteral("clone failed: Authentication required but no callback set")},
        {"a port is no status", {GIT_ERROR, QStringLiteral("failed to connect to 127.0.0.1:401: Connection refused"), false},
         Kind::Git, QStringLiteral("clone failed: failed to connect to 127.0.0.1:401: Connection refused")},
        {"nor a longer number", {GIT_ERROR, QStringLiteral("object 4012 of 4013 is corrupt"), false}, Kind::Git,
         QStringLiteral("clone failed: object 4012 of 4013 is corrupt")},
    };
    for (const auto& c : cases) {
        // EXPECT failures don't stop the loop, so the trace tells which row one belongs to.
        SCOPED_TRACE(c.why);
        const GitFailure failure = classifyRemoteError(c.error, QStringLiteral("clone failed"));
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_EQ(failure.message, c.message);
    }
}

// An empty status means no failure at all. Otherwise the words decide, whatever their case:
// "Update REJECTED by policy" is a conflict, "pre-receive hook declined" a plain Git failure.
TEST(GitFailureClassification, PushStatusRejectedOrNonFastForwardIsAConflict)
{
    const struct {
        QString status;
        std::optional<Kind> kind;
    } cases[] = {
        {QString(), std::nullopt},
        {QStringLiteral("non-fast-forward"), Kind::PullConflict},
        {QStringLiteral("Update REJECTED by policy"), Kind::PullConflict},
        {QStringLiteral("pre-receive hook declined"), Kind::Git},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        const std::optional<GitFailure> failure = classifyPushStatus(c.status);
        // This has to be an ASSERT: were a failure returned for a row that expects none, the check
        // below would dereference an empty optional.
        ASSERT_EQ(failure.has_value(), c.kind.has_value());
        if (failure) {
            EXPECT_EQ(failure->kind, *c.kind);
            // Unlike remote errors, both kinds get the same prefix here, so the declined hook also
            // reads "push rejected: pre-receive hook declined".
            EXPECT_EQ(failure->message, QStringLiteral("push rejected: ") + c.status);
        }
    }
}

TEST(GitFailureClassification, RaisedAsTheMatchingTypeWithItsTextForm)
{
    // If nothing were thrown, no handler would run and its checks would be skipped unnoticed; the
    // FAIL after the call prevents that.
    try {
        raiseGitFailure({Kind::PullConflict, QStringLiteral("push rejected: x"), 0});
        FAIL() << "nothing raised";
    } catch (const PullConflictException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("push rejected: x"));
        // toString() puts the type's name before the text that message() gives bare.
        EXPECT_EQ(error.toString(), QStringLiteral("PullConflictException: push rejected: x"));
    }
    EXPECT_THROW(raiseGitFailure({Kind::Auth, QStringLiteral("a"), 0}), GitAuthException);
    // Only this failure carries a library code; the others pass 0.
    EXPECT_THROW(raiseGitFailure({Kind::Library, QStringLiteral("index locked"), GIT_ELOCKED}), GitLibraryError);
    try {
        raiseGitFailure({Kind::Git, QStringLiteral("m"), 0});
    } catch (const GitAuthException&) {
        // Handlers are tried in order, so an auth exception would land here before the
        // GitException handler could take it.
        FAIL() << "a plain failure is no auth failure";
    } catch (const GitException& error) {
        EXPECT_EQ(error.toString(), QStringLiteral("GitException: m"));
    }
}
