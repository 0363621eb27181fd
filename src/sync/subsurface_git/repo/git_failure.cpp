/*
 * Sorts failures into the kinds of GitFailure and words their messages. classifyRemoteError and
 * classifyPushStatus build a GitFailure from the library's error or the server's status, with URL
 * credentials removed from the text, and raiseGitFailure turns one into the matching exception.
 * The remaining functions compose message text, so that a step's name or a full stop is not
 * doubled when layers add to each other's words.
 */
#include "sync/subsurface_git/repo/git_failure.h"

#include "sync/subsurface_git/repo/git_exception.h"
#include "util/url_credentials.h"

#include <QRegularExpression>

#include <git2/errors.h>

namespace kb::subsurface {

QString withoutCredentials(const QString& text)
{
    if (!text.contains(QLatin1String("://")))
        return text;
    return QString::fromStdString(util::withoutUrlCredentials(text.toStdString()));
}

// The tests run from most to least specific and each returns at once. `remote` is settled before
// them, so every kind of result carries it.
GitFailure classifyRemoteError(const RemoteError& error, const QString& step)
{
    GitFailure failure;
    failure.code = error.code;
    failure.message = step + QStringLiteral(": ") + withoutCredentials(error.text);
    // An error without a class (-1) takes the default and counts as the remote's.
    switch (error.errorClass) {
    case GIT_ERROR_ODB:
    case GIT_ERROR_OBJECT:
    case GIT_ERROR_REFERENCE:
    case GIT_ERROR_INDEX:
    case GIT_ERROR_ZLIB:
    case GIT_ERROR_REPOSITORY:
    case GIT_ERROR_TREE:
    case GIT_ERROR_CONFIG:
    case GIT_ERROR_FILESYSTEM:
        failure.remote = false;
        break;
    default:
        failure.remote = true;
        break;
    }
    if (error.code == GIT_ENONFASTFORWARD) {
        failure.kind = GitFailure::Kind::PullConflict;
        failure.message = QStringLiteral("push rejected: ") + withoutCredentials(error.text);
        return failure;
    }
    if (error.code == GIT_EAUTH || error.credentialsRefused) {
        failure.kind = GitFailure::Kind::Auth;
        return failure;
    }
    // Returns before the words are searched, so a certificate message that mentions
    // "authentication" is not taken for a refused password.
    if (error.code == GIT_ECERTIFICATE) {
        failure.kind = GitFailure::Kind::Git;
        return failure;
    }
    // A status 401 stands as a word of its own; "127.0.0.1:40123" is a port.
    static const QRegularExpression authWords(
        QStringLiteral(R"(authentication|unauthori[sz]ed|(?<![\w.:/-])401(?![\w.:]))"),
        QRegularExpression::CaseInsensitiveOption);
    failure.kind = authWords.match(error.text).hasMatch() ? GitFailure::Kind::Auth : GitFailure::Kind::Git;
    return failure;
}

std::optional<GitFailure> classifyPushStatus(const QString& status)
{
    if (status.isEmpty())
        return std::nullopt;
    GitFailure failure;
    const QString lower = status.toLower();
    // Matched in lower case, while the message keeps the server's spelling. "non-fast-forward"
    // gives a pull conflict, "hook declined" a plain git failure.
    failure.kind = (lower.contains(QStringLiteral("non-fast-forward")) || lower.contains(QStringLiteral("rejected")))
        ? GitFailure::Kind::PullConflict
        : GitFailure::Kind::Git;
    failure.message = QStringLiteral("push rejected: ") + withoutCredentials(status);
    return failure;
}

void raiseGitFailure(const GitFailure& failure)
{
    switch (failure.kind) {
    case GitFailure::Kind::Auth:
        throw GitAuthException(failure.message);
    case GitFailure::Kind::PullConflict:
        throw PullConflictException(failure.message);
    case GitFailure::Kind::Library:
        throw GitLibraryError(failure.code, failure.message);
    case GitFailure::Kind::NoAnswer:
        throw GitNoAnswerException(failure.message);
    case GitFailure::Kind::HandWork:
        throw HandWorkException(failure.message);
    // Leaves the switch for the throw at the end, so no path returns, as [[noreturn]] requires.
    case GitFailure::Kind::Git:
        break;
    }
    throw GitException(failure.message);
}

QString cloneFailedText(const QString& message)
{
    static const QString prefix = QStringLiteral("clone failed: ");
    return message.startsWith(prefix) ? message : prefix + message;
}

// With step "pull" and layerStep "fetch", both "fetch failed: timeout" and "timeout" become "pull
// failed: timeout".
QString stepFailedText(const QString& step, const QString& message, const QString& layerStep)
{
    const QString named = layerStep + QStringLiteral(" failed: ");
    const QString rest = message.startsWith(named) ? message.mid(named.size()) : message;
    return step + QStringLiteral(" failed: ") + rest;
}

std::optional<QString> joinedNotes(const std::optional<QString>& first, const std::optional<QString>& second)
{
    if (!first || !second)
        return first ? first : second;
    // withNote turns "A" and "B" into "A. B."; the last full stop is cut so that the result can
    // itself be passed to withNote as a note.
    return withNote(*first, second).chopped(1);
}

QString withNote(const QString& message, const std::optional<QString>& note)
{
    if (!note)
        return message;
    return message + (message.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + *note +
        QLatin1Char('.');
}

} // namespace kb::subsurface
