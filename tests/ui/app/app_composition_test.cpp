// The application as the diver gets it: start-up and the composed window
// over a fresh data folder, offscreen, with no backend configured. Each test
// runs in its own process (CTest runs them one by one), which the
// once-per-process data folder needs.
#include "composed_app_fixture.h"
#include "ui/app/app_composition.h"

#include <algorithm>
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPushButton>
#include <QPainter>
#include <QJsonDocument>
#include <QPointer>
#include <QStackedWidget>
#include <QTest>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QLabel>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/sync/powersync_database.h"
#include "platform/crash/crash_reporter.h"
#include "support/fake_session_source.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "support/debug_lines.h"
#include "support/qt/composed_app_env.h"
#include "platform/git_ssl_certs.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/git_https_server.h"
#include "support/qt/loopback_http_server.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "sync/cloud/auth_service.h"
#include "ui/components/setting_row.h"
#include "ui/components/painted_label.h"
#include "support/qt/trickling_server.h"
#include "support/temp_dir.h"
#include "sync/attachments/attachment_services.h"
#include "sync/subsurface_git/bootstrap_data_source.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/subsurface_credentials.h"
#include "sync/subsurface_git/subsurface_sync_orchestrator.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"
#include "ui/components/painted_label.h"
#include "ui/brand/keelbright_logo.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/analyzer/analyzer_session.h"
#include "ui/app/app_stores.h"
#include "ui/app/selkar_app.h"
#include "ui/dive_detail/dive_detail_chrome.h"
#include "ui/dive_detail/dive_detail_pager.h"
#include "ui/dive_detail/dive_detail_screen.h"
#include "ui/dive_detail/dive_media_tab.h"
#include "ui/dive_detail/favicon_loader.h"
#include "ui/dive_detail/media_tile.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_view.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_screen.h"
#include "ui/equipment/equipment_landing_screen.h"
#include "ui/gas/blend_screen.h"
#include "ui/gas/gas_screen.h"
#include "ui/import/import_screen.h"
#include "data/db/dao/plan_draft_memory.h"
#include "data/preferences_store.h"
#include "ui/planner/dive_plan_notifier.h"
#include "ui/planner/dive_plan_screen.h"
#include "ui/settings/save_dialog_share_service.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/subsurface_sync_section.h"
#include "ui/theme/app_theme.h"
#include "ui/components/section_header.h"
#include "ui/components/settings_group.h"
#include "ui/components/tab_top_bar.h"
#include "ui/dives/dive_list_model.h"
#include "ui/dives/dive_list_view.h"
#include "ui/shell/subsurface_push_message.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/nav_stack.h"
#include "ui/viewers/attachment_viewer_frame.h"
#include "util/debug_log.h"

namespace kb::ui {
namespace {

namespace fs = std::filesystem;

// "Save a copy…" without the dialog: the copy goes where the test says,
// through the same copy the dialog's service makes.
class SaveToFileShare : public repair::ShareService {
public:
    QCoro::Task<std::optional<QString>> shareFile(std::filesystem::path file, QString, QString) override
    {
        shared.push_back(file);
        co_return SaveDialogShareService::copyTo(file, QString::fromStdString(target.string()));
    }
    QCoro::Task<repair::SavedCopy> saveCopy(std::filesystem::path file, QString subject, QString text) override
    {
        repair::SavedCopy saved;
        saved.error = co_await shareFile(std::move(file), std::move(subject), std::move(text));
        if (!saved.error)
            saved.path = QString::fromStdString(target.string());
        co_return saved;
    }
    std::filesystem::path target;
    std::vector<std::filesystem::path> shared;
};

std::string fileBytes(const fs::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

class ComposedAppTest : public testing::Test {
protected:
    void SetUp() override
    {
        test::useComposedAppEnvironment(home.path(), local.path());
        qputenv("KEELBRIGHT_SUBSURFACE_COMMITTER_EMAIL", "no-reply@keelbright.invalid");
    }
    void TearDown() override
    {
        if (app)
            app->shutdown();
    }

    fs::path dataFolder() const { return local.path() / "Quillmarsh" / "Keelbright"; }

    /// Start-up and composition as main runs them; fails the test on a
    /// start-up failure.
    AppComposition& start(AppCompositionOptions options)
    {
        StartupOptions startup;
        startup.keyStore = keyStore;
        app = std::make_unique<KeelbrightApplication>(
            std::move(startup), std::move(options),
            [this](const StartupFailure& failure) { failures.push_back(failure); });
        test::runTask(app->start());
        if (!failures.empty())
            ADD_FAILURE() << failures.front().what();
        if (!app->composition())
            throw std::runtime_error("no window");
        return *app->composition();
    }

    void shot(AppComposition& composition, const QString& name)
    {
        QApplication::processEvents();
        test::saveScreenshot(*composition.window(), name);
    }

    /// The window over `server` (started here) holding an empty repository
    /// for the saved account, which is the only Subsurface setting, with the
    /// eight simulated dives imported; null when a step failed (and said so).
    AppComposition* startWithSubsurfaceServer(test::GitHttpsServer& server)
    {
        if (const QString error = server.start(); !error.isEmpty()) {
            ADD_FAILURE() << error.toStdString();
            return nullptr;
        }
        const QString account = test::GitHttpsServer::kUser;
        server.createBare(account);
        keyStore->values.insert(QStringLiteral("subsurface_email"), account.toUtf8());
        keyStore->values.insert(QStringLiteral("subsurface_password"), test::GitHttpsServer::kPassword.toUtf8());
        AppCompositionOptions options = test::composedAppOptions();
        options.subsurface = subsurface::SubsurfaceCloudConfig{server.host(), QString()};
        AppComposition& composition = start(std::move(options));
        // After the start's own set-up of the system's certificates.
        if (const auto problem = platform::configureGitSslCerts({server.certificate().toStdString()})) {
            ADD_FAILURE() << *problem;
            return nullptr;
        }
        const int imported = test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow);
        if (imported != 8) {
            ADD_FAILURE() << imported << " dives imported";
            return nullptr;
        }
        return &composition;
    }

    /// Waits until a shown button of that name is there and taps it.
    bool tap(AppComposition& composition, const QString& name)
    {
        QAbstractButton* button = nullptr;
        if (!test::spinUntil([&] {
                button = test::shownChild<QAbstractButton>(*composition.window(), name);
                return button && button->isEnabled();
            }))
            return false;
        button->click();
        return true;
    }

    /// A dive opened from the list as the diver opens it, on its first tab.
    DiveDetailScreen* openDive(AppComposition& composition, const std::string& diveId)
    {
        AppShell* shell = composition.shell();
        shell->onViewDives();
        if (!test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }))
            return nullptr;
        const db::Dive dive = *composition.stores().dives.getDive(diveId);
        Q_EMIT shell->diveListScreen()->openDiveRequested({dive}, 0, {});
        auto* pager = qobject_cast<DiveDetailPager*>(shell->divesNavigator()->top());
        if (!pager || !test::spinUntil([&] { return pager->currentPage() && pager->currentPage()->detailsTab(); }))
            return nullptr;
        return pager->currentPage();
    }

    /// The Media tab of a dive opened from the list as the diver opens it.
    DiveMediaTab* openMediaTab(AppComposition& composition, const std::string& diveId)
    {
        DiveDetailScreen* page = openDive(composition, diveId);
        if (!page)
            return nullptr;
        page->setCurrentTab(DetailTab::media);
        DiveMediaTab* media = nullptr;
        (void)test::spinUntil([&] { return (media = page->findChild<DiveMediaTab*>()) != nullptr; });
        return media;
    }

    /// Media → Add file → Pick file → the file dialog with `file` chosen.
    bool addFileThroughThePicker(AppComposition& composition, const fs::path& file)
    {
        if (!tap(composition, QStringLiteral("media-add-file")))
            return false;
        QPushButton* fromFiles = nullptr;
        if (!test::spinUntil([&] {
                QWidget* sheet = test::shownTopLevel(QStringLiteral("pick-source-sheet"));
                fromFiles = sheet ? sheet->findChild<QPushButton*>(QStringLiteral("pick-source-file")) : nullptr;
                return fromFiles != nullptr;
            }))
            return false;
        fromFiles->click();
        QFileDialog* dialog = nullptr;
        if (!test::spinUntil([&] {
                return (dialog = test::shownTopLevel<QFileDialog>(QStringLiteral("file-picker-dialog"))) != nullptr;
            }))
            return false;
        // Typed into its name field, as a diver may.
        dialog->setDirectory(QString::fromStdString(file.parent_path().string()));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return false;
        name->setText(QString::fromStdString(file.filename().string()));
        static_cast<QDialog*>(dialog)->accept(); // QFileDialog hides it; its own override runs
        return true;
    }

    test::DebugLines debug; // first in, last out: it outlives the window
    test::TempDir home;
    test::TempDir local;
    std::shared_ptr<test::MemoryKeyStore> keyStore = std::make_shared<test::MemoryKeyStore>();
    std::unique_ptr<KeelbrightApplication> app;
    std::vector<StartupFailure> failures;
};

// Every tab holds its real screen, the Subsurface sync reaches the Sync tab
// and the Dives app bar without a backend, the analyzer offers the bridge,
// and one PNG per tab shows the window as the diver sees it.
TEST_F(ComposedAppTest, EveryTabHoldsItsRealScreenWithoutABackend)
{
    AppComposition& composition = start(test::composedAppOptions());
    SelkarApp* window = composition.window();
    AppShell* shell = composition.shell();
    ASSERT_TRUE(window && shell);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->shell(), shell);
    EXPECT_EQ(composition.foregroundReconnect(), nullptr) << "nothing to reconnect without a backend";

    auto* tabs = shell->findChild<QStackedWidget*>(QStringLiteral("shell-tabs"));
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->count(), int(AppShell::TabCount));
    auto* dives = qobject_cast<NavStack*>(tabs->widget(AppShell::Dives));
    ASSERT_TRUE(dives);
    EXPECT_TRUE(qobject_cast<DiveListScreen*>(dives->root()));
    // The window comes up with the Dives tab only: the other screens wait
    // for their tab's first showing.
    for (const int tab : {AppShell::Plan, AppShell::Gas, AppShell::Import, AppShell::Equipment, AppShell::Settings})
        EXPECT_EQ(tabs->widget(tab)->metaObject(), &QWidget::staticMetaObject) << "tab " << tab << " built early";
    EXPECT_EQ(shell->findChild<DivePlanScreen*>(), nullptr);
    EXPECT_EQ(shell->findChild<SettingsScreen*>(), nullptr);
    for (int tab = AppShell::Plan; tab < AppShell::TabCount; ++tab)
        shell->setTabIndex(tab);
    shell->setTabIndex(AppShell::Dives);
    EXPECT_TRUE(qobject_cast<DivePlanScreen*>(tabs->widget(AppShell::Plan)));
    EXPECT_TRUE(qobject_cast<GasScreen*>(tabs->widget(AppShell::Gas)));
    EXPECT_TRUE(qobject_cast<ImportScreen*>(tabs->widget(AppShell::Import)));
    EXPECT_TRUE(qobject_cast<EquipmentLandingScreen*>(tabs->widget(AppShell::Equipment)));
    auto* settings = qobject_cast<SettingsScreen*>(tabs->widget(AppShell::Settings));
    ASSERT_TRUE(settings);
    // A replaced placeholder is deleted later, once the event loop turns:
    // wait for that (a loaded machine may take a while) before looking.
    const auto placeholders = [&] {
        QStringList names;
        for (QWidget* widget : shell->findChildren<QWidget*>()) {
            const QString name = widget->objectName();
            if (name.startsWith(QLatin1String("shell-tab-")) && name.endsWith(QLatin1String("-title")))
                names << name;
        }
        return names;
    };
    (void)test::spinUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return placeholders().isEmpty();
    });
    EXPECT_EQ(placeholders(), QStringList{});

    // The Subsurface objects come once the clone folder is known: the push
    // joins the Dives app bar and the Sync tab has its block.
    ASSERT_TRUE(test::spinUntil([&] { return shell->subsurfaceOrchestrator() != nullptr; }));
    EXPECT_TRUE(shell->subsurfaceCredentials());
    EXPECT_TRUE(shell->subsurfaceImporter());
    auto* push = shell->findChild<QToolButton*>(QStringLiteral("shell-push-subsurface"));
    ASSERT_TRUE(push);
    EXPECT_TRUE(push->isVisible());
    for (const std::string& line : debug.lines)
        EXPECT_EQ(line.find("Subsurface sync init failed"), std::string::npos) << line;

    // The analyzer's sources: the USB port, the demo and the bridge.
    ASSERT_TRUE(shell->analyzerSession());
    QStringList sources;
    for (const AnalyzerTransportOption& option : shell->analyzerSession()->options())
        sources << option.label;
    EXPECT_EQ(sources, (QStringList{"USB", "Demo", "Bridge"}));

    const char* names[] = {"dives", "plan", "gas", "import", "equipment", "settings"};
    for (int tab = 0; tab < AppShell::TabCount; ++tab) {
        shell->setTabIndex(tab);
        if (tab == AppShell::Gas) {
            if (auto* picker = shell->findChild<QComboBox*>(QStringLiteral("analyzer-transport"));
                picker && picker->isVisible()) {
                QStringList items;
                for (int i = 0; i < picker->count(); ++i)
                    items << picker->itemText(i);
                EXPECT_EQ(items, sources);
            }
        }
        shot(composition, QStringLiteral("app_tab_%1").arg(QString::fromLatin1(names[tab])));
    }
    shell->setTabIndex(AppShell::Settings);
    settings->setCurrentTab(SettingsScreen::Sync);
    ASSERT_TRUE(test::spinUntil([&] {
        auto* group = settings->findChild<QWidget*>(QStringLiteral("sync-subsurface-group"));
        return group && group->isVisible();
    }));
    shot(composition, QStringLiteral("app_tab_settings_sync"));
}

/// The Sync tab of the composed window, shown, with its Subsurface block
/// built and loaded.
SubsurfaceSyncSection* showSubsurfaceBlock(AppShell* shell)
{
    if (!test::spinUntil([&] { return shell->subsurfaceOrchestrator() != nullptr; }))
        return nullptr;
    shell->setTabIndex(AppShell::Settings);
    auto* settings = shell->findChild<SettingsScreen*>();
    if (!settings)
        return nullptr;
    settings->setCurrentTab(SettingsScreen::Sync);
    SubsurfaceSyncSection* section = nullptr;
    test::spinUntil([&] {
        section = shell->findChild<SubsurfaceSyncSection*>();
        return section && section->isVisible() && section->hydrated();
    });
    return section && section->hydrated() ? section : nullptr;
}

/// The notice shown (a sync's result) or else the message.
QString messageBarText(QWidget* host)
{
    MessageBar* bar = MessageBar::currentNotice(host);
    if (!bar)
        bar = MessageBar::current(host);
    return bar ? bar->text() : QStringLiteral("<none>");
}

// No keyring (no Secret Service on the session bus, as QtKeychain then
// reports it): the Subsurface block says what is missing and what to do, in
// the block and when the account is saved; the keyring's own words reach
// the debug log only.
// In the application as composed, a number the planner or the blender
// refuses leaves no figure on screen until it is corrected.
TEST_F(ComposedAppTest, ARefusedNumberLeavesNoFigureInThePlannerOrTheBlender)
{
    AppComposition& composition = start(test::composedAppOptions());
    AppShell* shell = composition.shell();
    ASSERT_TRUE(shell);
    const auto typeKeys = [](QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    };

    shell->setTabIndex(AppShell::Plan);
    auto* plan = shell->findChild<DivePlanScreen*>();
    ASSERT_TRUE(plan);
    QTest::mouseClick(plan->findChild<QPushButton*>(QStringLiteral("add-gas")), Qt::LeftButton);
    QTest::mouseClick(plan->findChild<QPushButton*>(QStringLiteral("add-segment")), Qt::LeftButton);
    auto* depth = plan->findChild<QLineEdit*>(QStringLiteral("seg-0-depth"));
    auto* problem = plan->findChild<PaintedLabel*>(QStringLiteral("plan-output-problem"));
    ASSERT_TRUE(depth && problem);
    typeKeys(depth, QStringLiteral("1000"));
    EXPECT_TRUE(problem->isVisibleTo(plan));
    EXPECT_EQ(problem->text(), QStringLiteral("Correct the marked field"));
    typeKeys(depth, QStringLiteral("30"));
    EXPECT_FALSE(problem->isVisibleTo(plan));

    shell->setTabIndex(AppShell::Gas);
    auto* gas = shell->findChild<GasScreen*>();
    ASSERT_TRUE(gas && gas->blendPage());
    gas->setCurrentTab(GasScreen::Blend);
    auto* helium = gas->blendPage()->findChild<QLineEdit*>(QStringLiteral("tgt-he"));
    ASSERT_TRUE(helium);
    typeKeys(helium, QStringLiteral("100"));
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_TRUE(gas->blendPage()->hasInputError());
    EXPECT_NE(gas->blendPage()->findChild<QLabel*>(QStringLiteral("blend-banner-correct")), nullptr);
    typeKeys(helium, QStringLiteral("35"));
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_FALSE(gas->blendPage()->hasInputError());
    EXPECT_EQ(gas->blendPage()->findChild<QLabel*>(QStringLiteral("blend-banner-correct")), nullptr);
}

// In the application as composed, a temperature the Information tab refuses
// never erases the stored one: Save and the leave dialog's Save store
// nothing, keep the diver on the form and say why.
TEST_F(ComposedAppTest, ARefusedTemperatureNeverErasesTheStoredOne)
{
    AppComposition& composition = start(test::composedAppOptions());
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    const std::string id = test::ImportedDivesFixture::diveIdOf(713);
    const auto stored = [&] { return composition.stores().annotations.get(id); };

    // The dive as the diver opens it: a tap on its row in the Dives tab.
    AppShell* shell = composition.shell();
    shell->setTabIndex(AppShell::Dives);
    DiveListScreen* list = shell->diveListScreen();
    ASSERT_TRUE(list);
    ASSERT_TRUE(test::spinUntil([&] { return list->model().rowOfDive(id).has_value(); }));
    const QModelIndex row = list->model().index(*list->model().rowOfDive(id));
    DiveListView& view = list->view();
    view.scrollTo(row);
    QApplication::processEvents();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(row).center());
    DiveDetailPager* pager = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        pager = qobject_cast<DiveDetailPager*>(shell->divesNavigator()->top());
        return pager && pager->currentPage() && pager->currentPage()->detailsTab();
    }));
    auto* informationTab = test::shownChild<QToolButton>(*pager, QStringLiteral("detail-tab-information"));
    ASSERT_TRUE(informationTab);
    informationTab->click();
    QLineEdit* water = nullptr;
    QLineEdit* air = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        water = test::shownChild<QLineEdit>(*pager, QStringLiteral("info-water-temp"));
        air = test::shownChild<QLineEdit>(*pager, QStringLiteral("info-air-temp"));
        return water && air;
    }));
    QToolButton* save = pager->appBar()->saveButton();
    const auto retype = [](QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QApplication::processEvents();
    };

    retype(water, QStringLiteral("14"));
    retype(air, QStringLiteral("16"));
    save->click();
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->waterTempC, 14.0);
    EXPECT_EQ(stored()->airTempC, 16.0);

    for (const auto& [field, text] : {std::pair{water, QStringLiteral("95")}, std::pair{air, QStringLiteral("-.")}}) {
        SCOPED_TRACE(text.toStdString());
        retype(field, text);
        auto* why = test::shownChild<PaintedLabel>(*pager, field->objectName() + QStringLiteral("-message"));
        ASSERT_TRUE(why);
        EXPECT_EQ(why->text(), field == water ? QStringLiteral("Must be from -3 to 40 °C")
                                              : QStringLiteral("Not a number"));
        ASSERT_TRUE(save->isEnabled());
        save->click();
        ASSERT_TRUE(MessageBar::current(pager));
        EXPECT_EQ(MessageBar::current(pager)->text(), QStringLiteral("Not saved: correct the marked fields"));
        EXPECT_EQ(stored()->waterTempC, 14.0);
        EXPECT_EQ(stored()->airTempC, 16.0);
        shot(composition, field == water ? QStringLiteral("app_dive_water_temp_not_saved")
                                         : QStringLiteral("app_dive_air_temp_not_saved"));
        delete MessageBar::current(pager);

        // Back, and Save in the question that follows: the diver stays on
        // the form, told why, and the stored temperatures stay.
        bool asked = false;
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            QWidget* dialog = test::shownTopLevel(QStringLiteral("leave-dialog"));
            if (!dialog)
                return;
            answer.stop();
            asked = true;
            test::saveScreenshot(*dialog, QStringLiteral("app_dive_leave_dialog_over_refused"));
            dialog->findChild<QPushButton*>(QStringLiteral("leave-save"))->click();
        });
        answer.start();
        auto* back = test::shownChild<QToolButton>(*pager, QStringLiteral("pager-back"));
        ASSERT_TRUE(back);
        back->click();
        EXPECT_TRUE(asked);
        EXPECT_EQ(shell->divesNavigator()->top(), pager);
        EXPECT_TRUE(field->isVisible());
        ASSERT_TRUE(MessageBar::current(pager));
        EXPECT_EQ(MessageBar::current(pager)->text(), QStringLiteral("Not saved: correct the marked fields"));
        EXPECT_EQ(stored()->waterTempC, 14.0);
        EXPECT_EQ(stored()->airTempC, 16.0);
        shot(composition, QStringLiteral("app_dive_left_unsaved_%1").arg(field->objectName()));
        delete MessageBar::current(pager);
        retype(field, field == water ? QStringLiteral("14") : QStringLiteral("16"));
    }

    // Corrected, the form saves as before and leaves without a question.
    retype(water, QStringLiteral("15,5"));
    save->click();
    EXPECT_EQ(stored()->waterTempC, 15.5);
    EXPECT_EQ(stored()->airTempC, 16.0);
    test::shownChild<QToolButton>(*pager, QStringLiteral("pager-back"))->click();
    EXPECT_NE(shell->divesNavigator()->top(), pager);
    QTest::qWait(20);
}

TEST_F(ComposedAppTest, WithoutAKeyringTheSubsurfaceBlockSaysWhatIsMissing)
{
    const QString technical =
        QStringLiteral("Failed to execute child process \u201cdbus-launch\u201d (No such file or directory)");
    keyStore->failure = technical;
    AppComposition& composition = start(test::composedAppOptions());
    SubsurfaceSyncSection* section = showSubsurfaceBlock(composition.shell());
    ASSERT_TRUE(section);
    const QString words = subsurface::SubsurfaceKeyringException::diverText();
    EXPECT_EQ(words, QStringLiteral("No system keyring is available, so the Subsurface password cannot be stored. "
                                    "Install or unlock a keyring (GNOME Keyring or KWallet)."));
    auto* problem = section->findChild<QLabel*>(QStringLiteral("subsurface-keyring-problem"));
    ASSERT_TRUE(problem);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), words);
    shot(composition, QStringLiteral("app_subsurface_no_keyring"));

    section->findChild<QLineEdit*>(QStringLiteral("subsurface-email"))->setText(QStringLiteral("diver@example.com"));
    section->findChild<QLineEdit*>(QStringLiteral("subsurface-password"))->setText(QStringLiteral("secret"));
    QTest::mouseClick(section->findChild<QPushButton*>(QStringLiteral("subsurface-save")), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return !section->busy() && messageBarText(section) != QStringLiteral("<none>"); }));
    EXPECT_EQ(messageBarText(section), words);
    shot(composition, QStringLiteral("app_subsurface_no_keyring_save"));
    for (QLabel* label : composition.window()->findChildren<QLabel*>()) {
        if (label->isVisible()) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("dbus-launch"))) << label->text().toStdString();
        }
    }
    EXPECT_TRUE(debug.any(technical.toStdString())) << "the keyring's own words stay in the debug log";
}

// As main composes it, with no cloud server in this copy: the Sync tab says
// so where the sign-in would be, before anything is typed, and offers no
// sign-in; the Subsurface block without its server drops the keyring notice
// too (nothing would use the keyring).
TEST_F(ComposedAppTest, WithoutACloudServerTheSyncTabSaysSoBeforeAnyTyping)
{
    keyStore->failure = QStringLiteral("no Secret Service");
    AppComposition& composition = start(test::composedAppOptions());
    ASSERT_FALSE(app->objects()->authService->isConfigured());
    SubsurfaceSyncSection* section = showSubsurfaceBlock(composition.shell());
    ASSERT_TRUE(section);
    QWidget* window = composition.window();
    EXPECT_EQ(test::shownChild<SettingRow>(*window, QStringLiteral("sync-sign-in-row")), nullptr);
    auto* row = test::shownChild<SettingRow>(*window, QStringLiteral("sync-not-configured-row"));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->isTappable());
    EXPECT_TRUE(row->subtitleLabel()->text().startsWith(cloud::AuthService::kNotConfigured));
    QTest::mouseClick(row, Qt::LeftButton);
    test::spinUntil([] { return false; }, 50);
    EXPECT_EQ(test::shownTopLevel<QWidget>(QStringLiteral("sync-auth-sheet")), nullptr);
    // This build has no Subsurface server either, unless one is set for it.
    const bool noSubsurfaceServer = section->findChild<QLabel*>(QStringLiteral("subsurface-no-server"))->isVisible();
    EXPECT_EQ(section->findChild<QLabel*>(QStringLiteral("subsurface-keyring-problem"))->isVisible(),
              !noSubsurfaceServer);
    shot(composition, QStringLiteral("app_sync_tab_no_cloud_server"));
}

// A Subsurface server that takes the connection and never answers: the
// Sync tab's block says so in words after the notice time (shortened here
// from 30 s) and offers Cancel, which ends the sync as failed with that text
// and leaves no clone behind; the block is ready for the next sync.
TEST_F(ComposedAppTest, ASilentSubsurfaceServerIsNamedAndCancelEndsTheSync)
{
    using namespace std::chrono_literals;
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    qputenv("KEELBRIGHT_SUBSURFACE_GIT_HOST", QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()).toUtf8());
    keyStore->values.insert(QStringLiteral("subsurface_email"), QByteArray("diver@example.com"));
    keyStore->values.insert(QStringLiteral("subsurface_password"), QByteArray("secret"));
    AppCompositionOptions options = test::composedAppOptions();
    options.subsurfaceWaitLimits = subsurface::GitWaitLimits{500ms, 60s};
    AppComposition& composition = start(std::move(options));
    SubsurfaceSyncSection* section = showSubsurfaceBlock(composition.shell());
    ASSERT_TRUE(section);
    auto* syncNow = section->findChild<QPushButton*>(QStringLiteral("subsurface-sync-now"));
    auto* stall = section->findChild<QLabel*>(QStringLiteral("subsurface-stall-text"));
    auto* cancel = section->findChild<QPushButton*>(QStringLiteral("subsurface-stall-cancel"));
    ASSERT_TRUE(syncNow && stall && cancel);
    EXPECT_FALSE(stall->isVisible());
    ASSERT_TRUE(syncNow->isEnabled());

    QTest::mouseClick(syncNow, Qt::LeftButton);
    ASSERT_TRUE(section->busy());
    ASSERT_TRUE(test::spinUntil([&] { return stall->isVisible(); }, 10000));
    const QString prefix = QStringLiteral("No answer from the Subsurface server for ");
    EXPECT_TRUE(stall->text().startsWith(prefix)) << stall->text().toStdString();
    EXPECT_TRUE(cancel->isVisible() && cancel->isEnabled());
    shot(composition, QStringLiteral("app_subsurface_no_answer"));

    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return !section->busy(); }, 5000));
    const QString message = messageBarText(section);
    EXPECT_TRUE(message.startsWith(prefix) && message.endsWith(QStringLiteral("; cancelled."))) << message.toStdString();
    EXPECT_FALSE(stall->isVisible());
    EXPECT_TRUE(syncNow->isEnabled()) << "the next sync can start";
    shot(composition, QStringLiteral("app_subsurface_no_answer_cancelled"));
    const fs::path clones = dataFolder() / "subsurface_clone";
    EXPECT_TRUE(fs::is_directory(clones / "diver@example.com")) << "the clone's folder, left empty";
    EXPECT_FALSE(fs::exists(clones / "diver@example.com" / ".git"));
    EXPECT_FALSE(fs::exists(clones / "diver@example.com.cloning"));
}

// Set up as the README says, with a Subsurface server and nothing else: the
// first "Sync now" pushes the eight simulated dives in a commit under the
// signed-in account's e-mail, and the next one finds nothing to write and
// makes no commit. A dive whose samples are gone from this computer (as
// before another device's samples arrive) is left out, with its edit, and
// the message bar and the Sync tab name it instead of "up-to-date".
TEST_F(ComposedAppTest, WithOnlyASubsurfaceServerConfiguredTheFirstSyncPushes)
{
    test::GitHttpsServer server;
    const QString account = test::GitHttpsServer::kUser;
    AppComposition* started = startWithSubsurfaceServer(server);
    ASSERT_TRUE(started);
    AppComposition& composition = *started;
    SubsurfaceSyncSection* section = showSubsurfaceBlock(composition.shell());
    ASSERT_TRUE(section);
    auto* syncNow = section->findChild<QPushButton*>(QStringLiteral("subsurface-sync-now"));
    ASSERT_TRUE(syncNow && syncNow->isEnabled());

    QTest::mouseClick(syncNow, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return !section->busy(); }, 60000));
    EXPECT_EQ(messageBarText(section), QStringLiteral("Pushed 8 dives to Subsurface"));
    EXPECT_EQ(server.git({QStringLiteral("-C"), server.barePath(account), QStringLiteral("log"),
                          QStringLiteral("--format=%s <%ce>"), QStringLiteral("master")}),
              QStringLiteral("Keelbright sync — 8 dives <%1>").arg(account));
    shot(composition, QStringLiteral("app_subsurface_first_sync_pushed"));

    const QString head = server.remoteHead(account);
    QTest::mouseClick(syncNow, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil(
        [&] { return !section->busy() && messageBarText(section) != QStringLiteral("Pushed 8 dives to Subsurface"); },
        60000));
    EXPECT_EQ(messageBarText(section), QStringLiteral("Already up-to-date with Subsurface"));
    EXPECT_EQ(server.remoteHead(account), head) << "nothing to write: no commit";
    shot(composition, QStringLiteral("app_subsurface_second_sync_up_to_date"));

    // The computer's dive 718 is the list's #8; the texts name it as the
    // list does.
    const std::string leftOut = test::ImportedDivesFixture::diveIdOf(718);
    app->objects()->syncDatabase->execute("DELETE FROM dive_samples WHERE id = ?", {leftOut});
    model::DiveAnnotation notes(leftOut, model::EpochMillis{}, model::EpochMillis{});
    notes.notes = "Strong current on the wall";
    composition.stores().annotations.upsert(notes);
    ASSERT_EQ(composition.shell()->diveList()->sequenceOf(leftOut), 8);
    const auto syncNamed = [&](const QString& named) {
        QTest::mouseClick(syncNow, Qt::LeftButton);
        return test::spinUntil(
            [&] { return !section->busy() && messageBarText(section) == QStringLiteral("Nothing pushed to Subsurface. ") + named; },
            60000);
    };
    ASSERT_TRUE(syncNamed(QStringLiteral("Dive #8 has no samples here yet and was not pushed")))
        << messageBarText(section).toStdString();
    auto* line = section->findChild<QLabel*>(QStringLiteral("subsurface-without-samples"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), QStringLiteral("Dive #8 has no samples here yet and was not pushed."));
    EXPECT_EQ(server.remoteHead(account), head) << "the edit of the dive left out goes nowhere";
    shot(composition, QStringLiteral("app_subsurface_sync_without_samples"));

    // The list's #1 to #3 with #8: the first two by number, the rest counted.
    for (int dc : {711, 712, 713})
        app->objects()->syncDatabase->execute("DELETE FROM dive_samples WHERE id = ?",
                                              {test::ImportedDivesFixture::diveIdOf(dc)});
    ASSERT_TRUE(syncNamed(QStringLiteral("Dives #1, #2 and 2 more have no samples here yet and were not pushed")))
        << messageBarText(section).toStdString();
    line = section->findChild<QLabel*>(QStringLiteral("subsurface-without-samples"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text(), QStringLiteral("Dives #1, #2 and 2 more have no samples here yet and were not pushed."));
}

// One result line in the Sync tab for every way a sync is started: the
// block's Push and "Sync now" each leave their own result there, and so does
// the Dives tab's push. A dive deleted here stays in the repository (the
// delete dialog says so before) and every later sync says it is kept there
// instead of "up-to-date". The credentials message names the place as the
// screens title it.
// The theme chosen on the General tab while the window runs reaches every
// icon and link of the Sync tab and of a dive's Information tab: on Miasma
// not one pixel keeps the Wreck theme's orange, and the Sync tab's buttons
// draw their icons in Miasma's own colours.
TEST_F(ComposedAppTest, TheSyncAndInformationTabsTakeTheThemeChosenWhileRunning)
{
    AppComposition& composition = start(test::composedAppOptions());
    AppShell* shell = composition.shell();
    ASSERT_TRUE(test::spinUntil([&] { return shell->subsurfaceOrchestrator() != nullptr; }));
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    const QColor wreckAccent = toQColor(AppThemes::byId("wreck").palette.accentPrimary);
    const auto count = [](const QImage& image, const QColor& colour, const QList<QRect>& skip = {}) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        int n = 0;
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x)
                if (std::none_of(skip.begin(), skip.end(), [&](const QRect& r) { return r.contains(x, y); }))
                    n += QColor::fromRgba(argb.pixel(x, y)).rgb() == colour.rgb() ? 1 : 0;
        return n;
    };
    // The brand logo keeps its own colours in every theme.
    const auto window = [&] {
        QList<QRect> logos;
        QList<QWidget*> marks;
        for (KeelbrightLogo* logo : composition.window()->findChildren<KeelbrightLogo*>())
            marks << logo;
        marks << composition.window()->findChildren<QWidget*>(QStringLiteral("tab-top-bar-home"));
        for (QWidget* mark : marks)
            if (mark->isVisible())
                logos << QRect(mark->mapTo(composition.window(), QPoint(0, 0)), mark->size());
        return std::pair(composition.window()->grab().toImage(), logos);
    };
    const auto choose = [&](const char* id) {
        shell->setTabIndex(AppShell::Settings);
        auto* settings = shell->findChild<SettingsScreen*>();
        settings->setCurrentTab(SettingsScreen::General);
        QApplication::processEvents();
        auto* tile = test::shownChild<QWidget>(*composition.window(), QStringLiteral("theme-") + QLatin1String(id));
        ASSERT_NE(tile, nullptr);
        QTest::mouseClick(tile, Qt::LeftButton);
        // The window cross-fades from the old theme's picture: look after it.
        ASSERT_TRUE(test::spinUntil(
            [&] { return !test::shownChild<QWidget>(*composition.window(), QStringLiteral("theme-cross-fade")); }));
    };

    for (const char* id : {"wreck", "miasma"}) {
        SCOPED_TRACE(id);
        choose(id);
        const ThemePalette& palette = AppThemes::byId(id).palette;
        const QString theme = QString::fromLatin1(id);

        shell->findChild<SettingsScreen*>()->setCurrentTab(SettingsScreen::Sync);
        QApplication::processEvents();
        auto* push = test::shownChild<QAbstractButton>(*composition.window(), QStringLiteral("subsurface-push"));
        ASSERT_NE(push, nullptr);
        EXPECT_GT(count(push->icon().pixmap(push->iconSize()).toImage(), toQColor(palette.accentPrimary)), 10);
        auto* syncNow = test::shownChild<QAbstractButton>(*composition.window(), QStringLiteral("subsurface-sync-now"));
        ASSERT_NE(syncNow, nullptr);
        EXPECT_GT(count(syncNow->icon().pixmap(syncNow->iconSize()).toImage(), toQColor(palette.onAccent)), 10);
        shot(composition, QStringLiteral("theme_sync_tab_") + theme);
        const auto [sync, syncLogos] = window();
        if (theme == QLatin1String("wreck"))
            EXPECT_GT(count(sync, wreckAccent, syncLogos), 50) << "the accent is on the tab";
        else
            EXPECT_EQ(count(sync, wreckAccent, syncLogos), 0);

        shell->setTabIndex(AppShell::Dives);
        DiveDetailScreen* page = openDive(composition, test::ImportedDivesFixture::diveIdOf(711));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(tap(composition, QStringLiteral("detail-tab-information")));
        QApplication::processEvents();
        shot(composition, QStringLiteral("theme_information_tab_") + theme);
        const auto [information, informationLogos] = window();
        if (theme == QLatin1String("wreck"))
            EXPECT_GT(count(information, wreckAccent, informationLogos), 50);
        else
            EXPECT_EQ(count(information, wreckAccent, informationLogos), 0);
        shell->divesNavigator()->popToRoot();
    }
}

TEST_F(ComposedAppTest, EverySyncLeavesItsOwnResultInTheSyncTabAndADiveDeletedHereIsKeptInSubsurface)
{
    test::GitHttpsServer server;
    const QString account = test::GitHttpsServer::kUser;
    AppComposition* started = startWithSubsurfaceServer(server);
    ASSERT_TRUE(started);
    AppComposition& composition = *started;
    AppShell* shell = composition.shell();
    SubsurfaceSyncSection* section = showSubsurfaceBlock(shell);
    ASSERT_TRUE(section);
    auto* syncNow = section->findChild<QPushButton*>(QStringLiteral("subsurface-sync-now"));
    auto* push = section->findChild<QPushButton*>(QStringLiteral("subsurface-push"));
    ASSERT_TRUE(syncNow && push);
    const auto line = [&](const char* name) {
        auto* label = section->findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisible() ? label->text() : QStringLiteral("<hidden>");
    };
    const auto dismissMessage = [&] {
        for (MessageBar* bar : {MessageBar::currentNotice(composition.window()), MessageBar::current(composition.window())})
            if (bar)
                bar->dismiss();
    };

    // The place the credentials message sends the diver to, as titled.
    auto* settings = shell->findChild<SettingsScreen*>();
    auto* group = settings->findChild<SettingsGroup*>(QStringLiteral("sync-subsurface-group"));
    ASSERT_TRUE(group);
    EXPECT_EQ(subsurfaceAccountPlace(),
              QStringList({shell->findChild<QToolButton*>(QStringLiteral("shell-nav-settings"))->text(),
                           settings->topBar()->tabBar()->tabText(SettingsScreen::Sync), group->header()->title()})
                  .join(QStringLiteral(" → ")));

    QTest::mouseClick(push, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return !section->pushing(); }, 60000));
    EXPECT_EQ(line("subsurface-pushed"), QStringLiteral("Pushed 8 dives to Subsurface"));
    EXPECT_EQ(line("subsurface-push-error"), QStringLiteral("<hidden>"));
    shot(composition, QStringLiteral("app_subsurface_push_result"));

    // One dive's notes change: "Sync now" pushes it, and the tab says so.
    model::DiveAnnotation notes(test::ImportedDivesFixture::diveIdOf(712), model::EpochMillis{},
                                model::EpochMillis{});
    notes.notes = "Strong current on the wall";
    composition.stores().annotations.upsert(notes);
    QTest::mouseClick(syncNow, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return !section->busy(); }, 60000));
    EXPECT_EQ(messageBarText(section), QStringLiteral("Pushed 1 dive to Subsurface"));
    EXPECT_EQ(line("subsurface-pushed"), QStringLiteral("Pushed 1 dive to Subsurface"));
    shot(composition, QStringLiteral("app_subsurface_sync_now_result"));
    dismissMessage();

    // A pushed dive deleted in the Dives tab: the dialog says it stays in
    // Subsurface.
    shell->setTabIndex(AppShell::Dives);
    DiveListScreen* list = shell->diveListScreen();
    const std::string deleted = test::ImportedDivesFixture::diveIdOf(714);
    ASSERT_TRUE(test::spinUntil([&] {
        for (const auto& dive : list->filteredDives())
            if (dive->id == deleted)
                return dive->subsurfaceUploadedAt.has_value() && list->model().rowOfDive(deleted).has_value();
        return false;
    }));
    list->view().setCurrentIndex(list->model().index(*list->model().rowOfDive(deleted)));
    list->view().setFocus();
    QTest::keyClick(&list->view(), Qt::Key_Delete);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] { return (dialog = test::shownTopLevel<QDialog>(QStringLiteral("dive-delete-dialog"))) != nullptr; }));
    auto* note = dialog->findChild<QLabel*>(QStringLiteral("dive-delete-subsurface"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text(), QStringLiteral("#4 was pushed to Subsurface and stays there: deleting it here does not "
                                           "remove it from Subsurface."));
    test::saveScreenshot(*dialog, QStringLiteral("app_subsurface_delete_pushed_dive_dialog"));
    dialog->findChild<QPushButton*>(QStringLiteral("dive-delete-confirm"))->click();
    ASSERT_TRUE(test::spinUntil([&] { return list->filteredDives().size() == 7; }));
    dismissMessage();

    // The Dives tab's push: its message, and the same in the Sync tab.
    const QString kept = QStringLiteral("Nothing pushed to Subsurface. 1 dive deleted here is kept in Subsurface");
    const QString head = server.remoteHead(account);
    ASSERT_TRUE(tap(composition, QStringLiteral("shell-push-subsurface")));
    ASSERT_TRUE(test::spinUntil([&] { return !shell->syncing(); }, 60000));
    EXPECT_EQ(messageBarText(composition.window()), kept);
    shot(composition, QStringLiteral("app_subsurface_dives_push_deleted_kept"));
    dismissMessage();
    EXPECT_EQ(server.remoteHead(account), head) << "nothing written, nothing deleted there";
    const QString tree = server.git({QStringLiteral("-C"), server.barePath(account), QStringLiteral("ls-tree"),
                                     QStringLiteral("-r"), QStringLiteral("--name-only"), QStringLiteral("master")});
    EXPECT_EQ(tree.count(QStringLiteral("/Dive-")), 8) << tree.toStdString();

    section = showSubsurfaceBlock(shell);
    ASSERT_TRUE(section);
    EXPECT_EQ(line("subsurface-pushed"), QStringLiteral("Nothing pushed to Subsurface"));
    EXPECT_EQ(line("subsurface-deleted-kept"), QStringLiteral("1 dive deleted here is kept in Subsurface."));
    EXPECT_EQ(line("subsurface-held-back"), QStringLiteral("<hidden>"));
    EXPECT_EQ(line("subsurface-status"), QStringLiteral("Last synced: just now"));
    // The block grew while the tab was hidden: its layout settles once shown.
    (void)test::spinUntil([&] {
        return section->findChild<QLabel*>(QStringLiteral("subsurface-deleted-kept"))->geometry().top() >=
            section->findChild<QLabel*>(QStringLiteral("subsurface-pushed"))->geometry().bottom();
    });
    shot(composition, QStringLiteral("app_subsurface_deleted_kept_in_sync_tab"));

    // "Sync now" again: still not "up-to-date".
    QTest::mouseClick(section->findChild<QPushButton*>(QStringLiteral("subsurface-sync-now")), Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return !section->busy(); }, 60000));
    EXPECT_EQ(messageBarText(section), kept);
    EXPECT_EQ(line("subsurface-pushed"), QStringLiteral("Nothing pushed to Subsurface"));
    EXPECT_EQ(line("subsurface-deleted-kept"), QStringLiteral("1 dive deleted here is kept in Subsurface."));
    shot(composition, QStringLiteral("app_subsurface_sync_now_deleted_kept"));
}

using test::LeaveQuestionAnswer;

// A dive page with unsaved edits is never left silently: the bottom tabs and
// Back ask as closing the window does, paging away keeps the edit in sight
// with its Save, and Ctrl+S saves.
TEST_F(ComposedAppTest, EveryRouteOffADivePageWithUnsavedEditsAsksOrKeepsTheEditInSight)
{
    AppComposition& composition = start(test::composedAppOptions());
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    AppShell* shell = composition.shell();
    shell->onViewDives();
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));
    const std::string id = test::ImportedDivesFixture::diveIdOf(713);
    const auto stored = [&] { return composition.stores().annotations.get(id); };
    std::vector<db::Dive> dives;
    for (const auto& row : shell->diveListScreen()->filteredDives())
        dives.push_back(*row);
    const auto at = std::find_if(dives.begin(), dives.end(), [&](const db::Dive& d) { return d.id == id; });
    ASSERT_NE(at, dives.end());
    const int index = static_cast<int>(at - dives.begin());
    const auto open = [&]() -> DiveDetailPager* {
        Q_EMIT shell->diveListScreen()->openDiveRequested(dives, index, {});
        auto* pager = qobject_cast<DiveDetailPager*>(shell->divesNavigator()->top());
        if (!pager || !test::spinUntil([&] {
                return !pager->animating() && pager->currentPage() && pager->currentPage()->detailsTab();
            }))
            return nullptr;
        return pager;
    };
    const auto typeDivemaster = [&](DiveDetailPager& pager, const QString& text) -> QLineEdit* {
        QLineEdit* field = nullptr;
        if (!test::spinUntil([&] {
                return (field = test::shownChild<QLineEdit>(*pager.currentPage(),
                                                            QStringLiteral("annotations-divemaster"))) != nullptr;
            }))
            return nullptr;
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        return field;
    };

    DiveDetailPager* pager = open();
    ASSERT_TRUE(pager);
    DiveAnnotationsNotifier* holder = pager->cachedAnnotations(id);
    ASSERT_TRUE(holder);
    QLineEdit* divemaster = typeDivemaster(*pager, QStringLiteral("Kai"));
    ASSERT_TRUE(divemaster);
    ASSERT_TRUE(holder->isDirty());

    // A bottom tab: asked; Stay keeps the tab, the page and the edit.
    {
        LeaveQuestionAnswer stay(QStringLiteral("leave-stay"), QStringLiteral("app_dive_leave_by_tab_asked"));
        shell->findChild<QToolButton*>(QStringLiteral("shell-nav-plan"))->click();
        EXPECT_TRUE(stay.asked());
        EXPECT_TRUE(stay.text.startsWith(QStringLiteral("You have unsaved annotation edits on #")));
    }
    EXPECT_EQ(shell->tabIndex(), AppShell::Dives);
    EXPECT_TRUE(holder->isDirty());
    EXPECT_EQ(divemaster->text(), QStringLiteral("Kai"));
    // Discard drops the edit now, not later: the page kept on the Dives tab
    // shows the dive as stored and holds nothing unsaved.
    {
        LeaveQuestionAnswer discard(QStringLiteral("leave-discard"), QStringLiteral("app_dive_leave_by_tab_discard"));
        shell->findChild<QToolButton*>(QStringLiteral("shell-nav-plan"))->click();
        EXPECT_TRUE(discard.asked());
    }
    EXPECT_EQ(shell->tabIndex(), AppShell::Plan);
    EXPECT_FALSE(holder->isDirty());
    EXPECT_EQ(divemaster->text(), QString());
    EXPECT_FALSE(stored() && stored()->divemaster);
    shell->findChild<QToolButton*>(QStringLiteral("shell-nav-dives"))->click();
    EXPECT_EQ(shell->divesNavigator()->top(), pager);

    // Paging away (Alt+Right): the edit stays pending, said with its Save.
    composition.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(composition.window()));
    divemaster = typeDivemaster(*pager, QStringLiteral("Kai"));
    ASSERT_TRUE(divemaster);
    QTest::keyClick(divemaster, Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(test::spinUntil([&] { return !pager->animating() && pager->currentIndex() == index + 1; }));
    EXPECT_TRUE(holder->isDirty());
    ASSERT_TRUE(MessageBar::current(pager));
    EXPECT_TRUE(MessageBar::current(pager)->text().startsWith(QStringLiteral("Unsaved annotations on dive #")));
    shot(composition, QStringLiteral("app_dive_paged_away_unsaved"));
    delete MessageBar::current(pager);

    // Back on it, Ctrl+S saves.
    QTest::keyClick(pager->currentPage(), Qt::Key_Left, Qt::AltModifier);
    ASSERT_TRUE(test::spinUntil([&] { return !pager->animating() && pager->currentIndex() == index; }));
    QWidget* focus = test::shownChild<QLineEdit>(*pager->currentPage(), QStringLiteral("annotations-divemaster"));
    ASSERT_TRUE(focus);
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(holder->isDirty());
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->divemaster, "Kai");

    // Back with an unsaved edit: asked; Save stores it and leaves.
    ASSERT_TRUE(typeDivemaster(*pager, QStringLiteral("Lee")));
    {
        LeaveQuestionAnswer save(QStringLiteral("leave-save"), QStringLiteral("app_dive_leave_by_back_asked"));
        test::shownChild<QToolButton>(*pager, QStringLiteral("pager-back"))->click();
        EXPECT_TRUE(save.asked());
    }
    EXPECT_NE(shell->divesNavigator()->top(), pager);
    EXPECT_EQ(stored()->divemaster, "Lee");
    QTest::qWait(20);
}

// A dive page open while the Subsurface sync takes Subsurface's buddy for
// that dive: the page shows it beside the diver's unsaved rating, the save
// writes the rating only, and the next sync pushes nothing over the buddy.
TEST_F(ComposedAppTest, ADivePageOpenWhileTheSyncTakesSubsurfacesBuddyKeepsItThroughTheSave)
{
    test::GitHttpsServer server;
    const QString account = test::GitHttpsServer::kUser;
    AppComposition* started = startWithSubsurfaceServer(server);
    ASSERT_TRUE(started);
    AppComposition& composition = *started;
    AppShell* shell = composition.shell();
    ASSERT_TRUE(test::spinUntil([&] { return shell->subsurfaceOrchestrator() != nullptr; }));
    const auto sync = shell->subsurfaceOrchestrator();
    const int number = 713;
    const std::string id = test::ImportedDivesFixture::diveIdOf(number);
    db::DiveAnnotationsDao& annotations = composition.stores().annotations;
    model::DiveAnnotation old(id, model::EpochMillis{}, model::EpochMillis{});
    old.buddies = {"Old"};
    annotations.upsert(old);
    EXPECT_EQ(test::runTask(sync->syncNow()).pushed, 8);

    // The dive's file there, and Subsurface's buddy in it.
    QStringList segments;
    for (const std::string& s :
         subsurface::SelkarToSubsurfaceMapper::folderSegments(test::ImportedDivesFixture::startTimeOf(number)))
        segments << QString::fromStdString(s);
    const QString prefix = segments.join(QLatin1Char('/')) + QLatin1Char('/');
    QString path;
    const QString tree = server.git({QStringLiteral("-C"), server.barePath(account), QStringLiteral("ls-tree"),
                                     QStringLiteral("-r"), QStringLiteral("--name-only"), QStringLiteral("master")});
    for (const QString& line : tree.split(QLatin1Char('\n')))
        if (line.startsWith(prefix) && line.contains(QStringLiteral("/Dive-")))
            path = line.trimmed();
    ASSERT_FALSE(path.isEmpty()) << tree.toStdString();
    const auto there = [&] {
        return server.git({QStringLiteral("-C"), server.barePath(account), QStringLiteral("show"),
                           QStringLiteral("master:") + path}) +
            QLatin1Char('\n');
    };
    const QString file = there();
    ASSERT_TRUE(file.contains(QStringLiteral("buddy \"Old\""))) << file.toStdString();

    // The page open, the diver's rating not yet saved.
    DiveDetailScreen* page = openDive(composition, id);
    ASSERT_TRUE(page);
    auto* pager = qobject_cast<DiveDetailPager*>(shell->divesNavigator()->top());
    DiveAnnotationsNotifier* holder = pager->cachedAnnotations(id);
    ASSERT_TRUE(holder);
    auto* informationTab = test::shownChild<QToolButton>(*pager, QStringLiteral("detail-tab-information"));
    ASSERT_TRUE(informationTab);
    informationTab->click();
    QAbstractButton* star = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        QWidget* stars = test::shownChild<QWidget>(*pager, QStringLiteral("info-stars-rating"));
        return stars && (star = stars->findChild<QAbstractButton*>(QStringLiteral("star-4"))) != nullptr;
    }));
    star->click();
    ASSERT_TRUE(holder->isDirty());
    ASSERT_EQ(holder->annotation()->rating, 4);

    // Subsurface's buddy arrives through the sync while the page is open.
    QString changed = file;
    changed.replace(QStringLiteral("buddy \"Old\""), QStringLiteral("buddy \"Alex\""));
    server.commitElsewhere(account, {{path, changed}});
    const auto take = test::runTask(sync->syncNow());
    EXPECT_EQ(take.taken, 1);
    EXPECT_EQ(take.pushed, 0);
    ASSERT_TRUE(test::spinUntil([&] { return holder->annotation()->buddies == std::vector<std::string>{"Alex"}; }));
    EXPECT_EQ(holder->annotation()->rating, 4);
    EXPECT_TRUE(holder->isDirty());
    EXPECT_EQ(holder->notice(),
              QStringLiteral("Changed meanwhile on this dive: buddy list; your unsaved edits are kept"));
    ASSERT_TRUE(MessageBar::currentNotice(pager));
    EXPECT_EQ(MessageBar::currentNotice(pager)->text(), holder->notice());
    shot(composition, QStringLiteral("app_dive_page_follows_subsurface_take"));
    delete MessageBar::currentNotice(pager);

    pager->appBar()->saveButton()->click();
    EXPECT_FALSE(holder->isDirty());
    EXPECT_EQ(annotations.get(id)->buddies, std::vector<std::string>{"Alex"});
    EXPECT_EQ(annotations.get(id)->rating, 4);

    const auto push = test::runTask(sync->syncNow());
    EXPECT_EQ(push.pushed, 1);
    EXPECT_EQ(push.taken, 0);
    const QString pushed = there();
    EXPECT_TRUE(pushed.contains(QStringLiteral("buddy \"Alex\""))) << pushed.toStdString();
    EXPECT_FALSE(pushed.contains(QStringLiteral("buddy \"Old\""))) << pushed.toStdString();
    EXPECT_TRUE(pushed.contains(QStringLiteral("rating 4"))) << pushed.toStdString();
    const auto again = test::runTask(sync->syncNow());
    EXPECT_EQ(again.pushed, 0);
    EXPECT_EQ(again.taken, 0);
    EXPECT_EQ(annotations.get(id)->buddies, std::vector<std::string>{"Alex"});
    EXPECT_EQ(annotations.get(id)->rating, 4);
}

// The diver adds a buddy by keys on a dive's page and has not saved yet,
// while a Subsurface sync takes another buddy Subsurface added to the same
// dive; then Ctrl+S. Both buddies are in the log, and after the next sync in
// the repository; neither side's name is lost.
TEST_F(ComposedAppTest, AKeyedBuddyAndOneASubsurfaceSyncTakesMeanwhileBothSurviveCtrlS)
{
    test::GitHttpsServer server;
    const QString account = test::GitHttpsServer::kUser;
    AppComposition* started = startWithSubsurfaceServer(server);
    ASSERT_TRUE(started);
    AppComposition& composition = *started;
    AppShell* shell = composition.shell();
    ASSERT_TRUE(test::spinUntil([&] { return shell->subsurfaceOrchestrator() != nullptr; }));
    const auto sync = shell->subsurfaceOrchestrator();
    const int number = 714;
    const std::string id = test::ImportedDivesFixture::diveIdOf(number);
    db::DiveAnnotationsDao& annotations = composition.stores().annotations;
    model::DiveAnnotation old(id, model::EpochMillis{}, model::EpochMillis{});
    old.buddies = {"Old"};
    annotations.upsert(old);
    EXPECT_EQ(test::runTask(sync->syncNow()).pushed, 8);

    QStringList segments;
    for (const std::string& s :
         subsurface::SelkarToSubsurfaceMapper::folderSegments(test::ImportedDivesFixture::startTimeOf(number)))
        segments << QString::fromStdString(s);
    const QString prefix = segments.join(QLatin1Char('/')) + QLatin1Char('/');
    QString path;
    const QString tree = server.git({QStringLiteral("-C"), server.barePath(account), QStringLiteral("ls-tree"),
                                     QStringLiteral("-r"), QStringLiteral("--name-only"), QStringLiteral("master")});
    for (const QString& line : tree.split(QLatin1Char('\n')))
        if (line.startsWith(prefix) && line.contains(QStringLiteral("/Dive-")))
            path = line.trimmed();
    ASSERT_FALSE(path.isEmpty()) << tree.toStdString();
    const auto there = [&] {
        return server.git({QStringLiteral("-C"), server.barePath(account), QStringLiteral("show"),
                           QStringLiteral("master:") + path}) +
            QLatin1Char('\n');
    };
    const QString file = there();
    ASSERT_TRUE(file.contains(QStringLiteral("buddy \"Old\""))) << file.toStdString();

    // The page open; the diver tabs to the buddies' field and adds Zoe.
    DiveDetailScreen* page = openDive(composition, id);
    ASSERT_TRUE(page);
    auto* pager = qobject_cast<DiveDetailPager*>(shell->divesNavigator()->top());
    ASSERT_TRUE(pager);
    DiveAnnotationsNotifier* holder = pager->cachedAnnotations(id);
    ASSERT_TRUE(holder);
    QWidget* buddies = nullptr;
    ASSERT_TRUE(test::spinUntil(
        [&] { return (buddies = test::shownChild<QWidget>(*pager, QStringLiteral("annotations-buddies"))); }));
    auto* field = buddies->findChild<QLineEdit*>(QStringLiteral("chip-field"));
    ASSERT_TRUE(field);
    composition.window()->activateWindow();
    pager->setFocus();
    for (int i = 0; i < 400 && QApplication::focusWidget() != field; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : pager, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), field) << "Tab reaches the buddies' field";
    QTest::keyClicks(field, QStringLiteral("Zoe"));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(holder->isDirty());
    ASSERT_EQ(holder->annotation()->buddies, (std::vector<std::string>{"Old", "Zoe"}));

    // Subsurface adds Lee; the sync takes it while the page holds Zoe.
    QString changed = file;
    changed.replace(QStringLiteral("buddy \"Old\""), QStringLiteral("buddy \"Old, Lee\""));
    server.commitElsewhere(account, {{path, changed}});
    const auto take = test::runTask(sync->syncNow());
    EXPECT_EQ(take.taken, 1);
    EXPECT_EQ(take.pushed, 0);
    ASSERT_TRUE(test::spinUntil([&] {
        return holder->annotation()->buddies == std::vector<std::string>{"Old", "Lee", "Zoe"};
    })) << "the page shows both";
    EXPECT_TRUE(holder->isDirty());
    shot(composition, QStringLiteral("app_dive_page_keyed_buddy_beside_subsurfaces"));
    if (MessageBar* bar = MessageBar::current(pager))
        delete bar;

    // Ctrl+S, from where the keys are.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : pager, Qt::Key_S,
                    Qt::ControlModifier);
    ASSERT_TRUE(test::spinUntil([&] { return !holder->isDirty(); }));
    EXPECT_EQ(annotations.get(id)->buddies, (std::vector<std::string>{"Old", "Lee", "Zoe"}));
    EXPECT_EQ(MessageBar::current(pager), nullptr) << "nothing was written over";
    shot(composition, QStringLiteral("app_dive_page_keyed_buddy_saved_with_subsurfaces"));

    const auto push = test::runTask(sync->syncNow());
    EXPECT_EQ(push.pushed, 1);
    EXPECT_EQ(push.taken, 0);
    const QString pushed = there();
    EXPECT_TRUE(pushed.contains(QStringLiteral("buddy \"Old, Lee, Zoe\""))) << pushed.toStdString();
    const auto again = test::runTask(sync->syncNow());
    EXPECT_EQ(again.pushed, 0);
    EXPECT_EQ(again.taken, 0);
    EXPECT_EQ(annotations.get(id)->buddies, (std::vector<std::string>{"Old", "Lee", "Zoe"}));
}

// A Subsurface server that trickles a byte a second is never silent: once
// the sync has run for the notice time (shortened here from 30 s) the block
// says how little came and offers Cancel, which ends the sync as failed
// with what was known.
TEST_F(ComposedAppTest, ATricklingSubsurfaceServerIsNamedAndCancelEndsTheSync)
{
    using namespace std::chrono_literals;
    test::TricklingServer trickling(1s);
    ASSERT_NE(trickling.port(), 0);
    qputenv("KEELBRIGHT_SUBSURFACE_GIT_HOST", QStringLiteral("127.0.0.1:%1").arg(trickling.port()).toUtf8());
    keyStore->values.insert(QStringLiteral("subsurface_email"), QByteArray("diver@example.com"));
    keyStore->values.insert(QStringLiteral("subsurface_password"), QByteArray("secret"));
    AppCompositionOptions options = test::composedAppOptions();
    options.subsurfaceWaitLimits = subsurface::GitWaitLimits{3s, 60s, 1024, 60s};
    AppComposition& composition = start(std::move(options));
    SubsurfaceSyncSection* section = showSubsurfaceBlock(composition.shell());
    ASSERT_TRUE(section);
    auto* syncNow = section->findChild<QPushButton*>(QStringLiteral("subsurface-sync-now"));
    auto* stall = section->findChild<QLabel*>(QStringLiteral("subsurface-stall-text"));
    auto* cancel = section->findChild<QPushButton*>(QStringLiteral("subsurface-stall-cancel"));
    ASSERT_TRUE(syncNow && stall && cancel);

    QTest::mouseClick(syncNow, Qt::LeftButton);
    const QString prefix = QStringLiteral("Receiving slowly: ");
    ASSERT_TRUE(test::spinUntil([&] { return stall->isVisible() && stall->text().startsWith(prefix); }, 60000))
        << stall->text().toStdString();
    EXPECT_TRUE(cancel->isVisible() && cancel->isEnabled());
    shot(composition, QStringLiteral("app_subsurface_receiving_slowly"));

    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(test::spinUntil([&] { return !section->busy(); }, 10000));
    const QString message = messageBarText(section);
    EXPECT_TRUE(message.startsWith(prefix) && message.endsWith(QStringLiteral("; cancelled."))) << message.toStdString();
    EXPECT_FALSE(stall->isVisible());
    EXPECT_TRUE(syncNow->isEnabled()) << "the next sync can start";
    shot(composition, QStringLiteral("app_subsurface_receiving_slowly_cancelled"));
    EXPECT_GE(trickling.connections(), 1);
}

// The planner as composed keeps which draft row is this device's in the
// preferences file, where the next start finds it.
TEST_F(ComposedAppTest, ThePlannersDraftRowIsRememberedInThePreferencesFile)
{
    AppComposition& composition = start(test::composedAppOptions());
    DivePlanNotifier& planner = *composition.shell()->planner();
    planner.addGas({21, 0, true});
    planner.addSegment({30, 20, 0, std::nullopt});
    db::DivePlansDao& plans = composition.stores().plans;
    ASSERT_TRUE(test::spinUntil([&] { return plans.draftId().has_value(); }, 5000));
    const std::string id = *plans.draftId();
    ASSERT_TRUE(test::spinUntil([&] {
        return app->objects()->syncDatabase->getOptional("SELECT id FROM dive_plans WHERE id = ?", {id}).has_value();
    }, 5000));
    PreferencesStore reread(app->objects()->preferences->filePath());
    const std::optional<QString> stored =
        reread.getString(QString::fromLatin1(db::PreferencesPlanDraftMemory::kPreferenceKey));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains(QString::fromStdString(id))) << stored->toStdString();
}

// Eight dives from the simulated dive computer, one with a photo and a
// link: the photo's viewer offers "Save a copy…", and the link's tile asks
// the favicon service the environment names.
TEST_F(ComposedAppTest, TheDiveDetailGetsTheShareServiceAndTheFaviconLoader)
{
    test::LoopbackHttpServer favicons;
    favicons.setResponder([](const test::RecordedHttpRequest&) {
        QImage icon(16, 16, QImage::Format_ARGB32);
        icon.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        icon.save(&buffer, "PNG");
        return std::optional<test::HttpAnswer>(test::HttpAnswer{200, "image/png", png});
    });
    qputenv("KEELBRIGHT_FAVICON_URL", QStringLiteral("http://127.0.0.1:%1").arg(favicons.port()).toUtf8());
    AppComposition& composition = start(test::composedAppOptions());
    ASSERT_TRUE(composition.favicons());
    EXPECT_TRUE(composition.favicons()->isEnabled());
    AppCompositionStores& stores = composition.stores();
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*stores.importFlow), 8);

    const std::string diveId = test::ImportedDivesFixture::diveIdOf(711);
    // A photo already uploaded and in the cache: it opens without a backend.
    const fs::path photo = home.file("reef.png");
    {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(30, 90, 140));
        ASSERT_TRUE(image.save(QString::fromStdString(photo.string())));
    }
    composition.attachmentServices()->cache().init();
    composition.attachmentServices()->cache().put("objects/reef", photo);
    model::FileAttachment file;
    file.id = "photo-1";
    file.parentId = diveId;
    file.storageKey = "objects/reef";
    file.mimeType = "image/png";
    file.originalFilename = "reef.png";
    file.uploadState = model::UploadState::uploaded;
    stores.attachments.insertFile(file);
    model::LinkAttachment link;
    link.id = "link-1";
    link.parentId = diveId;
    link.url = "https://reef.example/survey";
    link.displayOrder = 1;
    stores.attachments.insertLink(link);

    AppShell* shell = composition.shell();
    DiveListScreen* list = shell->diveListScreen();
    ASSERT_TRUE(list);
    shell->onViewDives();
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));
    const db::Dive dive = *stores.dives.getDive(diveId);
    Q_EMIT list->openDiveRequested({dive}, 0, {});
    auto* pager = qobject_cast<DiveDetailPager*>(shell->divesNavigator()->top());
    ASSERT_TRUE(pager);
    ASSERT_TRUE(test::spinUntil([&] { return pager->currentPage() && pager->currentPage()->detailsTab(); }));
    pager->currentPage()->setCurrentTab(DetailTab::media);
    DiveMediaTab* media = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        media = pager->currentPage()->findChild<DiveMediaTab*>();
        return media && media->tileFor("photo-1") && media->tileFor("link-1");
    }));
    ASSERT_TRUE(favicons.waitForRequests(1));
    EXPECT_TRUE(favicons.requests().front().path.contains("domain=reef.example"));
    ASSERT_TRUE(
        test::spinUntil([&] { return media->tileFor("link-1")->hasFavicon(); }));
    shot(composition, QStringLiteral("app_dive_media_tab"));

    MediaTile* tile = media->tileFor("photo-1");
    ASSERT_TRUE(test::spinUntil([&] { return tile->pictureState() == MediaTile::PictureState::loaded; }));
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    AttachmentViewerFrame* viewer = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        viewer = qobject_cast<AttachmentViewerFrame*>(shell->divesNavigator()->top());
        return viewer != nullptr;
    }));
    auto* share = viewer->findChild<QWidget*>(QStringLiteral("viewer-share"));
    ASSERT_TRUE(share);
    EXPECT_TRUE(share->isVisible());
    EXPECT_EQ(share->toolTip(), QStringLiteral("Save a copy…"));
    shot(composition, QStringLiteral("app_image_viewer"));

    // Closed as the diver would: the opener's wait for the page ends with it
    // (a wait still pending when the window goes is never freed).
    const QPointer<AttachmentViewerFrame> closing(viewer);
    Q_EMIT viewer->closeRequested();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000)) << "the closed viewer is deleted";
    QTest::qWait(20);
}

// With a crash-report key in the environment, the fatal event a previous
// run left behind reaches the (loopback) store at start-up.
TEST_F(ComposedAppTest, ACrashKeyInTheEnvironmentSendsTheLeftFatalEvent)
{
    test::LoopbackHttpServer store;
    qputenv("KEELBRIGHT_CRASH_DSN", QStringLiteral("http://publickey@127.0.0.1:%1/42").arg(store.port()).toUtf8());
    qputenv("KEELBRIGHT_CRASH_APP_ID", "keelbright-test");
    fs::create_directories(dataFolder());
    platform::CrashEvent fatal;
    fatal.level = QStringLiteral("fatal");
    fatal.message = QStringLiteral("std::terminate called without an exception");
    platform::CrashReporter::writePendingFatal(QString::fromStdString((dataFolder() / "crash-pending.json").string()),
                                               fatal);

    AppComposition& composition = start(test::composedAppOptions());
    ASSERT_TRUE(composition.window());
    ASSERT_TRUE(app->objects()->crashReporter->enabled());
    ASSERT_TRUE(store.waitForRequests(1));
    const test::RecordedHttpRequest& request = store.requests().front();
    EXPECT_TRUE(request.path.contains("/42/")) << request.path.toStdString();
    const QJsonObject event = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(event.value("level").toString(), QStringLiteral("fatal"));
    EXPECT_TRUE(event.value("release").toString().startsWith(QStringLiteral("keelbright-test@")));
}

// A part of the window that cannot be made ends start-up with the box that
// names it, as a failed start-up step does, and shows no half-made window.
TEST_F(ComposedAppTest, AFailureWhileComposingIsReportedWithItsStep)
{
    AppCompositionOptions options = test::composedAppOptions();
    options.printerCentral = []() -> std::shared_ptr<platform::BleCentral> {
        throw std::runtime_error("Bluetooth adapter unavailable");
    };
    StartupOptions startup;
    startup.keyStore = keyStore;
    app = std::make_unique<KeelbrightApplication>(
        std::move(startup), std::move(options), [this](const StartupFailure& failure) { failures.push_back(failure); });
    test::runTask(app->start());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().step(), QStringLiteral("AppShell"));
    EXPECT_EQ(failures.front().error(), QStringLiteral("Bluetooth adapter unavailable"));
    EXPECT_EQ(app->composition(), nullptr);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<SelkarApp*>(top) && top->isVisible());
    EXPECT_NE(std::find(debug.lines.begin(), debug.lines.end(), "AppShell failed: Bluetooth adapter unavailable"),
              debug.lines.end());
}

// The Dives tab follows what is stored, whoever wrote it: an import through
// the Import tab seen by tapping the Dives tab (not "View Dives"), a dive
// stored the way the Subsurface import stores it while the list is shown,
// and a delete made outside the list.
TEST_F(ComposedAppTest, TheDivesTabListsWhatTheImportsStoredAndLosesWhatWasDeleted)
{
    AppComposition& composition = start(test::composedAppOptions());
    AppShell* shell = composition.shell();
    DiveListScreen* list = shell->diveListScreen();
    ASSERT_TRUE(list);
    auto* pages = list->findChild<QStackedWidget*>(QStringLiteral("dive-list-pages"));
    ASSERT_TRUE(pages);
    const auto page = [&] { return pages->currentWidget()->objectName(); };
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->publishCount() >= 1; }));
    EXPECT_EQ(page(), QStringLiteral("dive-list-empty"));
    shot(composition, QStringLiteral("app_dives_before_import"));

    ASSERT_TRUE(tap(composition, QStringLiteral("shell-nav-import")));
    ASSERT_TRUE(tap(composition, QStringLiteral("import-start-scan")));
    ASSERT_TRUE(tap(composition, QStringLiteral("import-mock-device")));
    ASSERT_TRUE(tap(composition, QStringLiteral("import-download")));
    ASSERT_TRUE(test::spinUntil([&] {
        auto* done = shell->findChild<QWidget*>(QStringLiteral("import-view-dives"));
        return done && done->isVisible();
    }, 30000));
    EXPECT_EQ(composition.stores().importFlow->importedCount(), 8);
    const int reloadsAsked = shell->diveList()->publishCount();
    shot(composition, QStringLiteral("app_import_done"));

    ASSERT_TRUE(tap(composition, QStringLiteral("shell-nav-dives")));
    ASSERT_TRUE(test::spinUntil([&] { return list->filteredDives().size() == 8; }, 10000));
    EXPECT_EQ(page(), QStringLiteral("dive-list-content"));
    EXPECT_GT(shell->diveList()->changeLoads(), 0) << "the stored dives announced themselves";
    EXPECT_GT(shell->diveList()->publishCount(), reloadsAsked);
    shot(composition, QStringLiteral("app_dives_after_import"));

    // A dive of a Subsurface repository, mapped and stored by the import's
    // own store, while the Dives tab is on screen.
    const std::vector<subsurface::SsLine> diveLines =
        subsurface::parseSubsurfaceFile("duration 40:00 min\nnotes \"Shore dive from the repository\"\n",
                                        subsurface::SubsurfaceFileKind::dive)
            .lines;
    const std::vector<subsurface::SsLine> computerLines =
        subsurface::parseSubsurfaceFile("model \"Petrel 3\"\nkeyvalue \"Serial\" \"0000abcd\"\n  0:10 3.5m\n  20:00 "
                                        "18.0m\n  39:50 1.0m\n",
                                        subsurface::SubsurfaceFileKind::divecomputer)
            .lines;
    const subsurface::ImportedSubsurfaceDive mapped = subsurface::SubsurfaceToSelkarMapper().mapDive(
        diveLines, computerLines, nullptr, model::EpochSeconds(std::chrono::seconds(1710057600)), 1);
    subsurface::DaoBootstrapDataSource store(composition.stores().dives, composition.stores().annotations);
    const std::vector<subsurface::BootstrapStoreResult> stored = store.importDives({mapped.converted});
    ASSERT_EQ(stored, std::vector<subsurface::BootstrapStoreResult>{subsurface::BootstrapStoreResult::inserted});
    ASSERT_TRUE(test::spinUntil([&] { return list->filteredDives().size() == 9; }));
    shot(composition, QStringLiteral("app_dives_after_subsurface_import"));

    // Deleted outside the list (as a sync or another screen would).
    composition.stores().dives.softDeleteDive(test::ImportedDivesFixture::diveIdOf(714));
    ASSERT_TRUE(test::spinUntil([&] { return list->filteredDives().size() == 8; }));
    for (const auto& dive : list->filteredDives())
        EXPECT_NE(dive->id, test::ImportedDivesFixture::diveIdOf(714));
    shot(composition, QStringLiteral("app_dives_after_delete"));
}

// No attachment-signing service is configured here (the default): a photo
// and a PDF added through Media → Add file are copied into the data folder,
// shown with the quiet mark, and open from that copy, whose "Save a copy…"
// gives the original bytes also after the original is gone. Deleting the
// attachment deletes the copy once the dive is closed without an undo.
TEST_F(ComposedAppTest, AFileAddedWithoutAServiceIsKeptOnThisComputerAndOpens)
{
    auto share = std::make_shared<SaveToFileShare>();
    AppCompositionOptions options = test::composedAppOptions();
    options.share = share;
    AppComposition& composition = start(options);
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    ASSERT_FALSE(composition.attachmentServices()->uploader().canUpload());
    DiveMediaTab* media = openMediaTab(composition, test::ImportedDivesFixture::diveIdOf(711));
    ASSERT_TRUE(media);
    const fs::path kept = dataFolder() / attachments::LocalAttachmentFiles::kFolderName;

    // The photo.
    const fs::path photo = home.file("wreck-bow.jpg");
    {
        QImage image(640, 400, QImage::Format_RGB32);
        image.fill(QColor(20, 70, 110));
        QPainter painter(&image);
        painter.fillRect(QRect(220, 120, 200, 160), QColor(230, 180, 60));
        painter.end();
        ASSERT_TRUE(image.save(QString::fromStdString(photo.string()), "JPG"));
    }
    const std::string photoBytes = fileBytes(photo);
    ASSERT_TRUE(addFileThroughThePicker(composition, photo));
    MediaTile* tile = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        tile = media->grid()->tiles().empty() ? nullptr : media->grid()->tiles().front();
        return tile && tile->keptLocally() && tile->pictureState() == MediaTile::PictureState::loaded;
    })) << "tiles " << media->grid()->tiles().size() << " kept " << (tile && tile->keptLocally()) << " picture "
        << (tile ? int(tile->pictureState()) : -1) << " error "
        << composition.shell()->findChild<QWidget*>(QStringLiteral("media-error-text"))->property("text").toString().toStdString();
    const auto file = std::get<model::FileAttachment>(tile->attachment());
    EXPECT_EQ(file.uploadState, model::UploadState::pending);
    EXPECT_EQ(file.uploadAttempts, 0);
    EXPECT_TRUE(tile->canOpen());
    EXPECT_EQ(tile->menuEntries(), (QStringList{"Open", "Edit", "Delete"}));
    EXPECT_FALSE(media->findChild<QWidget*>(QStringLiteral("media-error"))->isVisible()) << "no failure to report";
    auto* retry = tile->findChild<QWidget*>(QStringLiteral("media-tile-retry"));
    EXPECT_TRUE(!retry || !retry->isVisible());
    auto* uploading = tile->findChild<QWidget*>(QStringLiteral("media-tile-uploading"));
    EXPECT_TRUE(!uploading || !uploading->isVisible());
    ASSERT_TRUE(fs::exists(kept / file.id / "wreck-bow.jpg"));
    shot(composition, QStringLiteral("app_media_photo_on_this_computer"));

    // The original goes; the photo opens from the copy and saves its bytes.
    fs::remove(photo);
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    AttachmentViewerFrame* viewer = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        viewer = qobject_cast<AttachmentViewerFrame*>(composition.shell()->divesNavigator()->top());
        return viewer != nullptr;
    }));
    EXPECT_EQ(viewer->objectName(), QStringLiteral("image-viewer-screen"));
    EXPECT_TRUE(viewer->keptOnThisComputer()) << "its info and delete question say where it is";
    shot(composition, QStringLiteral("app_media_photo_viewer_from_copy"));
    share->target = home.file("saved-photo.jpg");
    auto* save = viewer->findChild<QAbstractButton*>(QStringLiteral("viewer-share"));
    ASSERT_TRUE(save && save->isVisible());
    save->click();
    ASSERT_TRUE(test::spinUntil([&] { return fs::exists(share->target); }));
    EXPECT_EQ(fileBytes(share->target), photoBytes);
    ASSERT_TRUE(test::spinUntil([&] { return MessageBar::current(viewer) != nullptr; }));
    EXPECT_EQ(MessageBar::current(viewer)->text(),
              QStringLiteral("Saved a copy to ") +
                  QDir::toNativeSeparators(QString::fromStdString(share->target.string())));
    shot(composition, QStringLiteral("app_media_photo_copy_saved"));
    QPointer<AttachmentViewerFrame> closing(viewer);
    Q_EMIT viewer->closeRequested();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000));
    QTest::qWait(50); // the opener's wait for the page ends (see above)

    // A PDF alike.
    const fs::path pdf = home.file("Dive plan.pdf");
    {
        QPdfWriter writer(QString::fromStdString(pdf.string()));
        QPainter painter(&writer);
        painter.drawText(QPointF(200, 400), QStringLiteral("Wreck of the Hilma: run times"));
    }
    const std::string pdfBytes = fileBytes(pdf);
    ASSERT_FALSE(pdfBytes.empty());
    ASSERT_TRUE(addFileThroughThePicker(composition, pdf));
    MediaTile* pdfTile = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        for (MediaTile* candidate : media->grid()->tiles()) {
            const auto* f = std::get_if<model::FileAttachment>(&candidate->attachment());
            if (f && f->mimeType == "application/pdf" && candidate->keptLocally())
                pdfTile = candidate;
        }
        return pdfTile != nullptr;
    }));
    EXPECT_FALSE(pdfTile->isImage());
    shot(composition, QStringLiteral("app_media_pdf_on_this_computer"));
    fs::remove(pdf);
    QTest::mouseClick(pdfTile, Qt::LeftButton, {}, pdfTile->rect().center());
    ASSERT_TRUE(test::spinUntil([&] {
        viewer = qobject_cast<AttachmentViewerFrame*>(composition.shell()->divesNavigator()->top());
        return viewer != nullptr;
    }));
    EXPECT_EQ(viewer->objectName(), QStringLiteral("pdf-viewer-screen"));
    QTest::qWait(300);
    shot(composition, QStringLiteral("app_media_pdf_viewer_from_copy"));
    share->target = home.file("saved-plan.pdf");
    viewer->findChild<QAbstractButton*>(QStringLiteral("viewer-share"))->click();
    ASSERT_TRUE(test::spinUntil([&] { return fs::exists(share->target); }));
    EXPECT_EQ(fileBytes(share->target), pdfBytes);
    closing = viewer;
    Q_EMIT viewer->closeRequested();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 5000));
    QTest::qWait(50); // the opener's wait for the page ends (see above)

    // Delete the photo from its tile and leave the dive: its copy goes, the
    // PDF's stays.
    const std::string pdfId = model::attachmentBase(pdfTile->attachment()).id;
    tile->runMenuEntry(QStringLiteral("Delete"));
    ASSERT_TRUE(test::spinUntil([&] { return media->grid()->tiles().size() == 1; }));
    EXPECT_TRUE(fs::exists(kept / file.id)) << "the undo still needs it";
    composition.shell()->divesNavigator()->popToRoot();
    ASSERT_TRUE(test::spinUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed pager goes
        return !fs::exists(kept / file.id);
    }));
    EXPECT_TRUE(fs::exists(kept / pdfId));
}

/// Every file and folder under `root`, with the bytes of each file.
std::map<std::string, std::string> treeOf(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        tree[fs::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? fileBytes(entry.path()) : std::string("<folder>");
    return tree;
}

// The diver made the kept files' folder a link to their photos: a start
// (whose sweep of kept copies runs before the window shows) deletes nothing
// behind it and says why in the debug log.
TEST_F(ComposedAppTest, AStartDeletesNothingThroughALinkedKeptFilesFolder)
{
    const fs::path photos = home.path() / "Photos";
    for (const char* folder : {"2023", "2024", "Red_Sea", "holiday-2025", "Trip notes"})
        fs::create_directories(photos / folder);
    for (const char* file : {"2023/wreck.jpg", "2023/reef.jpg", "2024/manta.jpg", "Red_Sea/dolphin.jpg",
                             "holiday-2025/beach.jpg", "Trip notes/notes.txt"})
        std::ofstream(photos / file, std::ios::binary) << "bytes of " << file;
    const auto before = treeOf(photos);
    fs::create_directories(dataFolder());
    fs::create_directory_symlink(photos, dataFolder() / attachments::LocalAttachmentFiles::kFolderName);

    AppComposition& composition = start(test::composedAppOptions());
    EXPECT_EQ(treeOf(photos), before);
    EXPECT_TRUE(debug.any("sweepLocalFiles: " +
                          (dataFolder() / attachments::LocalAttachmentFiles::kFolderName).string() +
                          " is a symbolic link"));
    EXPECT_FALSE(composition.attachmentServices()->uploader().localCopy("Red_Sea"));
}

// The process ended while a picked photo was copied in: the next start
// removes the half copy and the tile, which would otherwise spin for good,
// offers Retry and Delete.
TEST_F(ComposedAppTest, ACopyCutShortByTheProcessEndingOffersRetryAtTheNextStart)
{
    const std::string id = "3f1c2a9e-55b0-4d1e-9a43-0c6f2b7d8e10";
    fs::create_directories(dataFolder() / attachments::LocalAttachmentFiles::kFolderName / id);
    const fs::path partial = dataFolder() / attachments::LocalAttachmentFiles::kFolderName / id / "reef.jpg.partial";
    std::ofstream(partial, std::ios::binary) << std::string(8192, 'x');
    {
        // The row as the Media tab stored it before the copy began.
        auto sync = db::openPowerSyncDatabase(dataFolder() / "powersync.db");
        test::FakeSessionSource session;
        db::DiveAttachmentsDao dao(*sync, session);
        model::FileAttachment file;
        file.id = id;
        file.parentId = test::ImportedDivesFixture::diveIdOf(711);
        file.storageKey = "pending:" + id;
        file.mimeType = "image/jpeg";
        file.originalFilename = "reef.jpg";
        file.uploadState = model::UploadState::pending;
        dao.insertFile(file);
    }

    AppComposition& composition = start(test::composedAppOptions());
    EXPECT_FALSE(fs::exists(partial.parent_path()));
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition.stores().importFlow), 8);
    DiveMediaTab* media = openMediaTab(composition, test::ImportedDivesFixture::diveIdOf(711));
    ASSERT_TRUE(media);
    MediaTile* tile = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        tile = media->grid()->tiles().empty() ? nullptr : media->grid()->tiles().front();
        return tile != nullptr;
    }));
    EXPECT_EQ(std::get<model::FileAttachment>(tile->attachment()).uploadState, model::UploadState::failed);
    auto* retry = tile->findChild<QWidget*>(QStringLiteral("media-tile-retry"));
    EXPECT_TRUE(retry && retry->isVisible());
    auto* uploading = tile->findChild<QWidget*>(QStringLiteral("media-tile-uploading"));
    EXPECT_TRUE(!uploading || !uploading->isVisible());
    EXPECT_TRUE(tile->menuEntries().contains(QStringLiteral("Delete"))) << tile->menuEntries().join(u',').toStdString();
    shot(composition, QStringLiteral("app_media_copy_cut_short_offers_retry"));
}

TEST(ForegroundReconnectTest, ReconnectsOnlyOnAReturnToTheForeground)
{
    int reconnects = 0;
    ForegroundReconnect hook([&] { ++reconnects; });
    hook.onApplicationStateChanged(Qt::ApplicationActive); // the first activation
    EXPECT_EQ(reconnects, 0);
    hook.onApplicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(reconnects, 0);
    hook.onApplicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(reconnects, 1);
    hook.onApplicationStateChanged(Qt::ApplicationActive); // still in front
    EXPECT_EQ(reconnects, 1);
    hook.onApplicationStateChanged(Qt::ApplicationSuspended);
    hook.onApplicationStateChanged(Qt::ApplicationHidden);
    hook.onApplicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(reconnects, 2);

    // A reconnect that throws is logged; the next return still reconnects.
    ForegroundReconnect failing([&] {
        ++reconnects;
        throw std::runtime_error("stream closed");
    });
    failing.onApplicationStateChanged(Qt::ApplicationInactive);
    EXPECT_NO_THROW(failing.onApplicationStateChanged(Qt::ApplicationActive));
    failing.onApplicationStateChanged(Qt::ApplicationInactive);
    failing.onApplicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(failing.reconnects(), 2);
}

TEST(AppSettingsFromTheEnvironment, OverrideTheBuildsValuesWhenSetAndNotBlank)
{
    const platform::CrashReportOptions built{QStringLiteral("https://built@crash.invalid/1"),
                                             QStringLiteral("built-app")};
    struct Case {
        std::optional<QString> dsn;
        std::optional<QString> appId;
        QString wantDsn;
        QString wantAppId;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, built.dsn, built.applicationId},
        {QStringLiteral("  "), QString(), built.dsn, built.applicationId},
        {QStringLiteral(" https://k@crash.example/7 "), QStringLiteral("env-app"),
         QStringLiteral("https://k@crash.example/7"), QStringLiteral("env-app")},
    };
    for (const Case& c : cases) {
        const platform::CrashReportOptions options =
            platform::CrashReportOptions::resolve(built, [&](const char* name) -> std::optional<QString> {
                return QByteArray(name) == "KEELBRIGHT_CRASH_DSN" ? c.dsn : c.appId;
            });
        EXPECT_EQ(options.dsn, c.wantDsn);
        EXPECT_EQ(options.applicationId, c.wantAppId);
    }
    // The build here sets no key: off unless the environment gives one.
    qunsetenv("KEELBRIGHT_CRASH_DSN");
    EXPECT_FALSE(platform::crashStoreUrl(platform::CrashReportOptions::fromBuildAndEnvironment().dsn));

    qputenv("KEELBRIGHT_SUBSURFACE_GIT_HOST", " 127.0.0.1:8443 ");
    qputenv("KEELBRIGHT_SUBSURFACE_COMMITTER_EMAIL", "sync@keelbright.invalid");
    subsurface::SubsurfaceCloudConfig config = subsurfaceConfigFromBuildAndEnvironment();
    EXPECT_EQ(config.gitHost, QStringLiteral("127.0.0.1:8443"));
    EXPECT_EQ(config.committerEmail, QStringLiteral("sync@keelbright.invalid"));
    qputenv("KEELBRIGHT_SUBSURFACE_GIT_HOST", "");
    qunsetenv("KEELBRIGHT_SUBSURFACE_COMMITTER_EMAIL");
    config = subsurfaceConfigFromBuildAndEnvironment();
    EXPECT_EQ(config.gitHost, subsurface::SubsurfaceCloudConfig::fromBuild().gitHost);
    EXPECT_EQ(config.committerEmail, subsurface::SubsurfaceCloudConfig::fromBuild().committerEmail);
    qunsetenv("KEELBRIGHT_SUBSURFACE_GIT_HOST");
}

} // namespace
// The notices of one sync and one save, in the application as composed: a
// dive page with an unsaved rating while the header's push takes
// Subsurface's rating and buddy for that dive, then Ctrl+S while the sync's
// result and the page's "changed meanwhile" both wait to be read. The
// diver reads, after the save, what it wrote over; the page's warning of
// what the save would do never shows after it. No other notice is replaced
// before its reading time is over.
TEST_F(ComposedAppTest, EveryNoticeOfASyncAndASaveIsShownForItsReadingTime)
{
    test::GitHttpsServer server;
    const QString account = test::GitHttpsServer::kUser;
    AppComposition* started = startWithSubsurfaceServer(server);
    ASSERT_TRUE(started);
    AppComposition& composition = *started;
    AppShell* shell = composition.shell();
    ASSERT_TRUE(test::spinUntil([&] { return shell->subsurfaceOrchestrator() != nullptr; }));
    const auto sync = shell->subsurfaceOrchestrator();
    const int number = 713;
    const std::string id = test::ImportedDivesFixture::diveIdOf(number);
    db::DiveAnnotationsDao& annotations = composition.stores().annotations;
    model::DiveAnnotation old(id, model::EpochMillis{}, model::EpochMillis{});
    old.buddies = {"Old"};
    old.rating = 3;
    annotations.upsert(old);
    EXPECT_EQ(test::runTask(sync->syncNow()).pushed, 8);

    QStringList segments;
    for (const std::string& s :
         subsurface::SelkarToSubsurfaceMapper::folderSegments(test::ImportedDivesFixture::startTimeOf(number)))
        segments << QString::fromStdString(s);
    const QString prefix = segments.join(QLatin1Char('/')) + QLatin1Char('/');
    QString path;
    const QString tree = server.git({QStringLiteral("-C"), server.barePath(account), QStringLiteral("ls-tree"),
                                     QStringLiteral("-r"), QStringLiteral("--name-only"), QStringLiteral("master")});
    for (const QString& line : tree.split(QLatin1Char('\n')))
        if (line.startsWith(prefix) && line.contains(QStringLiteral("/Dive-")))
            path = line.trimmed();
    ASSERT_FALSE(path.isEmpty()) << tree.toStdString();
    const QString file = server.git({QStringLiteral("-C"), server.barePath(account), QStringLiteral("show"),
                                     QStringLiteral("master:") + path}) +
        QLatin1Char('\n');
    ASSERT_TRUE(file.contains(QStringLiteral("buddy \"Old\""))) << file.toStdString();
    ASSERT_TRUE(file.contains(QStringLiteral("rating 3"))) << file.toStdString();

    // The page open, the diver's rating not yet saved.
    DiveDetailScreen* page = openDive(composition, id);
    ASSERT_TRUE(page);
    auto* pager = qobject_cast<DiveDetailPager*>(shell->divesNavigator()->top());
    DiveAnnotationsNotifier* holder = pager->cachedAnnotations(id);
    ASSERT_TRUE(holder);
    test::shownChild<QToolButton>(*pager, QStringLiteral("detail-tab-information"))->click();
    QAbstractButton* star = nullptr;
    ASSERT_TRUE(test::spinUntil([&] {
        QWidget* stars = test::shownChild<QWidget>(*pager, QStringLiteral("info-stars-rating"));
        return stars && (star = stars->findChild<QAbstractButton*>(QStringLiteral("star-5"))) != nullptr;
    }));
    star->click();
    ASSERT_TRUE(holder->isDirty());

    // Every notice shown, and whether it had had its reading time when the
    // next took its place.
    QWidget* window = composition.window();
    QStringList shown;
    QObject watcher;
    const auto watch = [&](NoticeQueue* queue) {
        if (queue->shown())
            shown << queue->shown()->text;
        QObject::connect(queue, &NoticeQueue::changed, &watcher, [&, queue] {
            const QString now = queue->shown() ? queue->shown()->text : QString();
            if (!now.isEmpty() && (shown.isEmpty() || shown.last() != now))
                shown << now;
        });
    };
    const auto endReading = [&] {
        QPointer<MessageBar> bar = MessageBar::currentNotice(window);
        if (!bar)
            return false;
        // The timer goes with its bar, so the bar is asked first.
        QPointer<QTimer> reading = bar->findChild<QTimer*>(QStringLiteral("message-bar-reading"));
        if (!reading || !reading->isActive())
            return false;
        // Its reading time is the one the rule gives its text.
        EXPECT_EQ(reading->interval(), MessageBar::readingTimeMs(bar->text()));
        reading->start(0);
        return test::spinUntil([&] { return bar.isNull() || reading.isNull() || !reading->isActive(); });
    };

    // Subsurface's rating and buddy come with the header's push.
    QString changed = file;
    changed.replace(QStringLiteral("buddy \"Old\""), QStringLiteral("buddy \"Alex\""));
    changed.replace(QStringLiteral("rating 3"), QStringLiteral("rating 2"));
    server.commitElsewhere(account, {{path, changed}});
    ASSERT_TRUE(tap(composition, QStringLiteral("shell-push-subsurface")));
    ASSERT_TRUE(test::spinUntil([&] { return MessageBar::noticesOf(window) != nullptr; }, 60000));
    watch(MessageBar::noticesOf(window));
    ASSERT_TRUE(test::spinUntil([&] { return !shell->syncing(); }, 60000));
    ASSERT_TRUE(test::spinUntil([&] { return holder->annotation()->buddies == std::vector<std::string>{"Alex"}; }));
    // Whichever came first shows; the other waits its turn.
    ASSERT_TRUE(test::spinUntil([&] { return MessageBar::noticesOf(window)->waiting().size() == 1; }))
        << "the sync's result or the page's notice was lost";
    const QString pageNotice = holder->notice();
    ASSERT_FALSE(pageNotice.isEmpty());
    const QString syncResult = QStringLiteral("Took what changed in Subsurface for 1 dive into this log");
    ASSERT_TRUE(MessageBar::currentNotice(window));
    const QString first = MessageBar::currentNotice(window)->text();
    const QString second = MessageBar::noticesOf(window)->waiting().front().text;
    EXPECT_EQ(QSet<QString>({first, second}), QSet<QString>({pageNotice, syncResult}));
    shot(composition, QStringLiteral("app_notices_first_of_page_and_sync"));

    // Ctrl+S while both still wait to be read: the page's warning of what
    // the save would do is replaced by what it did, wherever it stood, and
    // no notice after the save says what was still to happen.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    star->setFocus(Qt::TabFocusReason);
    QTest::keyClick(star, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(holder->isDirty());
    EXPECT_EQ(annotations.get(id)->rating, 5);
    const QString saveNotice = holder->notice();
    EXPECT_EQ(saveNotice,
              QStringLiteral("The rating on this dive was changed meanwhile to 2; your rating was saved over it"));
    const QStringList expected =
        first == syncResult ? QStringList{syncResult, saveNotice} : QStringList{pageNotice, saveNotice, syncResult};
    if (first == syncResult) {
        // The sync's result keeps its reading time; the save's text waits
        // in the warning's place.
        EXPECT_EQ(MessageBar::currentNotice(window)->text(), syncResult);
        ASSERT_EQ(MessageBar::noticesOf(window)->waiting().size(), 1U);
        EXPECT_EQ(MessageBar::noticesOf(window)->waiting().front().text, saveNotice);
        ASSERT_TRUE(endReading());
    }
    ASSERT_TRUE(MessageBar::currentNotice(window));
    EXPECT_EQ(MessageBar::currentNotice(window)->text(), saveNotice);
    shot(composition, QStringLiteral("app_notices_save_says_what_it_overwrote"));
    while (!MessageBar::noticesOf(window)->waiting().empty())
        ASSERT_TRUE(endReading());
    EXPECT_EQ(shown, expected);
}

} // namespace kb::ui
