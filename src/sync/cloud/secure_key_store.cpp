/*
 * Reads, writes and removes keychain entries with one job per call. Each method sets up its job,
 * suspends until the job has finished, then turns the job's error code into its result.
 */
#include "sync/cloud/secure_key_store.h"

#include <QCoro/QCoroSignal>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace kb::cloud {
namespace {

// Starts the job from the event loop once the caller waits for its end, so
// that a job finishing at once is not missed.
auto started(QKeychain::Job& job)
{
    // The job is also the timer's context, so a job destroyed before the event loop runs is not
    // started.
    QTimer::singleShot(0, &job, [&job] { job.start(); });
    return qCoro(&job, &QKeychain::Job::finished);
}

} // namespace

KeychainKeyStore::KeychainKeyStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<SecureKeyStore::ReadResult> KeychainKeyStore::read(QString key)
{
    ReadResult result;
    QKeychain::ReadPasswordJob job(m_service);
    // The job lives in the coroutine frame, so it must not delete itself; its error and data are
    // still read after the wait.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    co_await started(job);
    // A missing entry leaves both fields empty, which tells it apart from a failure.
    if (job.error() == QKeychain::NoError)
        result.value = job.binaryData();
    else if (job.error() != QKeychain::EntryNotFound)
        result.error = job.errorString();
    co_return result;
}

QCoro::Task<std::optional<QString>> KeychainKeyStore::write(QString key, QByteArray value)
{
    QKeychain::WritePasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.setBinaryData(value);
    co_await started(job);
    std::optional<QString> error;
    if (job.error() != QKeychain::NoError)
        error = job.errorString();
    co_return error;
}

QCoro::Task<std::optional<QString>> KeychainKeyStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(m_service);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    co_await started(job);
    std::optional<QString> error;
    // Removing an absent key counts as success, so a repeated remove reports no error.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        error = job.errorString();
    co_return error;
}

} // namespace kb::cloud
