// One network step of the clone's workers: the credentials offered once
// (asked again means the server refused them), the loopback relay every
// connection goes through, and the library's progress callbacks, which count
// as activity and stop a step that ended. Internal to the repository layer.
#pragma once

#include "sync/subsurface_git/repo/git_network_wait.h"
#include "sync/subsurface_git/repo/git_work.h"
#include "sync/subsurface_git/repo/git_stall_proxy.h"
#include "sync/subsurface_git/repo/subsurface_repo.h"

#include <QByteArray>
#include <QString>

#include <git2.h>

#include <memory>
#include <string>

namespace kb::subsurface::git_work {

struct CredentialPayload {
    std::string user;
    std::string password;
    int calls = 0;
    bool refused = false;
    GitNetworkWait* wait = nullptr; ///< the step's record of its network wait
    const GitStallProxy* relay = nullptr;
};

int credentialCallback(git_credential** out, const char* url, const char* userFromUrl, unsigned int allowedTypes,
                       void* payload);

/// Fails the step when `code` is an error: the relay's end when it cut the
/// step, else the library's (or the relay's upstream) reason, classified.
void checkRemote(int code, const CredentialPayload& credentials, const QString& step);

/// The relay's login, handed to the library when the relay asks for it.
struct RelayLogin {
    QByteArray user;
    QByteArray token;
    int asked = 0;
};

class NetworkStep {
public:
    NetworkStep(std::shared_ptr<GitNetworkWait> wait, CredentialPayload& payload);
    /// Sends the library's connections for `remoteUrl` through the relay,
    /// which lets through only that URL's host and port.
    void route(git_proxy_options& options, const char* remoteUrl);
    /// The network part is over: what follows is local work.
    void done() const { m_wait->networkDone(); }

private:
    std::shared_ptr<GitNetworkWait> m_wait;
    GitStallProxy m_relay;
    QByteArray m_url;
    RelayLogin m_login;
};

/// Zero while the step goes on (noting activity); an error once it ended.
int keepGoing(CredentialPayload& payload);

/// The server's own progress reports: before a fetch's pack it counts and
/// compresses objects, after a push's it resolves the deltas, and all the
/// while sends nothing else.
int serverProgress(CredentialPayload& credentials, const char* text, int length);

int fetchTransferProgress(const git_indexer_progress* progress, void* payload);
int fetchSidebandProgress(const char* text, int length, void* payload);
void checkoutProgress(const char* path, size_t completed, size_t total, void* payload);
void watchFetch(git_remote_callbacks& callbacks);
CredentialPayload payloadFor(const QString& email, const QString& password);

struct PushPayload {
    CredentialPayload credentials;
    QString status;
    Checkpoint checkpoint;
};

int pushUpdateReference(const char* refname, const char* status, void* payload);
int pushCredentialCallback(git_credential** out, const char* url, const char* user, unsigned int types, void* payload);
int pushTransferProgress(unsigned int current, unsigned int total, size_t bytes, void* payload);
int pushSidebandProgress(const char* text, int length, void* payload);
int pushPackProgress(int stage, uint32_t current, uint32_t total, void* payload);

} // namespace kb::subsurface::git_work
