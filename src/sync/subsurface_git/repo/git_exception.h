// The failures of the git operations on the Subsurface clone. The sync and
// the one-time import tell them apart by type; each carries one message, and
// its text form is the type's name, ": " and that message.
#pragma once

#include "sync/subsurface_git/repo/git_failure.h"

#include <QString>

#include <stdexcept>

namespace kb::subsurface {

class GitException : public std::runtime_error {
public:
    explicit GitException(const QString& message)
        : GitException(QStringLiteral("GitException"), message)
    {
    }

    [[nodiscard]] QString message() const { return m_message; }
    /// The type's name, ": " and the message.
    [[nodiscard]] QString toString() const { return QString::fromUtf8(what()); }

protected:
    // Whatever a failure says, it names no password a URL carried.
    GitException(const QString& typeName, const QString& message)
        : std::runtime_error((typeName + QStringLiteral(": ") + withoutCredentials(message)).toStdString())
        , m_message(withoutCredentials(message))
    {
    }

private:
    QString m_message;
};

/// The remote refused the credentials, or none are saved.
class GitAuthException : public GitException {
public:
    explicit GitAuthException(const QString& message)
        : GitException(QStringLiteral("GitAuthException"), message)
    {
    }
};

/// The local branch cannot be fast-forwarded to the remote one, or the remote
/// refused a push that was not a fast-forward.
class PullConflictException : public GitException {
public:
    explicit PullConflictException(const QString& message)
        : GitException(QStringLiteral("PullConflictException"), message)
    {
    }
};

/// The clone holds work no sync made (changed, staged or new files, or
/// commits): the sync leaves it all as it is and stops. The message names
/// that work and the clone's folder for the diver.
class HandWorkException : public GitException {
public:
    explicit HandWorkException(const QString& message)
        : GitException(QStringLiteral("HandWorkException"), message)
    {
    }
};

/// The server gave no answer for too long, sent too little for too long, or
/// the diver cancelled the wait for it; the message says which and what was
/// known.
class GitNoAnswerException : public GitException {
public:
    explicit GitNoAnswerException(const QString& message)
        : GitException(QStringLiteral("GitNoAnswerException"), message)
    {
    }
};

/// git cannot be used on this platform. The operations on Linux never raise
/// it; the callers map it all the same.
class PlatformNotSupportedException : public GitException {
public:
    explicit PlatformNotSupportedException(const QString& message)
        : GitException(QStringLiteral("PlatformNotSupportedException"), message)
    {
    }
};

/// An error of the git library outside the steps that are translated into a
/// GitException (for example reading the index): passed on unchanged, with
/// the library's own error code.
class GitLibraryError : public std::runtime_error {
public:
    GitLibraryError(int code, const QString& message)
        : std::runtime_error(message.toStdString())
        , m_code(code)
    {
    }

    [[nodiscard]] int code() const { return m_code; }

private:
    int m_code;
};

} // namespace kb::subsurface
