/*
 * Lays out one settings page from services that may each be absent: an account block, a Subsurface
 * block, then the Repair rows, each added only when the objects it needs are there. The account
 * row is the part that changes later: a signal from the auth service replaces the whole row, while
 * status signals and a timer only rewrite its subtitle. Initial text, signal and timer share
 * formatSyncStatus, so the wording agrees whichever wrote last. Signing out is a coroutine that
 * waits on a dialog and then on the service, and it checks after each wait that the tab still
 * exists.
 */
#include "ui/settings/sync_tab.h"

#include <QCoro/QCoroSignal>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

#include "data/db/dao/dive_dao.h"
#include "sync/cloud/auth_service.h"
#include "sync/cloud/sync_status_source.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/components/settings_group.h"
#include "ui/settings/auth_sheet.h"
#include "ui/settings/relative_time.h"
#include "ui/settings/repair_dialogs.h"
#include "ui/settings/subsurface_sync_section.h"
#include "ui/shell/message_bar.h"
#include "util/error_text.h"

namespace kb::ui {

// Delegates with empty dependencies: with no auth service and no orchestrator, the page holds only
// the Repair group with its reset row.
SyncTab::SyncTab(SyncTabActions actions, QWidget* parent)
    : SyncTab(SyncTabDeps{}, std::move(actions), parent)
{
}

SyncTab::SyncTab(SyncTabDeps deps, SyncTabActions actions, QWidget* parent)
    : SettingsTabPage(QStringLiteral("settings-sync"), parent)
    , m_deps(std::move(deps))
{
    if (m_deps.auth) {
        auto* account = new SettingsGroup(QStringLiteral("Keelbright account"));
        account->setObjectName(QStringLiteral("sync-account-group"));
        // The holder is a fixed place in the group, so a replaced account row comes back at the
        // same spot without touching the group.
        m_accountHolder = new QWidget;
        m_accountLayout = new QVBoxLayout(m_accountHolder);
        m_accountLayout->setContentsMargins(0, 0, 0, 0);
        account->addRow(m_accountHolder);
        addBlock(account);
        // rebuildAccountRow() uses the auth service without a null check, so both this call and
        // the connection below belong inside this branch.
        rebuildAccountRow();
        connect(m_deps.auth, &cloud::AuthService::changed, this, &SyncTab::rebuildAccountRow);
        // "just now" would stay so while the tab is open: told again on a beat.
        auto* ageing = new QTimer(this);
        ageing->setInterval(m_deps.ageEvery);
        connect(ageing, &QTimer::timeout, this, [this] {
            // A hidden tab skips the beat, so after it is shown again the age can be out of date
            // until the next tick, ten seconds at most by default.
            if (isVisible())
                util::runLogged("Sync status age", [this] { ageStatus(); });
        });
        ageing->start();
    }

    if (m_deps.orchestrator) {
        auto* group = new SettingsGroup(QStringLiteral("Subsurface Cloud"));
        group->setObjectName(QStringLiteral("sync-subsurface-group"));
        SubsurfaceSyncSectionDeps section;
        section.credentials = m_deps.credentials;
        // The bound actions keep the orchestrator alive while a sync runs.
        section.syncAction = [orchestrator = m_deps.orchestrator] { return orchestrator->syncNow(); };
        // The capture lives in the lambda object, not in the coroutine. This body never suspends
        // and a QCoro task starts at once, so the capture is read before the call returns; with an
        // await ahead of it, the lambda would have to outlive the task.
        section.lastUploadLoader = [dives = m_deps.dives]() -> QCoro::Task<std::optional<std::int64_t>> {
            std::optional<std::int64_t> last;
            if (dives)
                last = dives->lastSubsurfaceUploadedAt();
            co_return last;
        };
        if (m_deps.importer)
            section.importStarter = [importer = m_deps.importer] { return importer->import(); };
        section.clock = m_deps.clock;
        section.ageEvery = m_deps.ageEvery;
        section.networkWatch = m_deps.networkWatch;
        section.serverConfigured = m_deps.subsurfaceServerConfigured;
        section.record = m_deps.subsurfaceRecord;
        section.listNumber = m_deps.listNumber;
        // Stays null without an orchestrator, which is what hasSubsurface() reports.
        m_subsurface = new SubsurfaceSyncSection(std::move(section));
        group->addRow(m_subsurface);
        addBlock(group);
    }

    auto* repair = new SettingsGroup(QStringLiteral("Repair"));
    repair->setObjectName(QStringLiteral("sync-repair-group"));
    // Rows appear in the order of these calls. The key becomes the row's object name, and the
    // callback is moved in, so each action can be handed over just once.
    auto row = [repair](const QString& key, const QString& title, const QString& subtitle, std::function<void()> tap,
                        bool destructive = false) {
        SettingRowOptions options;
        options.subtitle = subtitle;
        options.onTap = std::move(tap);
        options.destructive = destructive;
        auto* created = new SettingRow(title, std::move(options));
        created->setObjectName(key);
        repair->addRow(created);
    };
    // Re-assigning dives to an account and pushing its uploads need a cloud
    // server; a copy built without one has no account and no uploads, so
    // the rows are not offered, and the reset speaks of this device only.
    const bool cloud = hasCloud();
    // Read once while the page is built: a later change of the auth service rebuilds the account
    // row but not these rows.
    if (cloud) {
        row(QStringLiteral("settings-repair-reassign"), QStringLiteral("Re-assign dives to this account"),
            QStringLiteral("For dives imported while signed out or under another account"),
            std::move(actions.reassign));
        row(QStringLiteral("settings-repair-push"), QStringLiteral("Push stuck uploads"),
            QStringLiteral("When \"Syncing…\" never finishes"), std::move(actions.push));
    }
    row(QStringLiteral("settings-repair-reset"), QStringLiteral("Reset local data"),
        cloud ? QStringLiteral("Wipes this device; cloud data stays and syncs back")
              : QStringLiteral("Wipes the dives and equipment on this device"),
        std::move(actions.reset), true);
    addBlock(repair);
    finish();
}

// Being disconnected outranks activity: a snapshot that is uploading but not connected reads
// "Offline". The last sync time is appended in all three states, so an offline device still tells
// how old its data is.
QString SyncTab::formatSyncStatus(const cloud::SyncStatusSnapshot& snapshot, const QDateTime& now)
{
    QString text;
    if (!snapshot.connected)
        text = QStringLiteral("🔴 Offline");
    else if (snapshot.uploading || snapshot.downloading)
        text = QStringLiteral("🟡 Syncing…");
    else
        text = QStringLiteral("🟢 Synced");
    if (snapshot.lastSyncedAt)
        text += QStringLiteral("  Last synced: ") + relativeTime(*snapshot.lastSyncedAt, now);
    return text;
}

// Not interchangeable with the Subsurface block's function of the same name, which treats a future
// moment differently.
QString SyncTab::relativeTime(const QDateTime& moment, const QDateTime& now)
{
    return relativeTimeText(moment, now, FutureMoment::justNow);
}

bool SyncTab::hasCloud() const { return m_deps.auth && m_deps.auth->isConfigured(); }

QDateTime SyncTab::now() const { return m_deps.clock ? m_deps.clock() : QDateTime::currentDateTime(); }

// Recognises the signed-in row by its object name, so that name must match the one set in
// buildSignedInRow() or the age stops moving without any error. The sign-in rows are left alone
// because their subtitle is not a status.
void SyncTab::ageStatus()
{
    if (!m_deps.status || !m_accountRow || m_accountRow->objectName() != QStringLiteral("sync-signed-in-row") ||
        !m_accountRow->subtitleLabel())
        return;
    m_accountRow->subtitleLabel()->setText(formatSyncStatus(m_deps.status->currentStatus(), now()));
}

void SyncTab::rebuildAccountRow()
{
    if (m_accountRow) {
        // Possibly inside the row's own sign-out: it goes on the next turn.
        m_accountRow->hide();
        // Out of the layout now, as deletion comes later: otherwise the old and the new row would
        // both be laid out in the holder until then.
        m_accountLayout->removeWidget(m_accountRow);
        m_accountRow->deleteLater();
    }
    m_accountRow = m_deps.auth->isSignedIn() ? buildSignedInRow() : buildSignInRow();
    m_accountLayout->addWidget(m_accountRow);
}

SettingRow* SyncTab::buildSignInRow()
{
    // Without a backend no sign-in can work: said before anything is typed,
    // in the words an attempt would answer with, and nothing is offered.
    if (!m_deps.auth->isConfigured()) {
        // No onTap is set, which is what leaves this row without an action.
        SettingRowOptions options;
        options.subtitle = cloud::AuthService::kNotConfigured + QStringLiteral(" The app works fully offline.");
        auto* row = new SettingRow(QStringLiteral("Cloud sync"), std::move(options));
        row->setObjectName(QStringLiteral("sync-not-configured-row"));
        return row;
    }
    SettingRowOptions options;
    options.subtitle = QStringLiteral("Optional. The app works fully offline.");
    options.onTap = [this] { openAuthSheet(); };
    auto* row = new SettingRow(QStringLiteral("Sign in to enable cloud sync"), std::move(options));
    row->setObjectName(QStringLiteral("sync-sign-in-row"));
    return row;
}

SettingRow* SyncTab::buildSignedInRow()
{
    const std::optional<cloud::BackendUser> user = m_deps.auth->currentUser();
    // No user, a user without an email and an empty email all read "(unknown)", so the row never
    // has a blank title.
    const QString email = user && user->email && !user->email->isEmpty() ? *user->email : QStringLiteral("(unknown)");
    auto* signOut = new QPushButton(QStringLiteral("Sign out"));
    signOut->setObjectName(QStringLiteral("sync-sign-out"));
    signOut->setProperty("kbVariant", QStringLiteral("text"));
    // The returned task is dropped on purpose of the call: a QCoro coroutine runs on to its end
    // without its handle.
    connect(signOut, &QPushButton::clicked, this, [this] { confirmSignOut(); });
    SettingRowOptions options;
    const cloud::SyncStatusSnapshot current = m_deps.status ? m_deps.status->currentStatus() : cloud::SyncStatusSnapshot{};
    options.subtitle = formatSyncStatus(current, now());
    options.trailing = signOut;
    auto* row = new SettingRow(email, std::move(options));
    row->setObjectName(QStringLiteral("sync-signed-in-row"));
    if (m_deps.status) {
        QPointer<SettingRow> guarded(row);
        // The row is the context object, so the connection ends when the row is deleted, and
        // repeated sign-ins do not pile up handlers writing to old rows.
        connect(m_deps.status, &cloud::SyncStatusSource::statusChanged, row,
                [this, guarded](const cloud::SyncStatusSnapshot& snapshot) {
                    if (guarded && guarded->subtitleLabel())
                        guarded->subtitleLabel()->setText(formatSyncStatus(snapshot, now()));
                });
    }
    return row;
}

void SyncTab::openAuthSheet()
{
    if (m_deps.auth && m_deps.auth->isConfigured())
        AuthSheet::showOver(*m_deps.auth, this);
}

// Asks first, then signs out, then confirms in the message bar. After the first wait the body
// works from its locals alone, since the tab and its members may be gone by then.
QCoro::Task<> SyncTab::confirmSignOut()
{
    if (!m_deps.auth)
        co_return;
    cloud::AuthService* auth = m_deps.auth;
    QPointer<QWidget> host(this);
    repair::RepairQuestion question;
    question.title = QStringLiteral("Sign out?");
    question.text =
        QStringLiteral("Your local dives stay on the device. Cloud sync will pause until you sign in again.");
    question.confirmLabel = QStringLiteral("Sign out");
    // The dialog belongs to the window, not the tab, so it can outlive the tab; the guarded
    // pointer covers the window deleting it first.
    QPointer<RepairQuestionDialog> dialog = new RepairQuestionDialog(question, window());
    dialog->setObjectName(QStringLiteral("sync-sign-out-dialog"));
    // open() returns at once, and the coroutine resumes on finished() instead of blocking in a
    // nested event loop as exec() would.
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    // A cancelled dialog, or a tab that went away while it was open, leaves the account signed in.
    if (answer != QDialog::Accepted || !host)
        co_return;
    auto signingOut = auth->signOut();
    const std::optional<QString> failure = co_await std::move(signingOut);
    // The service reports failure as text, while the log helper is given an exception, so the text
    // is wrapped in one.
    if (failure) {
        // Nothing to show the diver: the account row stays as it is.
        util::logFailure("Sign-out", std::make_exception_ptr(std::runtime_error(failure->toStdString())));
        co_return;
    }
    // Checked a second time because the tab can also close while the sign-out itself is awaited.
    if (host)
        MessageBar::show(host, QStringLiteral("Signed out"), 4000);
}

} // namespace kb::ui
