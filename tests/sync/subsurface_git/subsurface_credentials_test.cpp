// The Subsurface Cloud account in the keyring: in memory for the rules, and
// once through QtKeychain on a private session bus (see
// SubsurfaceKeyring.cmake), with gnome-keyring running and with no Secret
// Service at all.
#include "sync/subsurface_git/subsurface_credentials.h"

#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

using namespace kb::subsurface;
using kb::test::runTask;

namespace {

// An account counts only when both entries are there and neither is empty; anything less reads as
// no account and not as an error.
TEST(SecureStorageSubsurfaceCredentials, BothEntriesNonEmptyOrNone)
{
    // nullopt leaves the entry out of the store, while "" stores an empty one. The two are
    // different states of a keyring and must give the same answer.
    const struct {
        const char* why;
        std::optional<QByteArray> email;
        std::optional<QByteArray> password;
        bool present;
    } cases[] = {
        {"both", "diver@example.com", "pw", true},
        {"no entries", std::nullopt, std::nullopt, false},
        {"no password", "diver@example.com", std::nullopt, false},
        {"empty password", "diver@example.com", "", false},
        {"empty e-mail", "", "pw", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        kb::test::MemoryKeyStore store;
        if (c.email)
            store.values.insert(QStringLiteral("subsurface_email"), *c.email);
        if (c.password)
            store.values.insert(QStringLiteral("subsurface_password"), *c.password);
        SecureStorageSubsurfaceCredentials credentials(store);
        const std::optional<SubsurfaceCredentials> read = runTask(credentials.read());
        ASSERT_EQ(read.has_value(), c.present);
        if (read) {
            // The optionals can be dereferenced here because the one case that expects an account
            // sets both.
            EXPECT_EQ(read->email, QString::fromUtf8(*c.email));
            EXPECT_EQ(read->password, QString::fromUtf8(*c.password));
        }
    }
}

// The letters outside ASCII show that values are stored as UTF-8 bytes, and the plus sign that the
// e-mail is kept as typed.
TEST(SecureStorageSubsurfaceCredentials, SavesUnderItsKeysAndReportsAnUnreachableKeyring)
{
    kb::test::MemoryKeyStore store;
    SecureStorageSubsurfaceCredentials credentials(store);
    runTask(credentials.save(QStringLiteral("jürgen+log@example.com"), QStringLiteral("pässword")));
    EXPECT_EQ(store.values.value(QStringLiteral("subsurface_email")),
              QStringLiteral("jürgen+log@example.com").toUtf8());
    EXPECT_EQ(store.values.value(QStringLiteral("subsurface_password")), QStringLiteral("pässword").toUtf8());

    // From here on the store fails each request. Reading must throw too: an empty result would
    // look like a diver who never saved an account.
    store.failure = QStringLiteral("The name org.freedesktop.secrets was not provided");
    EXPECT_THROW(runTask(credentials.read()), SubsurfaceKeyringException);
    EXPECT_THROW(runTask(credentials.save(QStringLiteral("a@b.c"), QStringLiteral("p"))), SubsurfaceKeyringException);
}

// ---- Through QtKeychain, only inside the private session bus of the CTest
// entries that set KB_KEYRING_SESSION.

QString keyringSession() { return qEnvironmentVariable("KB_KEYRING_SESSION"); }

/// The files under the private home whose bytes hold `secret` as plain text.
QStringList filesHolding(const QByteArray& secret)
{
    // Searches for the exact UTF-8 bytes, so an empty list rules out a plain copy only, not an
    // encrypted one. Files that can't be opened are skipped.
    QStringList holding;
    // The hidden flag matters because programs keep their data in dot folders under the home,
    // which the walk would otherwise pass by.
    QDirIterator it(qEnvironmentVariable("HOME"), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret))
            holding << file.fileName();
    }
    return holding;
}

// Unusual enough that a hit in some file can only come from these tests.
const QString kPassword = QStringLiteral("keyring-only pässword 42");

// Needs a session whose keyring starts without this account, as the first read expects none.
TEST(SubsurfaceKeyringSession, RoundTripsThroughTheSecretService)
{
    if (keyringSession() != QLatin1String("secret-service"))
        GTEST_SKIP() << "runs only on the private session bus with gnome-keyring";
    kb::cloud::KeychainKeyStore store;
    SecureStorageSubsurfaceCredentials credentials(store);
    EXPECT_EQ(runTask(credentials.read()), std::nullopt) << "a missing entry is no account";

    runTask(credentials.save(QStringLiteral("diver+log@example.com"), kPassword));
    // A second key store and reader, so the account has to come back from the service and not from
    // anything the first pair remembers.
    kb::cloud::KeychainKeyStore again;
    const std::optional<SubsurfaceCredentials> read = runTask(SecureStorageSubsurfaceCredentials(again).read());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->email, QStringLiteral("diver+log@example.com"));
    EXPECT_EQ(read->password, kPassword);
    // The password must be in the keyring and yet in no file as plain text.
    EXPECT_EQ(filesHolding(kPassword.toUtf8()), QStringList());
}

// With nowhere to store the password, saving has to fail and must not fall back to a file.
TEST(SubsurfaceKeyringSession, WithoutASecretServiceSavingFailsClearlyAndWritesNothing)
{
    if (keyringSession() != QLatin1String("none"))
        GTEST_SKIP() << "runs only on a private session bus without a Secret Service";
    kb::cloud::KeychainKeyStore store;
    SecureStorageSubsurfaceCredentials credentials(store);
    // Caught by hand instead of with EXPECT_THROW, because the message is checked as well.
    try {
        runTask(credentials.save(QStringLiteral("diver+log@example.com"), kPassword));
        // Reached only when save returns normally; FAIL then leaves the test at once.
        FAIL() << "saved without a keyring";
    } catch (const SubsurfaceKeyringException& error) {
        EXPECT_TRUE(error.message().startsWith(
            QStringLiteral("Cannot save the Subsurface Cloud account in the system keyring: ")))
            << error.message().toStdString();
        // The message may end up on screen or in a log, so it must not repeat the password.
        EXPECT_FALSE(error.message().contains(kPassword));
    }
    EXPECT_THROW(runTask(credentials.read()), SubsurfaceKeyringException) << "no keyring is an error, not no account";
    EXPECT_EQ(filesHolding(kPassword.toUtf8()), QStringList());
}

} // namespace
