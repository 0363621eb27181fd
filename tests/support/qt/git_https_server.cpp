/*
 * Runs lighttpd as a child process over a temporary folder and sets up the git repositories it
 * serves. start() writes certificates, the user file, the git hook and the configuration there,
 * then waits until the port accepts a connection; requests and access log counts need it to have
 * succeeded. The repository helpers run git on the bare folders directly, so their clones and
 * pushes leave no line in the access log. start() returns its errors as text, while most helpers
 * record a test failure and carry on.
 */
#include "support/qt/git_https_server.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

namespace kb::test {
namespace {

// Replaces any earlier content, which lets a repeated start attempt or a second hook overwrite the
// first. A failure is recorded without ending the test, so the caller goes on.
void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0)
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

// A file that cannot be opened reads as empty, so a log that is not there yet looks like one
// without lines.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Port 0 lets the system pick a free port. The probe closes on return, so the port is free for
// lighttpd but not reserved; 0 means that listening failed.
int freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// True only for a normal exit with code 0 within 60 seconds; a program that cannot start, crashes
// or runs too long gives false. The output is filled in either case, with the error stream merged
// in, so callers can quote it in their message.
bool run(const QString& program, const QStringList& arguments, QString* output,
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
         const QString& workdir = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workdir.isEmpty())
        process.setWorkingDirectory(workdir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A self-signed certificate for 127.0.0.1, by IP and by DNS name: mbedTLS,
// under Debian's libgit2, matches the host only against DNS entries.
QString makeCertificate(const QString& dir, const QString& name, const QString& commonName)
{
    QString output;
    // -nodes leaves the key without a passphrase, since nobody is there to type one when the
    // server loads it. Two days of validity are enough because start() makes new certificates.
    const bool made = run(QStringLiteral("openssl"),
                          {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                           QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                           QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                           QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                           QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1"), QStringLiteral("-keyout"),
                           dir + QLatin1Char('/') + name + QStringLiteral(".key"), QStringLiteral("-out"),
                           dir + QLatin1Char('/') + name + QStringLiteral(".pem")},
                          &output);
    return made ? QString() : QStringLiteral("openssl req failed: ") + output;
}

} // namespace

QString GitHttpsServer::start()
{
    const QString dir = root();
    QDir().mkpath(dir + QStringLiteral("/repos"));
    QDir().mkpath(dir + QStringLiteral("/htdocs"));
    QDir().mkpath(dir + QStringLiteral("/home"));
    QDir().mkpath(dir + QStringLiteral("/work"));
    if (QString error = makeCertificate(dir, QStringLiteral("server"), QStringLiteral("127.0.0.1")); !error.isEmpty())
        return error;
    // lighttpd is not given this one: it is what unknownCertificate() points at.
    if (QString error = makeCertificate(dir, QStringLiteral("unknown"), QStringLiteral("Unknown Authority"));
        !error.isEmpty())
        return error;
    // The plain backend reads one "user:password" pair per line and splits at the colon, so the
    // user name must not contain one.
    writeText(dir + QStringLiteral("/users"), kUser + QLatin1Char(':') + kPassword + QLatin1Char('\n'));
    // The server's git makes its packs through this hook (a setting git
    // takes only from the user's own configuration, the server's HOME): for
    // a repository marked by reportProgressBeforeEachPack, and only when it
    // serves HTTP (a CGI request), it first reports progress alone.
    const QString hook = dir + QStringLiteral("/pack-objects-hook");
    // git passes the real pack-objects command as arguments, and exec hands over to it with the
    // streams intact. git() shares this HOME, so the GATEWAY_INTERFACE test keeps commands run on
    // the bare folders from being slowed down.
    writeText(hook, QStringLiteral("#!/bin/sh\n"
                                   "if [ -n \"$GATEWAY_INTERFACE\" ] && [ -f progress-before-pack ]; then\n"
                                   "  reports=$(cat progress-before-pack); report=0\n"
                                   "  while [ $report -lt $reports ]; do\n"
                                   "    report=$((report + 1)); printf 'Counting objects: %d\\r' $report >&2; sleep 0.25\n"
                                   "  done\n"
                                   "fi\n"
                                   "exec \"$@\"\n"));
    // git can run the hook only with the execute bit, which a newly written file lacks.
    QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeText(dir + QStringLiteral("/home/.gitconfig"),
              QStringLiteral("[uploadpack]\n\tpackObjectsHook = \"%1\"\n").arg(hook));

    QString lastError;
    // Another process may take the port between the probe and lighttpd's own bind, so each of up
    // to five attempts picks a new port and rewrites the configuration.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        // The first arg() fills every %1 with the folder, the second fills %2 with the port. The
        // empty cgi.assign pair runs the alias target itself, without an interpreter.
        // GIT_HTTP_EXPORT_ALL serves repositories that have no export marker file, and
        // git-http-backend accepts pushes by default because the request is authenticated.
        const QString config = QStringLiteral(
                                   "server.document-root = \"%1/htdocs\"\n"
                                   "server.bind = \"127.0.0.1\"\n"
                                   "server.port = %2\n"
                                   "server.errorlog = \"%1/error.log\"\n"
                                   // git's answer goes out as it is made, as a
                                   // git server's does: its progress reports too.
                                   "server.stream-response-body = 2\n"
                                   "server.modules = (\"mod_openssl\", \"mod_auth\", \"mod_authn_file\", "
                                   "\"mod_alias\", \"mod_setenv\", \"mod_cgi\", \"mod_accesslog\")\n"
                                   "accesslog.filename = \"%1/access.log\"\n"
                                   "ssl.engine = \"enable\"\n"
                                   "ssl.pemfile = \"%1/server.pem\"\n"
                                   "ssl.privkey = \"%1/server.key\"\n"
                                   "auth.backend = \"plain\"\n"
                                   "auth.backend.plain.userfile = \"%1/users\"\n"
                                   "auth.require = (\"/git/\" => (\"method\" => \"basic\", \"realm\" => \"git\", "
                                   "\"require\" => \"valid-user\"))\n"
                                   "alias.url = (\"/git\" => \"/usr/lib/git-core/git-http-backend\")\n"
                                   "$HTTP[\"url\"] =~ \"^/git/\" {\n"
                                   "  cgi.assign = (\"\" => \"\")\n"
                                   "  setenv.set-environment = (\"GIT_PROJECT_ROOT\" => \"%1/repos\", "
                                   "\"GIT_HTTP_EXPORT_ALL\" => \"1\", \"HOME\" => \"%1/home\", "
                                   "\"GIT_CONFIG_NOSYSTEM\" => \"1\")\n"
                                   "}\n")
                                   .arg(dir)
                                   .arg(m_port);
        writeText(dir + QStringLiteral("/lighttpd.conf"), config);
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        // -D keeps lighttpd in the foreground, so the process held here is the server itself and
        // stop() signals the right pid.
        m_server->start(QStringLiteral("lighttpd"), {QStringLiteral("-D"), QStringLiteral("-f"),
                                                     dir + QStringLiteral("/lighttpd.conf")});
        if (!m_server->waitForStarted(5000))
            return QStringLiteral("lighttpd did not start: ") + m_server->errorString();
        // Having started does not mean listening yet, so the port is probed. Each of at most 100
        // rounds waits up to 100 ms and sleeps 50 ms, about 15 s at worst.
        for (int wait = 0; wait < 100 && m_server->state() == QProcess::Running; ++wait) {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, quint16(m_port));
            if (probe.waitForConnected(100))
                return {};
            QThread::msleep(50);
        }
        // Read before stop(), which destroys the process object and its unread output with it.
        lastError = QString::fromUtf8(m_server->readAll()) + readText(dir + QStringLiteral("/error.log"));
        stop();
    }
    return QStringLiteral("lighttpd did not listen: ") + lastError;
}

// May be called repeatedly or without a server. The destructor calls it before the members go, so
// the temporary folder still exists while lighttpd shuts down.
void GitHttpsServer::stop()
{
    if (!m_server)
        return;
    if (m_server->state() != QProcess::NotRunning) {
        m_server->terminate(); // SIGTERM to its pid
        // Five seconds for an orderly end, then a kill and at most two more seconds.
        if (!m_server->waitForFinished(5000)) {
            m_server->kill();
            m_server->waitForFinished(2000);
        }
    }
    m_server.reset();
}

int GitHttpsServer::requestsWithStatus(const QString& name, int status) const
{
    // The server buffers its access log and writes it out about once a
    // second, in the order the requests were served. A marker request sent
    // now is logged after every request before it: once its line is in the
    // file, an operation's requests are all there and never counted with
    // the next one's.
    const QString marker = QStringLiteral("/log-mark/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QSslSocket socket;
        // The certificate is self-signed and this request only marks the log, so verification
        // would add nothing.
        socket.setPeerVerifyMode(QSslSocket::VerifyNone);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(m_port));
        // -1 keeps an unreachable server apart from a true count of zero.
        if (!socket.waitForEncrypted(5000)) {
            ADD_FAILURE() << "cannot reach the git server to mark its log: " << socket.errorString().toStdString();
            return -1;
        }
        socket.write(QStringLiteral("GET %1 HTTP/1.0\r\nHost: %2\r\n\r\n").arg(marker, host()).toUtf8());
        // The answer (a 404) means the request was served; its log line
        // follows with the next write of the log.
        if (!socket.waitForReadyRead(5000))
            ADD_FAILURE() << "the git server did not answer the marker request";
    }
    const QString logFile = root() + QStringLiteral("/access.log");
    QString text = readText(logFile);
    for (int polls = 0; !text.contains(marker) && polls < 200; ++polls) {
        QThread::msleep(50);
        text = readText(logFile);
    }
    if (!text.contains(marker))
        ADD_FAILURE() << "the git server did not log the marker request within 10 s";
    int count = 0;
    // The closing slash keeps "dives" from also counting requests for "dives2".
    const QString path = QStringLiteral("/git/") + name + QLatin1Char('/');
    // In the log the status follows the quoted request line, as in 'HTTP/1.1" 401 '. Matching the
    // quote and both spaces keeps a byte count of 401 from passing for a status.
    const QString code = QStringLiteral("\" %1 ").arg(status);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.contains(path) && line.contains(code))
            ++count;
    }
    return count;
}

// The output comes back trimmed even after a failure, so a caller that uses it may get git's error
// text.
QString GitHttpsServer::git(const QStringList& arguments, const QString& workdir) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root() + QStringLiteral("/home"));
    environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    // Without a terminal prompt, missing credentials make git fail at once instead of waiting for
    // input.
    environment.insert(QStringLiteral("GIT_TERMINAL_PROMPT"), QStringLiteral("0"));
    environment.insert(QStringLiteral("GIT_AUTHOR_NAME"), QStringLiteral("Other Diver"));
    environment.insert(QStringLiteral("GIT_AUTHOR_EMAIL"), QStringLiteral("other@example.com"));
    environment.insert(QStringLiteral("GIT_COMMITTER_NAME"), QStringLiteral("Other Diver"));
    environment.insert(QStringLiteral("GIT_COMMITTER_EMAIL"), QStringLiteral("other@example.com"));
    // New repositories get master as their HEAD, the branch that commitElsewhere() pushes and
    // remoteHead() reads.
    QStringList all{QStringLiteral("-c"), QStringLiteral("init.defaultBranch=master")};
    all += arguments;
    QString output;
    if (!run(QStringLiteral("git"), all, &output, environment, workdir))
        ADD_FAILURE() << "git " << arguments.join(' ').toStdString() << " failed: " << output.toStdString();
    return output.trimmed();
}

void GitHttpsServer::createBare(const QString& name) const
{
    git({QStringLiteral("init"), QStringLiteral("--bare"), QStringLiteral("--quiet"), barePath(name)});
}

void GitHttpsServer::createSeeded(const QString& name, const QList<std::pair<QString, QString>>& files) const
{
    createBare(name);
    commitElsewhere(name, files);
}

// Pushes by commitElsewhere() run this hook too, so seed the repository first. It shares its file
// with reportProgressBeforeAcceptingPushes(): the later call replaces the earlier one.
void GitHttpsServer::declinePushes(const QString& name) const
{
    const QString hook = barePath(name) + QStringLiteral("/hooks/pre-receive");
    writeText(hook, QStringLiteral("#!/bin/sh\necho 'pushes are closed here' >&2\nexit 1\n"));
    QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void GitHttpsServer::reportProgressBeforeAcceptingPushes(const QString& name, int reports) const
{
    const QString hook = barePath(name) + QStringLiteral("/hooks/pre-receive");
    // arg() replaces %1 and leaves the shell's %d alone. With 8 reports a push waits about 2 s (8
    // × 0.25 s); the script then ends with status 0, which accepts it.
    writeText(hook, QStringLiteral("#!/bin/sh\nreport=0\n"
                                   "while [ $report -lt %1 ]; do\n"
                                   "  report=$((report + 1)); printf 'Checking: %d\\r' $report >&2; sleep 0.25\n"
                                   "done\n")
                        .arg(reports));
    QFile::setPermissions(hook, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The hook reads this number anew for each pack, so a change takes effect without a restart, and 0
// ends the reports.
void GitHttpsServer::reportProgressBeforeEachPack(const QString& name, int reports) const
{
    // upload-pack runs the hook in the bare repository.
    writeText(barePath(name) + QStringLiteral("/progress-before-pack"), QString::number(reports));
}

void GitHttpsServer::commitElsewhere(const QString& name, const QList<std::pair<QString, QString>>& files,
                                     bool force) const
{
    // A fresh folder name per call keeps successive clones apart.
    const QString work = root() + QStringLiteral("/work/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    git({QStringLiteral("clone"), QStringLiteral("--quiet"), barePath(name), work});
    // An orphan branch has no parent, so the new commit shares no history with the old master. The
    // checkout keeps the old files, hence the rm; --ignore-unmatch lets it pass when there are
    // none. Without force, files not named in the list stay as they were.
    if (force) {
        git({QStringLiteral("checkout"), QStringLiteral("--quiet"), QStringLiteral("--orphan"),
             QStringLiteral("rewritten")},
            work);
        git({QStringLiteral("rm"), QStringLiteral("-rfq"), QStringLiteral("--ignore-unmatch"), QStringLiteral(".")},
            work);
    }
    for (const auto& [path, text] : files) {
        const QString target = work + QLatin1Char('/') + path;
        // Paths may name subfolders, which must exist before the file can be opened.
        QDir().mkpath(QFileInfo(target).path());
        writeText(target, text);
    }
    git({QStringLiteral("add"), QStringLiteral("-A")}, work);
    // git refuses a commit without changes, so an empty list or unchanged texts fail the test
    // here.
    git({QStringLiteral("commit"), QStringLiteral("--quiet"), QStringLiteral("-m"), QStringLiteral("elsewhere")},
        work);
    QStringList push{QStringLiteral("push"), QStringLiteral("--quiet")};
    if (force)
        push << QStringLiteral("--force");
    // Naming the target pushes to master whatever the local branch is called, including
    // "rewritten".
    push << QStringLiteral("origin") << QStringLiteral("HEAD:refs/heads/master");
    git(push, work);
    QDir(work).removeRecursively();
}

QString GitHttpsServer::remoteHead(const QString& name) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIT_CONFIG_NOSYSTEM"), QStringLiteral("1"));
    QString output;
    // Uses run() instead of git() because a missing master is a valid answer here, not a test
    // failure: --verify --quiet then exits with an error and no message.
    if (!run(QStringLiteral("git"),
             {QStringLiteral("-C"), barePath(name), QStringLiteral("rev-parse"), QStringLiteral("--verify"),
              QStringLiteral("--quiet"), QStringLiteral("refs/heads/master")},
             &output, environment))
        return {};
    return output.trimmed();
}

} // namespace kb::test
