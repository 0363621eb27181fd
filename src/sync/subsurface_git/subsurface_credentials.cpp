/*
 * Carries the account between the key-value store and its users as UTF-8 text, turning a store
 * error into a SubsurfaceKeyringException. readSavedAccount works on any credentials source and
 * turns that exception back into a value, so its caller can tell "no account" from "keyring
 * unreadable" without a catch.
 */
#include "sync/subsurface_git/subsurface_credentials.h"

#include "util/error_text.h"

namespace kb::subsurface {
namespace {

// `action` is a bare verb such as "read" or "save". Both texts go through one arg() call, so a
// "%1" inside `error` stays as it is.
QString keyringFailure(const QString& action, const QString& error)
{
    return QStringLiteral("Cannot %1 the Subsurface Cloud account in the system keyring: %2").arg(action, error);
}

} // namespace

SecureStorageSubsurfaceCredentials::SecureStorageSubsurfaceCredentials(SecureKeyValueStore& store)
    : m_store(store)
{
}

QCoro::Task<std::optional<SubsurfaceCredentials>> SecureStorageSubsurfaceCredentials::read()
{
    // The coroutine uses `this` through the closure, so the closure must live until each call has
    // been awaited, as this local does.
    const auto readText = [this](const char* key) -> QCoro::Task<std::optional<QString>> {
        const cloud::SecureKeyStore::ReadResult result = co_await m_store.read(QString::fromLatin1(key));
        if (result.error)
            throw SubsurfaceKeyringException(keyringFailure(QStringLiteral("read"), *result.error));
        std::optional<QString> text;
        if (result.value)
            text = QString::fromUtf8(*result.value);
        co_return text;
    };
    std::optional<SubsurfaceCredentials> credentials;
    // Without an e-mail the password entry is never asked for.
    const std::optional<QString> email = co_await readText(kEmailKey);
    if (!email || email->isEmpty())
        co_return credentials;
    const std::optional<QString> password = co_await readText(kPasswordKey);
    if (!password || password->isEmpty())
        co_return credentials;
    credentials = SubsurfaceCredentials{*email, *password};
    co_return credentials;
}

QCoro::Task<void> SecureStorageSubsurfaceCredentials::save(QString email, QString password)
{
    // Awaited into locals: GCC 12 leaks the awaited task's frame when the
    // co_await stands in an if condition.
    const auto emailError = co_await m_store.write(QString::fromLatin1(kEmailKey), email.toUtf8());
    if (emailError)
        throw SubsurfaceKeyringException(keyringFailure(QStringLiteral("save"), *emailError));
    const auto passwordError = co_await m_store.write(QString::fromLatin1(kPasswordKey), password.toUtf8());
    if (passwordError)
        throw SubsurfaceKeyringException(keyringFailure(QStringLiteral("save"), *passwordError));
}

QCoro::Task<SavedAccountRead> readSavedAccount(SubsurfaceCredentialsSource& source)
{
    SavedAccountRead result;
    // Only a keyring failure becomes a result, with `credentials` left empty; other exceptions
    // pass to the caller.
    try {
        auto read = source.read();
        result.credentials = co_await std::move(read);
    } catch (const SubsurfaceKeyringException&) {
        util::logFailure("Subsurface account read", std::current_exception());
        result.keyringProblem = SubsurfaceKeyringException::diverText();
    }
    co_return result;
}

} // namespace kb::subsurface
