// The composed application and a second device of the same account on the
// test backend: an edit the other device makes while a dive page is open
// here survives the diver's save and ends on both devices. Each test runs in
// its own process (CTest runs them one by one), which the once-per-process
// data folder needs.
#include "ui/app/app_composition.h"

#include <QAbstractButton>
#include <QApplication>
#include <QToolButton>

#include <gtest/gtest.h>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/sync/powersync_database.h"
#include "support/qt/composed_app_env.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "support/temp_dir.h"
#include "sync/cloud/auth_service.h"
#include "sync/cloud/sync_device.h"
#include "ui/app/app_stores.h"
#include "ui/app/selkar_app.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_detail_chrome.h"
#include "ui/dive_detail/dive_detail_pager.h"
#include "ui/dive_detail/dive_detail_screen.h"
#include "ui/dives/dive_list_notifier.h"
#include "ui/dives/dive_list_screen.h"
#include "ui/shell/app_shell.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"

namespace kb::ui {
namespace {

std::vector<std::string> buddiesOn(test::SyncDevice& device, const std::string& diveId)
{
    const auto row = device.sync.getOptional("SELECT * FROM dive_annotations WHERE dive_id = ?", {diveId});
    return row ? db::DiveAnnotationsDao::rowToAnnotation(*row).buddies : std::vector<std::string>{};
}

// A suite of its own: it runs in a process of its own.
TEST(ComposedAppBackendDiveEdit, AnotherDevicesEditWhileADivePageIsOpenSurvivesTheSaveOnBothDevices)
{
    test::TestBackendLane lane;
    KB_REQUIRE_LANE(lane);
    test::TempDir home;
    test::TempDir local;
    qputenv("HOME", QByteArray::fromStdString(home.path().string()));
    qputenv("LOCALAPPDATA", QByteArray::fromStdString(local.path().string()));
    // A repeat of this test on the same backend imports the same dives
    // under a new account.
    lane.forgetDives(test::ImportedDivesFixture::diveIds());
    test::SyncDevice other(lane);
    QString email;
    other.signUp(&email);
    ASSERT_EQ(other.connect(), std::nullopt);
    ASSERT_TRUE(other.waitConnectedAndSynced());

    StartupOptions startup;
    startup.cloud = lane.config();
    // The lane streams where it serves, as the other device's connector has it.
    startup.cloud->syncUrl = startup.cloud->backendUrl;
    startup.keyStore = std::make_shared<test::MemoryKeyStore>();
    AppCompositionOptions options = test::composedAppOptions();
    std::vector<QString> failures;
    KeelbrightApplication app(std::move(startup), std::move(options),
                              [&](const StartupFailure& failure) { failures.push_back(failure.step()); });
    test::runTask(app.start());
    ASSERT_TRUE(failures.empty()) << failures.front().toStdString();
    AppComposition* composition = app.composition();
    ASSERT_TRUE(composition);
    AppShell* shell = composition->shell();
    (void)test::runTask(app.objects()->authService->signIn(email, test::kPassword));
    ASSERT_TRUE(app.objects()->authService->isSignedIn());
    ASSERT_EQ(test::ImportedDivesFixture::importSimulatedDives(*composition->stores().importFlow), 8);

    // A buddy here, on both devices.
    const std::string id = test::ImportedDivesFixture::diveIdOf(713);
    db::DiveAnnotationsDao& annotations = composition->stores().annotations;
    model::DiveAnnotation first(id, model::EpochMillis{}, model::EpochMillis{});
    first.buddies = {"Old"};
    annotations.upsert(first);
    ASSERT_TRUE(test::spinUntil([&] { return buddiesOn(other, id) == std::vector<std::string>{"Old"}; }, 20000));

    // The page open here, the diver's rating not yet saved.
    shell->onViewDives();
    ASSERT_TRUE(test::spinUntil([&] { return shell->diveList()->dives().size() == 8; }));
    Q_EMIT shell->diveListScreen()->openDiveRequested({*composition->stores().dives.getDive(id)}, 0, {});
    auto* pager = qobject_cast<DiveDetailPager*>(shell->divesNavigator()->top());
    ASSERT_TRUE(pager);
    ASSERT_TRUE(test::spinUntil([&] { return pager->currentPage() && pager->currentPage()->detailsTab(); }));
    DiveAnnotationsNotifier* holder = pager->cachedAnnotations(id);
    ASSERT_TRUE(holder);
    holder->setRating(4);

    // The other device's buddy arrives through the cloud while it is open.
    db::DiveAnnotationsDao otherAnnotations(other.sync, other.sessions);
    model::DiveAnnotation theirs = *otherAnnotations.get(id);
    theirs.buddies = {"Alex"};
    otherAnnotations.upsert(theirs);
    ASSERT_TRUE(
        test::spinUntil([&] { return holder->annotation()->buddies == std::vector<std::string>{"Alex"}; }, 20000));
    EXPECT_EQ(holder->annotation()->rating, 4);
    EXPECT_TRUE(holder->isDirty());
    EXPECT_EQ(holder->notice(),
              QStringLiteral("Changed meanwhile on this dive: buddy list; your unsaved edits are kept"));
    QApplication::processEvents();
    test::saveScreenshot(*composition->window(), QStringLiteral("app_backend_dive_page_follows_pull"));

    pager->appBar()->saveButton()->click();
    EXPECT_FALSE(holder->isDirty());
    EXPECT_EQ(annotations.get(id)->buddies, std::vector<std::string>{"Alex"});
    EXPECT_EQ(annotations.get(id)->rating, 4);
    // Both devices end on both edits.
    ASSERT_TRUE(test::spinUntil([&] { return otherAnnotations.get(id)->rating == 4; }, 20000));
    EXPECT_EQ(otherAnnotations.get(id)->buddies, std::vector<std::string>{"Alex"});
    EXPECT_EQ(annotations.get(id)->buddies, std::vector<std::string>{"Alex"});
    // Every upload ends before the window goes: a request still on its way
    // would be left waiting, unfreed, on a client that is gone.
    db::PowerSyncDatabase& sync = *app.objects()->syncDatabase;
    EXPECT_TRUE(test::spinUntil(
        [&] {
            return !sync.currentStatus().uploading && sync.get("SELECT COUNT(*) AS n FROM ps_crud").integer("n") == 0;
        },
        20000));
    app.shutdown();
}

} // namespace
} // namespace kb::ui
