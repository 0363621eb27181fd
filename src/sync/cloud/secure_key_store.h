// The platform's secure key store as the backend client needs it: read,
// write and remove one binary value by key. The application keeps the
// sign-in session there (never in a plain file); tests give an in-memory
// store, since no secret service runs on a build machine.
#pragma once

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace kb::cloud {

class SecureKeyStore {
public:
    struct ReadResult {
        std::optional<QByteArray> value; ///< none: no entry (or an error)
        std::optional<QString> error;
    };

    virtual ~SecureKeyStore() = default;

    /// Never throws.
    virtual QCoro::Task<ReadResult> read(QString key) = 0;
    /// The error text, or none when stored. Never throws.
    virtual QCoro::Task<std::optional<QString>> write(QString key, QByteArray value) = 0;
    /// The error text, or none when removed (or absent). Never throws.
    virtual QCoro::Task<std::optional<QString>> remove(QString key) = 0;
};

/// The platform's secure store through qtkeychain, with no plain-text
/// fallback: where no secure store exists, every call reports its error.
class KeychainKeyStore : public SecureKeyStore {
public:
    explicit KeychainKeyStore(QString service = QStringLiteral("Keelbright"));

    QCoro::Task<ReadResult> read(QString key) override;
    QCoro::Task<std::optional<QString>> write(QString key, QByteArray value) override;
    QCoro::Task<std::optional<QString>> remove(QString key) override;

private:
    QString m_service;
};

} // namespace kb::cloud
