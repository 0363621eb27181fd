/*
 * Builds the settings block that keeps a Subsurface account, syncs and pushes the dive log,
 * imports dives, and tells what came of each. Button handlers are coroutines that change a few
 * state members and then call refresh(), which derives enabled states, spinners and texts from
 * those members. Syncs go through a SubsurfaceSyncRecord that other parts of the program may
 * share; its signals bring results back here whoever started the run, and rebuildPushResult()
 * draws them. The coroutines hold a QPointer to the block, because it may be deleted while they
 * wait.
 */
#include "ui/settings/subsurface_sync_section.h"

#include <QAction>
#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>
#include <variant>

#include "sync/subsurface_git/repo/git_network_wait.h"
#include "sync/subsurface_git/repo/subsurface_repo_factory.h"
#include "sync/subsurface_git/subsurface_bootstrap_importer.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "ui/components/component_style.h"
#include "ui/components/kept_room.h"
#include "ui/components/theme_follower.h"
#include "ui/settings/progress_button.h"
#include "ui/settings/relative_time.h"
#include "ui/settings/repair_dialogs.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/subsurface_push_message.h"
#include "ui/shell/subsurface_sync_record.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {
namespace {

using subsurface::SubsurfaceSyncResult;

// Adds a bare "s" for every count but 1, so 0 gives "0 dives", 1 gives "1 dive" and 3 gives "3
// folders". Only nouns with a regular plural fit.
QString plural(std::int64_t count, const QString& noun)
{
    return QString::number(count) + QLatin1Char(' ') + noun + (count == 1 ? QString() : QStringLiteral("s"));
}

QString failureText(const std::exception_ptr& error) { return QString::fromStdString(util::errorText(error)); }

// HexArgb writes #AARRGGBB, the order Qt style sheets read, so a half-transparent theme colour
// keeps its alpha; the default name() would drop it.
QString css(const QColor& colour) { return colour.name(QColor::HexArgb); }

QLabel* fieldLabel(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("kbRole", QStringLiteral("inputLabel"));
    label->setBuddy(buddy);
    return label;
}

// An exception_ptr cannot be asked for its type, so the error is thrown again and sorted by the
// handlers. The pointer must not be null: rethrowing a null one is undefined. Callers pass
// std::current_exception() from inside a catch block.
bool isKeyringFailure(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const subsurface::SubsurfaceKeyringException&) {
        return true;
    } catch (...) {
        return false;
    }
}

/// The message bar text of a failed "Sync now".
QString syncFailureMessage(const std::exception_ptr& error)
{
    // The first handler that matches wins, so the general SubsurfaceSyncException has to stay
    // below the specific ones. Placed higher, it would take any type derived from it and show that
    // error's message() instead of the sentence written here.
    try {
        std::rethrow_exception(error);
    } catch (const subsurface::SubsurfaceKeyringException&) {
        return subsurfaceSyncFailureText(error); // its own words reach the debug log only
    } catch (const subsurface::NoCredentialsException&) {
        return QStringLiteral("Enter your Subsurface email + password first.");
    } catch (const subsurface::AuthFailedSyncException&) {
        return QStringLiteral("Subsurface rejected your credentials. Check email + password and save again.");
    } catch (const subsurface::UnresolvedConflictException&) {
        return QStringLiteral("Couldn't reconcile with Subsurface after 3 retries. Try again in a moment.");
    } catch (const subsurface::SubsurfaceSyncException& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("Sync failed: ") + failureText(std::current_exception());
    }
}

// The import reports a failure as an event carrying an error object, not as a throw, so the kind
// is found with dynamic_cast. The specific kinds are asked first; any other falls through to its
// own message(). A null error still gives a plain sentence.
QString bootstrapFailureMessage(const subsurface::SubsurfaceBootstrapException* error)
{
    if (!error)
        return QStringLiteral("Import failed");
    if (dynamic_cast<const subsurface::NoCredentialsBootstrapException*>(error))
        return QStringLiteral("Save credentials first.");
    if (dynamic_cast<const subsurface::AuthFailedBootstrapException*>(error))
        return QStringLiteral("Subsurface rejected your credentials.");
    if (dynamic_cast<const subsurface::PlatformNotSupportedBootstrapException*>(error))
        return QStringLiteral("Import isn\u2019t supported on this platform.");
    return error->message();
}

} // namespace

// Creates the widgets in the order they stand in the column and calls hydrate() last. A QCoro task
// runs at once up to its first real wait, so hydrate() may reach refresh() before the constructor
// returns, and refresh() uses the fields, labels and buttons without testing them. Only m_import
// may be null, and it is tested there.
SubsurfaceSyncSection::SubsurfaceSyncSection(SubsurfaceSyncSectionDeps deps, QWidget* parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(QStringLiteral("subsurface-sync-section"));
    m_record = m_deps.record;
    // With no record handed in, the block makes a private one as its child, so the two go
    // together. It takes its time from now(), so an injected clock governs both the recorded
    // moment and the age shown for it.
    if (!m_record)
        m_record = new SubsurfaceSyncRecord([this] { return now().toSecsSinceEpoch(); }, this);
    // Every sync the record hears of, this block's or another's, is told
    // here; one started elsewhere also moves the upload time.
    connect(m_record.data(), &SubsurfaceSyncRecord::changed, this, [this] {
        util::runLogged("Subsurface sync result", [this] {
            rebuildPushResult();
            refresh();
        });
    });
    connect(m_record.data(), &SubsurfaceSyncRecord::ended, this, [this] {
        // A sync started by this block reloads the time itself and waits for it before unlocking
        // the buttons. Reloading here as well would read it twice.
        if (!m_ownSync)
            refreshLastSynced();
    });
    // "just now" would stay so while the tab is open: told again on a beat.
    auto* ageing = new QTimer(this);
    ageing->setInterval(m_deps.ageEvery);
    connect(ageing, &QTimer::timeout, this, [this] {
        // A hidden tab skips the beat, so right after it is shown again the age can be behind
        // until the next beat or any other refresh().
        if (isVisible())
            util::runLogged("Subsurface last synced", [this] { refresh(); });
    });
    ageing->start();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    column->setSpacing(6);

    // What stands in the way before anything is tried: no server, or no
    // keyring to keep the password in.
    const auto notice = [this, column](const QString& key, const QString& text) {
        auto* label = new QLabel(text, this);
        label->setObjectName(key);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(css(toQColor(kStatusWarning))));
        label->setContentsMargins(0, 0, 0, 6);
        // Starts hidden; refresh() decides from the server setting and m_keyringProblem whether
        // the notice shows.
        label->setVisible(false);
        column->addWidget(label);
        return label;
    };
    m_noServer = notice(QStringLiteral("subsurface-no-server"), subsurface::SubsurfaceCloudConfig::noHostText());
    m_keyring = notice(QStringLiteral("subsurface-keyring-problem"), subsurface::SubsurfaceKeyringException::diverText());

    m_email = new QLineEdit(this);
    m_email->setObjectName(QStringLiteral("subsurface-email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_email->setAccessibleName(QStringLiteral("Subsurface email"));
    column->addWidget(fieldLabel(QStringLiteral("Subsurface email"), m_email, this));
    column->addWidget(m_email);

    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("subsurface-password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    m_password->setAccessibleName(QStringLiteral("Subsurface password"));
    // The icon is empty here because it depends on m_passwordShown and on the theme; refresh()
    // fills in both icon and tooltip.
    m_passwordToggle = m_password->addAction(QIcon(), QLineEdit::TrailingPosition);
    m_passwordToggle->setObjectName(QStringLiteral("subsurface-password-toggle"));
    connect(m_passwordToggle, &QAction::triggered, this, [this] {
        // Only the flag changes here. refresh() then sets echo mode, tooltip and icon from it
        // together, so the three cannot disagree.
        m_passwordShown = !m_passwordShown;
        refresh();
    });
    column->addWidget(fieldLabel(QStringLiteral("Subsurface password"), m_password, this));
    column->addWidget(m_password);

    // Tokens, not colours: the icons follow the theme when it changes.
    const ColorRef onAccent(&ThemePalette::onAccent);
    const ColorRef accent(&ThemePalette::accentPrimary);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    m_save = new QPushButton(QStringLiteral("Save credentials"), this);
    m_save->setObjectName(QStringLiteral("subsurface-save"));
    // The returned task is dropped on purpose: a QCoro task starts when called and runs on without
    // anyone holding it. The same goes for the other button handlers.
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    actions->addWidget(m_save);
    m_syncNow = new ProgressButton(QStringLiteral("Sync now"), AppIcon::sync, ProgressButton::SpinnerAt::icon, this);
    m_syncNow->setObjectName(QStringLiteral("subsurface-sync-now"));
    m_syncNow->setContentColour(onAccent);
    connect(m_syncNow, &QPushButton::clicked, this, [this] { runSync(); });
    actions->addWidget(m_syncNow);
    column->addSpacing(4);
    column->addLayout(actions);

    // The button exists only when there is a way to start an import; otherwise m_import stays null
    // and refresh() passes over it.
    if (m_deps.importStarter) {
        auto* importRow = new QHBoxLayout;
        importRow->addStretch(1);
        m_import = new ProgressButton(QStringLiteral("Import from Subsurface"), AppIcon::cloudDownload,
                                      ProgressButton::SpinnerAt::icon, this);
        m_import->setObjectName(QStringLiteral("subsurface-import"));
        m_import->setContentColour(onAccent);
        connect(m_import, &QPushButton::clicked, this, [this] { runBootstrapImport(); });
        importRow->addWidget(m_import);
        column->addLayout(importRow);
    }

    auto* pushRow = new QHBoxLayout;
    pushRow->addStretch(1);
    m_push = new ProgressButton(QStringLiteral("Push to Subsurface"), AppIcon::cloudUpload,
                                ProgressButton::SpinnerAt::icon, this);
    m_push->setObjectName(QStringLiteral("subsurface-push"));
    m_push->setProperty("kbVariant", QStringLiteral("outlined"));
    m_push->setContentColour(accent);
    connect(m_push, &QPushButton::clicked, this, [this] { onPushPressed(); });
    pushRow->addWidget(m_push);
    column->addLayout(pushRow);

    // What the last sync came to, and a silent server while one runs, in
    // one room kept from the start: a result or a failure that appears,
    // grows or goes moves nothing under it ("Last synced" and the groups
    // below stay where a click was aimed). The newest news comes first.
    m_resultRoom = new KeptRoom(kResultRoomLines, this);
    m_resultRoom->setObjectName(QStringLiteral("subsurface-result-room"));
    column->addWidget(m_resultRoom);
    QWidget* roomContent = m_resultRoom->content();

    // A server that stays silent: said in words, with a way out.
    m_stall = new QWidget(roomContent);
    m_stall->setObjectName(QStringLiteral("subsurface-stall"));
    auto* stallRow = new QHBoxLayout(m_stall);
    stallRow->setContentsMargins(0, 0, 0, 0);
    m_stallText = new QLabel(m_stall);
    m_stallText->setObjectName(QStringLiteral("subsurface-stall-text"));
    m_stallText->setWordWrap(true);
    m_stallText->setStyleSheet(QStringLiteral("color: %1;").arg(css(toQColor(kStatusWarning))));
    stallRow->addWidget(m_stallText, 1);
    m_stallCancel = new QPushButton(QStringLiteral("Cancel"), m_stall);
    m_stallCancel->setObjectName(QStringLiteral("subsurface-stall-cancel"));
    m_stallCancel->setProperty("kbVariant", QStringLiteral("outlined"));
    connect(m_stallCancel, &QPushButton::clicked, this, [this] {
        // Cancelling resets nothing in this block. The job still ends along its usual path, and
        // that path clears the busy flags.
        if (m_deps.networkWatch)
            m_deps.networkWatch->cancel();
    });
    stallRow->addWidget(m_stallCancel);
    m_stall->setVisible(false);
    m_resultRoom->addLine(m_stall);
    if (m_deps.networkWatch)
        connect(m_deps.networkWatch.data(), &subsurface::GitNetworkWatch::changed, this, &SubsurfaceSyncSection::refresh);

    // A warning or failure line of the room, hidden until it has news.
    const auto roomLine = [&](const char* name, ThemeColor colour) {
        auto* line = new QLabel(roomContent);
        line->setObjectName(QLatin1String(name));
        line->setWordWrap(true);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(css(toQColor(colour))));
        line->setVisible(false);
        m_resultRoom->addLine(line);
        return line;
    };
    m_saveError = roomLine("subsurface-save-error", kStatusWarning);
    m_pushError = roomLine("subsurface-push-error", kStatusDanger);

    m_pushResult = new QWidget(roomContent);
    m_pushResult->setObjectName(QStringLiteral("subsurface-push-result"));
    m_pushResultLayout = new QVBoxLayout(m_pushResult);
    m_pushResultLayout->setContentsMargins(0, 0, 0, 0);
    m_pushResultLayout->setSpacing(2);
    m_pushResult->setVisible(false);
    m_resultRoom->addLine(m_pushResult);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("subsurface-status"));
    m_status->setWordWrap(true);
    // This grey comes from the theme's palette, so the sheet is given as a function that can be
    // worked out again. The warning and failure lines use fixed status colours and need to be set
    // only once.
    setThemedStyleSheet(m_status, [](const ThemePalette& theme) {
        return QStringLiteral("color: %1; font-size: 12pt;").arg(css(toQColor(theme.textSecondary)));
    });
    column->addWidget(m_status);

    // "Save credentials" follows typing.
    connect(m_email, &QLineEdit::textChanged, this, &SubsurfaceSyncSection::refresh);
    connect(m_password, &QLineEdit::textChanged, this, &SubsurfaceSyncSection::refresh);
    // The result lines and the eye icon are written in the theme's colours:
    // written again when it changes.
    followTheme(this, QStringLiteral("section"), [this] {
        rebuildPushResult();
        refresh();
    });
    hydrate();
}

SubsurfaceSyncSection::~SubsurfaceSyncSection()
{
    // The running import waits on its queue; cancelling it later (not from
    // inside this destructor) lets that wait end once the block is gone.
    if (m_importEvents) {
        // The lambda's copy of the shared pointer keeps the events object alive until the queued
        // call has run. The import loop then wakes, finds its QPointer empty and leaves without
        // touching the block. It calls cancel() once more on its way out, so cancel() has to bear
        // a second call.
        std::shared_ptr<subsurface::SubsurfaceBootstrapEvents> events = m_importEvents;
        QMetaObject::invokeMethod(
            events.get(), [events] { events->cancel(); }, Qt::QueuedConnection);
    }
}

QString SubsurfaceSyncSection::formatBootstrapResult(const subsurface::SubsurfaceBootstrapResult& result)
{
    // The imported count is told even when it is 0; the other parts appear only when there is
    // something to tell. With 1 imported, 4 already present and nothing else, the text is
    // "Imported 1 dive. 4 already in Keelbright."
    QString text = QStringLiteral("Imported ") + plural(result.imported, QStringLiteral("dive")) + QLatin1Char('.');
    if (result.alreadyPresent > 0)
        text += QLatin1Char(' ') + QString::number(result.alreadyPresent) + QStringLiteral(" already in Keelbright.");
    if (result.unmappable > 0)
        text += QLatin1Char(' ') + QString::number(result.unmappable) +
                QStringLiteral(" unmappable (manual entries skipped).");
    // A folder the import could not read is named, so the diver can look at
    // it in Subsurface; a long list names the first few.
    if (!result.unreadableFolders.empty()) {
        // The count tells all the folders, the list at most three. Two folders A and B give "2
        // folders unreadable: A, B." and five give "5 folders unreadable: A, B, C, …", where the
        // ellipsis stands in for the full stop.
        constexpr std::size_t kNamed = 3;
        QStringList named;
        for (std::size_t i = 0; i < result.unreadableFolders.size() && i < kNamed; ++i)
            named << result.unreadableFolders[i];
        text += QLatin1Char(' ') + plural(static_cast<std::int64_t>(result.unreadableFolders.size()),
                                          QStringLiteral("folder")) +
                QStringLiteral(" unreadable: ") + named.join(QStringLiteral(", "));
        text += result.unreadableFolders.size() > kNamed ? QStringLiteral(", …") : QStringLiteral(".");
    }
    if (result.locksRemoved)
        text += QLatin1Char(' ') + *result.locksRemoved + QLatin1Char('.');
    return text;
}

QString SubsurfaceSyncSection::relativeTime(const QDateTime& moment, const QDateTime& now)
{
    return relativeTimeText(moment, now, FutureMoment::dateTime);
}

// Asks about the account last read or saved, not the text in the fields: typing an account does
// not enable a sync until it has been saved.
bool SubsurfaceSyncSection::hasSavedCreds() const { return !m_savedEmail.isEmpty() && !m_savedPassword.isEmpty(); }

bool SubsurfaceSyncSection::saveEnabled() const
{
    // The email is compared without surrounding spaces, as save() stores it, so adding a space
    // does not count as a change. The password is taken exactly as typed, since a space may belong
    // to it. With no account saved, any filled pair counts as new.
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    return !email.isEmpty() && !password.isEmpty() && (email != m_savedEmail || password != m_savedPassword);
}

QDateTime SubsurfaceSyncSection::now() const
{
    return m_deps.clock ? m_deps.clock() : QDateTime::currentDateTime();
}

void SubsurfaceSyncSection::showMessage(const QString& text, int timeoutMs) { MessageBar::show(this, text, timeoutMs); }

// Loads the saved account and the last upload time, one after the other. A failure of either is
// logged and leaves its part empty, and m_hydrated is set all the same, so the status line does
// not stay at its waiting text.
QCoro::Task<> SubsurfaceSyncSection::hydrate()
{
    QPointer<SubsurfaceSyncSection> self(this);
    std::optional<subsurface::SubsurfaceCredentials> account;
    bool keyringFailed = false;
    if (m_deps.credentials) {
        try {
            auto reading = m_deps.credentials->read();
            account = co_await std::move(reading);
        } catch (...) {
            // The fields stay empty; the diver can type the account again.
            util::logFailure("Subsurface account read", std::current_exception());
            // Kept in a local because the block may be gone by now: no member may be written
            // before the test of self below.
            keyringFailed = isKeyringFailure(std::current_exception());
        }
    }
    if (!self)
        co_return;
    m_keyringProblem = keyringFailed;
    if (account) {
        // The saved values go in before the fields are filled. setText() fires textChanged and so
        // refresh(), which compares the fields with these members. In the other order, "Save
        // credentials" would be enabled for an unchanged account until the upload time had been
        // read.
        m_savedEmail = account->email;
        m_savedPassword = account->password;
        m_email->setText(account->email);
        m_password->setText(account->password);
    }
    std::optional<std::int64_t> last;
    try {
        if (m_deps.lastUploadLoader) {
            auto loading = m_deps.lastUploadLoader();
            last = co_await std::move(loading);
        }
    } catch (...) {
        // Not known: the block says "never" rather than waiting for good; the
        // next push reads it again.
        util::logFailure("Last Subsurface upload read", std::current_exception());
        last.reset();
    }
    if (!self)
        co_return;
    // m_lastSynced is empty both before the read and when nothing was ever uploaded. This flag
    // tells the two apart, so the status changes from an ellipsis to "never" only once the answer
    // is in.
    m_hydrated = true;
    m_lastSynced = last;
    refresh();
}

QCoro::Task<> SubsurfaceSyncSection::save()
{
    // Copied before the wait, so the pair handed to the keyring is the very pair remembered as
    // saved afterwards.
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    if (email.isEmpty() || password.isEmpty() || !m_deps.credentials)
        co_return;
    QPointer<SubsurfaceSyncSection> self(this);
    m_busy = true;
    refresh();
    std::optional<QString> failure;
    bool keyringFailed = false;
    try {
        auto saving = m_deps.credentials->save(email, password);
        co_await std::move(saving);
    } catch (...) {
        // The keyring's own words (a D-Bus error, say) go to the debug log.
        failure = QString::fromStdString(util::logFailure("Subsurface account save", std::current_exception()));
        keyringFailed = isKeyringFailure(std::current_exception());
    }
    if (!self)
        co_return;
    // A keyring that fails only now is told in the result room, not by a
    // notice that would push the fields and buttons down under the pointer.
    m_saveProblem.reset();
    // Three cases meet here. A first keyring failure becomes a line in the result room; a failure
    // while the notice is already up leaves the notice up; a save without a keyring failure clears
    // m_keyringProblem and so hides the notice.
    if (keyringFailed && !m_keyringProblem)
        m_saveProblem = subsurface::SubsurfaceKeyringException::diverText();
    else
        m_keyringProblem = keyringFailed;
    if (keyringFailed) {
        showMessage(subsurface::SubsurfaceKeyringException::diverText(), 8000);
    } else if (failure) {
        showMessage(QStringLiteral("Save failed: ") + *failure);
    } else {
        // Remembered only after the save went through. From here hasSavedCreds() allows a sync,
        // and saveEnabled() is false until a field changes again.
        m_savedEmail = email;
        m_savedPassword = password;
        // An error about the account that was missing no longer holds.
        if (m_record)
            m_record->clearFailure();
        showMessage(QStringLiteral("Credentials saved"));
    }
    m_busy = false;
    refresh();
}

// Runs the same action through the record as onPushPressed(), but also tells the outcome in the
// message bar. The flags differ so that the right button spins: m_busy for "Sync now", m_pushing
// for "Push to Subsurface".
QCoro::Task<> SubsurfaceSyncSection::runSync()
{
    // The record is asked too, because a sync started elsewhere sets neither m_busy nor m_pushing
    // here.
    if (m_busy || !m_deps.syncAction || !m_record || m_record->running())
        co_return;
    QPointer<SubsurfaceSyncSection> self(this);
    m_busy = true;
    // Set before run(), whose signals reach this block's own handlers: the flag keeps the ended
    // handler from reloading the upload time a second time.
    m_ownSync = true;
    refresh();
    QString message;
    try {
        auto syncing = m_record->run(m_deps.syncAction);
        const SubsurfaceSyncResult result = co_await std::move(syncing);
        message = subsurfacePushOutcome(result, m_deps.listNumber).text();
    } catch (...) {
        message = syncFailureMessage(std::current_exception());
    }
    if (!self)
        co_return;
    // The sync's result is a notice: it takes its turn with a save's
    // overwrite notice rather than one hiding the other.
    MessageBar::showNotice(this, message, 0, MessageBar::kSubsurfaceSyncKey);
    // Awaited before the flags are cleared, so the buttons stay locked until the new time is in.
    // refreshLastSynced() catches a failed read itself, so such a failure cannot leave the block
    // busy for good.
    auto reloading = refreshLastSynced();
    co_await std::move(reloading);
    if (!self)
        co_return;
    m_busy = false;
    m_ownSync = false;
    refresh();
}

QCoro::Task<> SubsurfaceSyncSection::onPushPressed()
{
    if (m_pushing || !m_deps.syncAction || !m_record || m_record->running())
        co_return;
    QPointer<SubsurfaceSyncSection> self(this);
    m_pushing = true;
    // Without this flag refresh() would take the push for a sync started elsewhere and spin "Sync
    // now" as well.
    m_ownSync = true;
    refresh();
    // The record shows the result, or the failure under the last result.
    try {
        auto syncing = m_record->run(m_deps.syncAction);
        // The returned result is not used: the record's changed signal makes rebuildPushResult()
        // fetch it from lastResult().
        co_await std::move(syncing);
    } catch (...) {
    }
    if (!self)
        co_return;
    auto reloading = refreshLastSynced();
    co_await std::move(reloading);
    if (!self)
        co_return;
    m_pushing = false;
    m_ownSync = false;
    refresh();
}

// Reads the last upload time again. A failed read keeps the time already shown, unlike hydrate(),
// which has no earlier one to keep.
QCoro::Task<> SubsurfaceSyncSection::refreshLastSynced()
{
    QPointer<SubsurfaceSyncSection> self(this);
    if (!m_deps.lastUploadLoader)
        co_return;
    std::optional<std::int64_t> last;
    try {
        auto loading = m_deps.lastUploadLoader();
        last = co_await std::move(loading);
    } catch (...) {
        util::logFailure("Last Subsurface upload read", std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    m_lastSynced = last;
    refresh();
}

// Asks for confirmation, then starts the import and follows its event queue to the end. Each event
// updates m_importProgress, which serves both as the status text and as the mark that the running
// job is an import.
QCoro::Task<> SubsurfaceSyncSection::runBootstrapImport()
{
    if (!m_deps.importStarter || m_busy)
        co_return;
    QPointer<SubsurfaceSyncSection> self(this);
    repair::RepairQuestion question;
    question.title = QStringLiteral("Import from Subsurface?");
    question.text = QStringLiteral(
        "Pulls every importable dive from your Subsurface Cloud repo into Keelbright. Existing Keelbright dives are "
        "not touched \u2014 only dives Keelbright doesn\u2019t already have are added. The first import on a fresh account "
        "can take a couple of minutes for hundreds of dives.");
    question.confirmLabel = QStringLiteral("Import");
    // The window is the dialog's parent and may delete it during the wait, hence the QPointer and
    // the test before deleteLater(). open() returns at once, so the answer comes through the
    // finished signal and no nested event loop runs.
    QPointer<RepairQuestionDialog> dialog = new RepairQuestionDialog(question, window());
    dialog->setObjectName(QStringLiteral("subsurface-import-dialog"));
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    // m_busy is tested a second time because it was not set while the question stood open, so
    // another job may have begun meanwhile.
    if (!self || answer != QDialog::Accepted || m_busy)
        co_return;

    m_busy = true;
    // Set together with m_busy, before the first event arrives: refresh() then puts the spinner on
    // the import button rather than on "Sync now".
    m_importProgress = QStringLiteral("Cloning repo\u2026");
    refresh();
    std::shared_ptr<subsurface::SubsurfaceBootstrapEvents> events;
    try {
        events = m_deps.importStarter();
    } catch (...) {
        // events stays null after this, so the loop is skipped and the clean-up at the end unlocks
        // the buttons.
        showMessage(QStringLiteral("Import failed: ") + failureText(std::current_exception()));
    }
    // The member lets the destructor cancel the import; the local copy keeps the queue alive for
    // this loop even after the block is gone.
    m_importEvents = events;
    while (events) {
        std::optional<subsurface::SubsurfaceBootstrapEvent> event;
        try {
            auto waiting = events->next();
            event = co_await std::move(waiting);
        } catch (...) {
            if (self)
                showMessage(QStringLiteral("Import failed: ") + failureText(std::current_exception()));
            break;
        }
        // An empty event marks the end of the stream. BootstrapDone or a failure does not end the
        // loop by itself; it goes on until the queue has nothing more to give.
        if (!self || !event)
            break;
        std::visit(
            [this](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, subsurface::CloningRepo>) {
                    m_importProgress = QStringLiteral("Cloning repo\u2026");
                } else if constexpr (std::is_same_v<E, subsurface::WalkingRepo>) {
                    m_importProgress = QStringLiteral("Walking ") + plural(e.total, QStringLiteral("dive")) +
                                       QStringLiteral("\u2026");
                } else if constexpr (std::is_same_v<E, subsurface::ImportingDive>) {
                    // For the third of 120 dives this reads "Importing 3 / 120 — " followed by the
                    // event's label.
                    m_importProgress = QStringLiteral("Importing ") + QString::number(e.index) +
                                       QStringLiteral(" / ") + QString::number(e.total) + QStringLiteral(" \u2014 ") +
                                       e.label;
                } else if constexpr (std::is_same_v<E, subsurface::BootstrapDone>) {
                    m_importProgress.reset();
                    showMessage(formatBootstrapResult(e.result), 6000);
                } else {
                    // Takes whichever event type is not named above and reads its error member. A
                    // new event type without such a member would not compile here, and one that
                    // has it would be told as a failure.
                    m_importProgress.reset();
                    showMessage(bootstrapFailureMessage(e.error.get()));
                }
            },
            *event);
        refresh();
    }
    // Reached after a normal end as well as after an error or the loss of the block; in the latter
    // cases it tells the import that nobody is listening any more.
    if (events)
        events->cancel();
    if (!self)
        co_return;
    // Cleared so that the destructor does not queue a cancel for an import that has already ended.
    m_importEvents.reset();
    m_busy = false;
    m_importProgress.reset();
    refresh();
}

void SubsurfaceSyncSection::rebuildPushResult()
{
    // Gone at once: the record may tell a start and an end in one turn of
    // the event loop, and no label of an earlier result may linger.
    while (QLayoutItem* item = m_pushResultLayout->takeAt(0)) {
        // takeAt() hands over only the layout item. The widget still belongs to m_pushResult, so
        // it is deleted separately; otherwise the old label would stay on screen outside the
        // layout.
        delete item->widget();
        delete item;
    }
    const std::optional<SubsurfaceSyncResult> last = m_record ? m_record->lastResult() : std::nullopt;
    // With no record or no result yet, the box is left empty and hidden.
    m_pushResult->setVisible(last.has_value());
    if (!last)
        return;
    const ThemePalette palette = PaletteContext::palette(this);
    const SubsurfaceSyncResult& result = *last;
    // The same sentences as the message bars, one a line.
    const SubsurfacePushOutcome outcome = subsurfacePushOutcome(result, m_deps.listNumber);
    auto* pushed = new QLabel(outcome.headline, m_pushResult);
    pushed->setObjectName(QStringLiteral("subsurface-pushed"));
    pushed->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600;").arg(css(toQColor(palette.textPrimary))));
    m_pushResultLayout->addWidget(pushed);
    pushed->show(); // at once, not on the next turn of the event loop
    // Where the two logs still differ, and what the sync cleared, one sentence a line.
    const std::pair<const std::optional<QString>*, const char*> differences[] = {
        {&outcome.withoutSamples, "subsurface-without-samples"},
        {&outcome.heldBack, "subsurface-held-back"},
        {&outcome.deletedHereKept, "subsurface-deleted-kept"},
        {&outcome.unreadableLeft, "subsurface-unreadable-left"},
        {&outcome.taken, "subsurface-taken"},
        {&outcome.takesRefused, "subsurface-takes-refused"},
        {&outcome.keptOverSubsurface, "subsurface-kept-over"},
        {&outcome.recordProblem, "subsurface-record-problem"},
        {&outcome.historyNotRead, "subsurface-history-not-read"},
        {&outcome.locksRemoved, "subsurface-locks-removed"},
    };
    // The table points at the outcome's optional sentences instead of copying them, so outcome
    // must outlive the loop. The order of the table is the order on screen, and the second entry
    // becomes the label's object name.
    for (const auto& [sentence, key] : differences) {
        if (!*sentence)
            continue;
        // These sentences come without a full stop, so it is added here; the headline and the
        // skipped line are shown as they come.
        auto* label = new QLabel(**sentence + QLatin1Char('.'), m_pushResult);
        label->setObjectName(QString::fromLatin1(key));
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(css(toQColor(palette.textSecondary))));
        m_pushResultLayout->addWidget(label);
        label->show();
    }
    // The list of held-back dives stands under the skipped sentence, so without that sentence no
    // dive is listed either.
    if (!outcome.skipped)
        return;
    auto* skipped = new QLabel(*outcome.skipped, m_pushResult);
    skipped->setObjectName(QStringLiteral("subsurface-skipped"));
    skipped->setStyleSheet(QStringLiteral("color: %1;").arg(css(toQColor(kStatusWarning))));
    m_pushResultLayout->addWidget(skipped);
    skipped->show();
    for (const subsurface::AbortedDive& aborted : result.aborted) {
        QStringList details;
        for (const std::string& detail : aborted.details)
            details.append(QString::fromStdString(detail));
        // Why it was held back: its own edits in Subsurface, or another
        // dive's files already in the folder it would take.
        const QString why = aborted.reason == subsurface::AbortReason::folderOccupied
            ? QStringLiteral("folder already used in Subsurface (")
            : QStringLiteral("edits in Subsurface (");
        // With shown number 12 and the details "notes" and "tags", an edited dive reads "• #12 —
        // edits in Subsurface (notes, tags)". Any reason other than folderOccupied gets the
        // wording about edits.
        auto* line =
            new QLabel(QStringLiteral("\u2022 #") +
                           QString::number(shownDiveNumber(aborted.dive.id, aborted.dive.dcDiveNumber, m_deps.listNumber)) +
                           QStringLiteral(" \u2014 ") + why + details.join(QStringLiteral(", ")) + QLatin1Char(')'),
                       m_pushResult);
        line->setObjectName(QStringLiteral("subsurface-aborted-dive"));
        line->setWordWrap(true);
        line->setContentsMargins(12, 0, 0, 0);
        line->setStyleSheet(
            QStringLiteral("color: %1; font-size: 11pt;").arg(css(toQColor(palette.textSecondary))));
        m_pushResultLayout->addWidget(line);
        line->show();
    }
}

// Sets the widgets from the current state and starts no work, so it may be called at any time and
// as often as needed. It must not write the text of the email or password field: their textChanged
// signals call it, and it would call itself.
void SubsurfaceSyncSection::refresh()
{
    // A save, a sync, a push or an import: one at a time, and the account
    // stays as it is while one runs.
    // A sync the Dives tab started counts too: it holds the same clone.
    const bool elsewhere = m_record && m_record->running() && !m_ownSync;
    const bool working = m_busy || m_pushing || elsewhere;
    const bool canSync = !working && hasSavedCreds() && m_deps.serverConfigured;
    m_noServer->setVisible(!m_deps.serverConfigured);
    // Without a server the keyring does not matter: nothing would use it.
    const bool keyringNotice = m_keyringProblem && m_deps.serverConfigured;
    if (keyringNotice) {
        // Once shown, its room stays when a save that works hides it.
        QSizePolicy policy = m_keyring->sizePolicy();
        // Done only once the notice is due, so a diver whose keyring works sees no empty gap above
        // the fields.
        policy.setRetainSizeWhenHidden(true);
        m_keyring->setSizePolicy(policy);
    }
    m_keyring->setVisible(keyringNotice);
    m_saveError->setText(m_saveProblem.value_or(QString()));
    m_saveError->setVisible(m_saveProblem.has_value());
    m_email->setEnabled(!working);
    m_password->setEnabled(!working);
    m_password->setEchoMode(m_passwordShown ? QLineEdit::Normal : QLineEdit::Password);
    // The eye shows what a press does: an open eye shows, a crossed one hides.
    m_passwordToggle->setToolTip(m_passwordShown ? QStringLiteral("Hide password") : QStringLiteral("Show password"));
    m_passwordToggle->setIcon(
        QIcon(tintedIcon(m_passwordShown ? AppIcon::visibilityOff : AppIcon::visibility,
                         toQColor(PaletteContext::palette(this).textSecondary), 18, devicePixelRatioF())));
    // The account cannot be saved while a job runs, and even when idle only if the fields differ
    // from what is stored.
    m_save->setEnabled(!working && saveEnabled());
    m_syncNow->setEnabled(canSync);
    // m_busy is shared by saving, syncing and importing; m_importProgress singles out the import,
    // whose spinner belongs on its own button.
    m_syncNow->setBusy((m_busy && !m_importProgress) || elsewhere);
    if (m_import) {
        m_import->setEnabled(canSync);
        m_import->setBusy(m_importProgress.has_value());
    }
    m_push->setEnabled(canSync);
    m_push->setBusy(m_pushing);
    // Whoever started it (this block or the Dives tab's push), a silent
    // server is named here with its Cancel.
    const bool stalled = m_deps.networkWatch && m_deps.networkWatch->stalled();
    m_stall->setVisible(stalled);
    m_stallText->setText(stalled ? m_deps.networkWatch->stallText() : QString());
    const std::optional<QString> failure = m_record ? m_record->lastFailure() : std::nullopt;
    m_pushError->setText(failure ? QStringLiteral("Sync failed: ") + *failure : QString());
    m_pushError->setVisible(failure.has_value());

    // The later of the last dive upload and the last sync that succeeded here.
    std::optional<std::int64_t> lastSynced = m_lastSynced;
    const std::optional<std::int64_t> succeeded = m_record ? m_record->lastSucceededAt() : std::nullopt;
    // With an upload at 1000 and a success at 1500 the status uses 1500; with an upload at 2000 it
    // stays at 2000; with no upload known the success alone counts. A sync that had nothing to
    // upload therefore still moves the time.
    if (succeeded && (!lastSynced || *succeeded > *lastSynced))
        lastSynced = succeeded;
    QString status;
    // The first case that holds wins: import progress, then the ellipsis while the first read
    // runs, then "never", then the age. A success already in the record is therefore not shown
    // until hydrate() is through. The stored times are seconds since the epoch and are turned into
    // local time for display.
    if (m_importProgress)
        status = *m_importProgress;
    else if (!m_hydrated)
        status = QStringLiteral("Last synced: \u2026");
    else if (!lastSynced)
        status = QStringLiteral("Last synced: never");
    else
        status = QStringLiteral("Last synced: ") +
                 relativeTime(QDateTime::fromSecsSinceEpoch(*lastSynced).toLocalTime(), now());
    m_status->setText(status);
}

} // namespace kb::ui
