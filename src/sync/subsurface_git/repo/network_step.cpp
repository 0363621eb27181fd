#include "sync/subsurface_git/repo/network_step.h"

#include "sync/subsurface_git/repo/git_work.h"

#include <QUrl>

namespace kb::subsurface::git_work {

int credentialCallback(git_credential** out, const char* /*url*/, const char* /*userFromUrl*/,
                       unsigned int allowedTypes, void* payload)
{
    auto* credentials = static_cast<CredentialPayload*>(payload);
    if (++credentials->calls > 1) {
        credentials->refused = true;
        git_error_set_str(GIT_ERROR_HTTP, "authentication failed: the server refused the e-mail and password");
        return GIT_EAUTH;
    }
    if (!(allowedTypes & GIT_CREDENTIAL_USERPASS_PLAINTEXT))
        return GIT_PASSTHROUGH;
    return git_credential_userpass_plaintext_new(out, credentials->user.c_str(), credentials->password.c_str());
}

void checkRemote(int code, const CredentialPayload& credentials, const QString& step)
{
    if (code >= 0)
        return;
    // Cut by the relay (no answer, or cancelled): say so, not how the
    // library saw its connection end.
    if (credentials.wait && credentials.wait->ended() != GitNetworkWait::End::none)
        throw WorkerFailure{GitFailure{GitFailure::Kind::NoAnswer, credentials.wait->endText(), code, true}};
    // A server the relay could not reach: its reason, not the relay's status.
    QString text = lastErrorText(code);
    const git_error* error = git_error_last();
    int errorClass = error ? error->klass : -1;
    if (credentials.relay) {
        if (const std::optional<QString> unreachable = credentials.relay->upstreamError()) {
            text = *unreachable;
            errorClass = GIT_ERROR_NET;
        }
    }
    throw WorkerFailure{classifyRemoteError({code, text, credentials.refused, errorClass}, step)};
}

namespace {

int relayCredentialCallback(git_credential** out, const char* /*url*/, const char* /*userFromUrl*/,
                            unsigned int allowedTypes, void* payload)
{
    auto* login = static_cast<RelayLogin*>(payload);
    // The relay asks once a connection; more asks than it gives tunnels mean
    // it refuses the login.
    if (++login->asked > GitStallProxy::kMaxTunnels) {
        git_error_set_str(GIT_ERROR_NET, "the loopback relay refused its own login");
        return GIT_EAUTH;
    }
    if (!(allowedTypes & GIT_CREDENTIAL_USERPASS_PLAINTEXT))
        return GIT_PASSTHROUGH;
    return git_credential_userpass_plaintext_new(out, login->user.constData(), login->token.constData());
}

} // namespace

NetworkStep::NetworkStep(std::shared_ptr<GitNetworkWait> wait, CredentialPayload& payload)
    : m_wait(std::move(wait))
    , m_relay(m_wait)
    , m_url(m_relay.url())
    , m_login{m_relay.user(), m_relay.token()}
{
    payload.wait = m_wait.get();
    payload.relay = &m_relay;
    // Whatever the worker did before (opening and mending the clone) was
    // local: the server is waited on from here.
    m_wait->networkStarts();
}

void NetworkStep::route(git_proxy_options& options, const char* remoteUrl)
{
    const QUrl url(QString::fromUtf8(remoteUrl ? remoteUrl : ""));
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    const bool http = url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    // A remote on this computer (a folder, file://) uses no network.
    if (!m_relay.running() || !(https || http))
        return;
    const int port = url.port(https ? 443 : 80);
    if (!url.host().isEmpty() && port > 0)
        m_relay.allow(url.host(), static_cast<quint16>(port));
    options.type = GIT_PROXY_SPECIFIED;
    options.url = m_url.constData();
    options.credentials = relayCredentialCallback;
    options.payload = &m_login;
}

int keepGoing(CredentialPayload& payload)
{
    if (!payload.wait)
        return 0;
    if (payload.wait->ended() != GitNetworkWait::End::none) {
        git_error_set_str(GIT_ERROR_NET, "stopped: no answer from the server");
        return GIT_EUSER;
    }
    payload.wait->noteActivity();
    return 0;
}

int fetchTransferProgress(const git_indexer_progress* progress, void* payload)
{
    auto& credentials = *static_cast<CredentialPayload*>(payload);
    // Every object is in: resolving the deltas is local work, owed no bytes.
    if (credentials.wait && progress && progress->total_objects > 0 &&
        progress->received_objects == progress->total_objects)
        credentials.wait->noteLocalWork();
    return keepGoing(credentials);
}

int serverProgress(CredentialPayload& credentials, const char* text, int length)
{
    if (credentials.wait && text && length > 0)
        credentials.wait->noteServerProgress(std::string_view(text, static_cast<std::size_t>(length)));
    return keepGoing(credentials);
}

int fetchSidebandProgress(const char* text, int length, void* payload)
{
    return serverProgress(*static_cast<CredentialPayload*>(payload), text, length);
}

void checkoutProgress(const char* /*path*/, size_t /*completed*/, size_t /*total*/, void* payload)
{
    // The clone's checkout comes after everything is received: local work,
    // however many files it writes, is never the network's.
    auto* wait = static_cast<GitNetworkWait*>(payload);
    wait->noteLocalWork();
    wait->networkDone();
}

void watchFetch(git_remote_callbacks& callbacks)
{
    callbacks.transfer_progress = fetchTransferProgress;
    callbacks.sideband_progress = fetchSidebandProgress;
}

CredentialPayload payloadFor(const QString& email, const QString& password)
{
    return CredentialPayload{email.toStdString(), password.toStdString()};
}

int pushUpdateReference(const char* /*refname*/, const char* status, void* payload)
{
    auto* push = static_cast<PushPayload*>(payload);
    if (status && *status)
        push->status = QString::fromUtf8(status);
    else
        reach(push->checkpoint, "push accepted");
    return 0;
}

int pushCredentialCallback(git_credential** out, const char* url, const char* user, unsigned int types, void* payload)
{
    return credentialCallback(out, url, user, types, &static_cast<PushPayload*>(payload)->credentials);
}

int pushTransferProgress(unsigned int /*current*/, unsigned int /*total*/, size_t /*bytes*/, void* payload)
{
    reach(static_cast<PushPayload*>(payload)->checkpoint, "push sending");
    return keepGoing(static_cast<PushPayload*>(payload)->credentials);
}

int pushSidebandProgress(const char* text, int length, void* payload)
{
    return serverProgress(static_cast<PushPayload*>(payload)->credentials, text, length);
}

int pushPackProgress(int /*stage*/, uint32_t /*current*/, uint32_t /*total*/, void* payload)
{
    reach(static_cast<PushPayload*>(payload)->checkpoint, "push packing");
    CredentialPayload& credentials = static_cast<PushPayload*>(payload)->credentials;
    // Building the pack is local work, owed no bytes.
    if (credentials.wait)
        credentials.wait->noteLocalWork();
    return keepGoing(credentials);
}

} // namespace kb::subsurface::git_work
