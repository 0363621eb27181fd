// The test backend's program: test_backend --pg <conninfo> --cert <pem>
// --key <pem> --env-file <path>. Writes the URLs, keys and its pid to the
// env file once it listens, and runs until it is ended by its pid.
#include "test_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption pg(QStringLiteral("pg"), QStringLiteral("libpq connection string"),
                                QStringLiteral("conninfo"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("TLS certificate"), QStringLiteral("pem"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("TLS key"), QStringLiteral("pem"));
    const QCommandLineOption envFile(QStringLiteral("env-file"), QStringLiteral("where to write"),
                                     QStringLiteral("path"));
    parser.addOptions({pg, cert, key, envFile});
    parser.process(app);

    const auto randomKey = [] {
        QByteArray bytes(24, '\0');
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 6);
        return QString::fromLatin1(bytes.toHex());
    };
    const QString publicKey = QStringLiteral("pk_") + randomKey();
    const QString adminKey = QStringLiteral("admin_") + randomKey();
    kb::testbackend::TestBackend backend(parser.value(pg).toUtf8(), publicKey, adminKey);
    // Attachment objects live beside the env file, in the run's own folder
    // that the fixture removes when it stops.
    backend.enableAttachments(QFileInfo(parser.value(envFile)).absolutePath() + QStringLiteral("/objects"));
    if (const auto error = backend.start(parser.value(cert), parser.value(key))) {
        std::fprintf(stderr, "test backend: %s\n", qPrintable(*error));
        return 1;
    }
    QSaveFile file(parser.value(envFile));
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "test backend: cannot write %s\n", qPrintable(parser.value(envFile)));
        return 1;
    }
    file.write(QStringLiteral("KB_TEST_BACKEND_URL=http://127.0.0.1:%1\n"
                              "KB_TEST_BACKEND_TLS_URL=https://127.0.0.1:%2\n"
                              "KB_TEST_BACKEND_KEY=%3\n"
                              "KB_TEST_BACKEND_ADMIN_KEY=%4\n"
                              "KB_TEST_BACKEND_SERVER_PID=%5\n")
                   .arg(backend.httpPort())
                   .arg(backend.httpsPort())
                   .arg(publicKey, adminKey)
                   .arg(QCoreApplication::applicationPid())
                   .toUtf8());
    if (!file.commit())
        return 1;
    return QCoreApplication::exec();
}
