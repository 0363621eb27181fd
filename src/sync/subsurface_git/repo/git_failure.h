// How a failure of the git library, or a push status the server reported,
// becomes one of the GitException types. The library's error code decides
// first; the words of its message only where the code says nothing.
#pragma once

#include <QString>

#include <optional>

namespace kb::subsurface {

struct GitFailure {
    enum class Kind { Git, Auth, PullConflict, Library, NoAnswer, HandWork };
    Kind kind = Kind::Git;
    QString message;
    int code = 0; ///< the library's error code, for Kind::Library
    /// The failure came with the remote's answer, or with its silence: a
    /// refused password, an HTTP error, a connection that failed. Nothing in
    /// the clone is looked into for it.
    bool remote = false;
};

struct RemoteError {
    int code = 0; ///< the libgit2 return code (GIT_EAUTH, GIT_ECERTIFICATE, ...)
    QString text; ///< the library's message, as written
    bool credentialsRefused = false; ///< the server asked again for credentials already given
    /// The library's error class (GIT_ERROR_NET, GIT_ERROR_ODB, ...); -1 for none.
    int errorClass = -1;
};

/// A failed clone, fetch or push: `step`, ": " and the error's text. An
/// authentication code, or a second request for credentials, is an auth
/// failure; a certificate error never is, nor a port number that happens to
/// read 401; a push refused as non-fast-forward (the library checks it before
/// sending anything) is a pull conflict. It is the remote's (GitFailure::remote)
/// unless the library's error class names something of the clone's own: its
/// objects, references, index or configuration.
[[nodiscard]] GitFailure classifyRemoteError(const RemoteError& error, const QString& step);

/// The status message the server gave our reference on a push, or none when
/// it took the update.
[[nodiscard]] std::optional<GitFailure> classifyPushStatus(const QString& status);

/// "clone failed: " + the message, unless the repository layer already
/// named the step (its own failures start so): one prefix, never two.
[[nodiscard]] QString cloneFailedText(const QString& message);

/// `step` + " failed: " + the message, where a message that already names
/// the repository layer's own step (`layerStep` + " failed: ") loses that
/// prefix: each failure names its step once.
[[nodiscard]] QString stepFailedText(const QString& step, const QString& message, const QString& layerStep);

/// `message` followed by `note` as a sentence of its own (what was done to
/// the clone before the step that failed); `message` alone without one.
[[nodiscard]] QString withNote(const QString& message, const std::optional<QString>& note);

/// Both notes, as sentences of their own in one, or the one there is.
[[nodiscard]] std::optional<QString> joinedNotes(const std::optional<QString>& first,
                                                 const std::optional<QString>& second);

/// `text` with the user information of every URL in it taken out: what
/// the library says of a remote (its errors name the URL as written,
/// password and all) reaches the diver and the logs only so.
[[nodiscard]] QString withoutCredentials(const QString& text);

/// Throws the GitException (or GitLibraryError) that `failure` describes.
[[noreturn]] void raiseGitFailure(const GitFailure& failure);

} // namespace kb::subsurface
