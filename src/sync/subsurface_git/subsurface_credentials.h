// The Subsurface Cloud account: e-mail and password, kept in the system
// keyring (Secret Service or KWallet through QtKeychain, under the service
// "Keelbright"), never in a plain file. Every git operation that talks to the
// remote reads it afresh, so a newly saved account counts from the next one.
#pragma once

#include "sync/cloud/secure_key_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kb::subsurface {

struct SubsurfaceCredentials {
    QString email;
    QString password;
};

class SubsurfaceCredentialsSource {
public:
    virtual ~SubsurfaceCredentialsSource() = default;
    /// The saved account, both parts non-empty, or none. Fails with
    /// SubsurfaceKeyringException when the keyring cannot be read.
    virtual QCoro::Task<std::optional<SubsurfaceCredentials>> read() = 0;
};

/// The keyring cannot be reached (no Secret Service, locked, refused).
class SubsurfaceKeyringException : public std::runtime_error {
public:
    explicit SubsurfaceKeyringException(const QString& message)
        : std::runtime_error(message.toStdString())
    {
    }
    [[nodiscard]] QString message() const { return QString::fromUtf8(what()); }

    /// What the diver is told; the technical message goes to the debug log.
    [[nodiscard]] static QString diverText()
    {
        return QStringLiteral("No system keyring is available, so the Subsurface password cannot be stored. "
                              "Install or unlock a keyring (GNOME Keyring or KWallet).");
    }
};

/// The saved account as a sync or an import needs it: the account, or the
/// diver's words for a keyring that cannot be read (its technical text goes
/// to the debug log).
struct SavedAccountRead {
    std::optional<SubsurfaceCredentials> credentials;
    std::optional<QString> keyringProblem;
};
QCoro::Task<SavedAccountRead> readSavedAccount(SubsurfaceCredentialsSource& source);

/// The key-value store the account lives in, and the platform's one: the
/// keyring wrapper the cloud sign-in uses too, with no plain-text fallback.
using SecureKeyValueStore = cloud::SecureKeyStore;
using PlatformSecureKeyValueStore = cloud::KeychainKeyStore;

class SecureStorageSubsurfaceCredentials : public SubsurfaceCredentialsSource {
public:
    static constexpr const char* kEmailKey = "subsurface_email";
    static constexpr const char* kPasswordKey = "subsurface_password";

    /// The store must outlive this object.
    explicit SecureStorageSubsurfaceCredentials(SecureKeyValueStore& store);

    /// Reads the e-mail, then the password; a missing or empty entry gives
    /// none, an unreachable keyring SubsurfaceKeyringException.
    QCoro::Task<std::optional<SubsurfaceCredentials>> read() override;
    /// Writes the e-mail, then the password; fails with
    /// SubsurfaceKeyringException when either cannot be written.
    QCoro::Task<void> save(QString email, QString password);

private:
    SecureKeyValueStore& m_store;
};

} // namespace kb::subsurface
