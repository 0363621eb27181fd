/*
 * Checks the Media tab of a dive: first its plain rules for columns, count text, icons and labels,
 * then the live widget, its favicons and an imported dive on screen. Data runs from a row in the
 * attachment store through DiveAttachmentsNotifier to a MediaTile in the tab's grid, while fake
 * uploaders and downloaders stand in for the network. A row written straight to the dao reaches
 * the notifier only through load or reload, so tests insert, reload and then open the tab.
 * Uploads, pictures and favicons finish asynchronously, which is why many checks poll with a time
 * limit.
 */
#include "ui/dive_detail/dive_media_tab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QMenu>
#include <QAbstractButton>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "attachment_test_support.h"
#include "support/qt/imported_dives_fixture.h"
#include "support/qt/loopback_http_server.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/dive_detail/favicon_loader.h"
#include "ui/shell/message_bar.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using test::fileRow;
using testing::ElementsAre;

// The ids come out in list order, so comparing two results checks the order as well as the
// members. The delete and undo test relies on this.
std::vector<std::string> mediaIdsOf(const std::vector<model::DiveAttachment>& list)
{
    std::vector<std::string> ids;
    for (const auto& a : list)
        ids.push_back(model::attachmentBase(a).id);
    return ids;
}

// Encodes in memory: the QBuffer writes into bytes, so no file is needed. The image is one flat
// colour, 64 pixels square, the same size the favicon request asks for.
QByteArray pngBytes(QColor colour)
{
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(MediaTabRules, ColumnsFollowTheWidth)
{
    // Each pair of neighbours sits on both sides of a limit: 600 is the last width with 2 columns
    // and 601 the first with 3. Past 1200 the count goes from 4 straight to 6.
    const std::pair<int, int> cases[] = {{320, 2}, {600, 2}, {601, 3}, {900, 3}, {901, 4}, {1200, 4}, {1201, 6}};
    for (const auto& [width, columns] : cases)
        EXPECT_EQ(mediaGridColumns(width), columns) << width;
}

TEST(MediaTabRules, CountSaysItemOrItems)
{
    EXPECT_EQ(mediaCountText(0), QStringLiteral("· 0 items"));
    EXPECT_EQ(mediaCountText(1), QStringLiteral("· 1 item"));
    EXPECT_EQ(mediaCountText(2), QStringLiteral("· 2 items"));
}

TEST(MediaTabRules, IconTable)
{
    // The upper-case IMAGE/JPEG shows that case does not matter. Within text types, csv and
    // tab-separated values count as tables while markdown gets the text icon. An unspecific or
    // empty type falls back to the plain file icon.
    const std::pair<const char*, MediaIcon> cases[] = {
        {"IMAGE/JPEG", MediaIcon::image},
        {"video/mp4", MediaIcon::movie},
        {"audio/mpeg", MediaIcon::audio},
        {"application/pdf", MediaIcon::pdf},
        {"application/msword", MediaIcon::document},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", MediaIcon::document},
        {"application/vnd.ms-excel", MediaIcon::table},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", MediaIcon::table},
        {"application/vnd.ms-powerpoint", MediaIcon::slides},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", MediaIcon::slides},
        {"text/csv", MediaIcon::table},
        {"text/tab-separated-values", MediaIcon::table},
        {"text/markdown", MediaIcon::textLines},
        {"application/zip", MediaIcon::zip},
        {"application/x-7z-compressed", MediaIcon::zip},
        {"application/gzip", MediaIcon::zip},
        {"application/x-tar", MediaIcon::zip},
        {"application/octet-stream", MediaIcon::file},
        {"", MediaIcon::file},
    };
    for (const auto& [type, icon] : cases)
        EXPECT_EQ(iconForMime(QString::fromUtf8(type)), icon) << type;
}

TEST(MediaTabRules, LabelsOfDocumentsAndLinks)
{
    model::FileAttachment file;
    // A Windows path is cut after its last backslash on any platform, and the space inside the
    // name stays.
    file.originalFilename = "C:\\Users\\diver\\logs\\dive 711.csv";
    EXPECT_EQ(documentLabel(file), QStringLiteral("dive 711.csv"));
    file.originalFilename = "";
    // With no file name the title is used, trimmed first: two spaces count as no title and give
    // the fixed word File, while " Gas log " loses its outer spaces.
    file.title = "  ";
    EXPECT_EQ(documentLabel(file), QStringLiteral("File"));
    file.title = " Gas log ";
    EXPECT_EQ(documentLabel(file), QStringLiteral("Gas log"));

    EXPECT_EQ(domainOf("https://reef.example.com/a?b=1"), QStringLiteral("reef.example.com"));
    // A mailto address parses as a URL but has no host part, so it gives no domain, just like text
    // that is no URL.
    EXPECT_EQ(domainOf("mailto:club@example.com"), std::nullopt);
    EXPECT_EQ(domainOf("not a url at all"), std::nullopt);
}

// Holds one tab together with the store, notifier and fakes it works on. The notifier is already
// loaded with dive-a when a test body starts, so rows must use that dive id to show up in the tab.
class DiveMediaTabTest : public testing::Test {
protected:
    void SetUp() override { notifier.load("dive-a"); }
    // The tab is given the notifier, a member that is destroyed before the host. Deleting the tab
    // here, while all members still live, keeps it from outliving what it uses. A test that has
    // deleted its own tab must set the pointer to null, which makes this delete do nothing.
    void TearDown() override
    {
        delete tab;
        QCoreApplication::processEvents();
    }

    // Call this after the rows are in place, and at most once per test, since tab keeps just the
    // last widget. The default width of 520 falls in the 2-column range.
    DiveMediaTab& open(int width = 520, bool withLoader = true, FaviconLoader* favicons = nullptr)
    {
        // Reads the member when the picker runs, not when the tab is built, so a test may set
        // picked before or after open. Left unset, it yields nullopt, an answer without files.
        DiveMediaTab::PickFiles pick = [this](QWidget*) -> QCoro::Task<std::optional<std::vector<PickedAttachmentFile>>> {
            co_return picked;
        };
        // Records the id instead of opening anything. Tests read opened to tell whether a click
        // got through, and how often.
        DiveMediaTab::OpenAttachment openAction = [this](model::DiveAttachment a) -> QCoro::Task<void> {
            opened.push_back(model::attachmentBase(a).id);
            co_return;
        };
        // Without withLoader this stays an empty function, which is how the tab learns that it has
        // no way to fetch pictures.
        AttachmentFileLoader loader;
        if (withLoader)
            loader = [this](std::string key) { return downloader.fetch(std::move(key)); };
        tab = host.hold(new DiveMediaTab(notifier, pick, openAction, loader, favicons));
        host.showAt(QSize(width, 760));
        // Lets pending layout and show events run, so that tile positions and visibility are
        // settled before a test clicks or measures.
        QCoreApplication::processEvents();
        return *tab;
    }

    // Searches below the tab by object name and type, and returns null when nothing matches. The
    // names are therefore part of what these tests fix: renaming a widget in the tab breaks them.
    template <typename W = QWidget>
    W* find(const QString& name)
    {
        return tab->findChild<W*>(name);
    }

    // Writes a real file, so the path can be read when the upload runs. The name is part of the
    // content, which makes files picked in the same test differ in their bytes.
    PickedAttachmentFile pickedFile(const std::string& name)
    {
        const auto path = dir.file(name);
        test::writeBytes(path, "%PDF-1.4 " + name);
        return {path, QString::fromStdString(name), QStringLiteral("application/pdf"), 12};
    }

    // The order of these members matters. The uploader and the notifier are built from store.dao,
    // and the notifier also takes the uploader's address, so store must come before both and is
    // destroyed after them.
    test::ThemedHost host{"wreck", 0};
    test::TempDir dir;
    test::AttachmentStore store;
    test::FakeUploader uploader{store.dao};
    test::FakeDownloader downloader;
    DiveAttachmentsNotifier notifier{store.dao, &uploader};
    DiveMediaTab* tab = nullptr;
    std::optional<std::vector<PickedAttachmentFile>> picked;
    std::vector<std::string> opened;
};

TEST_F(DiveMediaTabTest, EmptyListShowsHeaderAndButtonsOnly)
{
    open();
    EXPECT_EQ(find<QLabel>(QStringLiteral("media-title"))->text(), QStringLiteral("MEDIA"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("media-count"))->text(), QStringLiteral("· 0 items"));
    EXPECT_FALSE(tab->grid()->isVisible());
    EXPECT_TRUE(find(QStringLiteral("media-add-file"))->isVisible());
    EXPECT_TRUE(find(QStringLiteral("media-add-link"))->isVisible());
    EXPECT_FALSE(find(QStringLiteral("media-error"))->isVisible());
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_empty"));
}

// A pending row has nothing uploaded to fetch yet: the tile shows its uploading mark, asks for no
// picture, leaves Open out of the menu and ignores a click.
TEST_F(DiveMediaTabTest, PendingImageStartsNoLoadAndCannotOpen)
{
    store.dao.insertFile(fileRow("p1", "dive-a", "image/jpeg", model::UploadState::pending, 0, "reef.jpg"));
    notifier.reload();
    open();
    MediaTile* tile = tab->tileFor("p1");
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("media-count"))->text(), QStringLiteral("· 1 item"));
    EXPECT_EQ(tile->picturesRequested(), 0);
    EXPECT_TRUE(downloader.fetched.empty());
    EXPECT_EQ(tile->pictureState(), MediaTile::PictureState::placeholder);
    EXPECT_THAT(tile->menuEntries(), ElementsAre(QStringLiteral("Edit"), QStringLiteral("Delete")));
    EXPECT_TRUE(tile->findChild<QWidget*>(QStringLiteral("media-tile-uploading"))->isVisible());
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    EXPECT_TRUE(opened.empty());
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_pending_image"));
}

TEST_F(DiveMediaTabTest, UploadedImageLoadsItsPictureAndOpensOnTap)
{
    test::writeJpeg(dir.file("reef.jpg"), 1600, 1200);
    // The fake downloader looks files up by object key. The row made for id u1 carries the key
    // objects/u1, as the fetched list below confirms.
    downloader.files["objects/u1"] = dir.file("reef.jpg");
    store.dao.insertFile(fileRow("u1", "dive-a", "IMAGE/JPEG", model::UploadState::uploaded, 0, "reef.jpg"));
    notifier.reload();
    open();
    MediaTile* tile = tab->tileFor("u1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->pictureState() == MediaTile::PictureState::loaded; }, 5000));
    // The source is 1600 pixels wide, so the tile keeps a reduced picture and not the full image.
    EXPECT_EQ(tile->picture().width(), 360);
    EXPECT_THAT(downloader.fetched, ElementsAre("objects/u1"));
    EXPECT_EQ(tile->menuEntries().first(), QStringLiteral("Open"));
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    EXPECT_THAT(opened, ElementsAre("u1"));

    // A notifier change that keeps the key starts no second load.
    notifier.reload();
    EXPECT_EQ(tile->picturesRequested(), 1);
}

TEST_F(DiveMediaTabTest, WithoutALoaderImagesKeepThePlaceholder)
{
    store.dao.insertFile(fileRow("u1", "dive-a", "image/png", model::UploadState::uploaded, 0, "reef.png"));
    notifier.reload();
    open(520, false);
    EXPECT_EQ(tab->tileFor("u1")->picturesRequested(), 0);
    EXPECT_EQ(tab->tileFor("u1")->pictureState(), MediaTile::PictureState::placeholder);
}

TEST_F(DiveMediaTabTest, ALatePictureForAnOldKeyDoesNotReplaceTheNewOne)
{
    test::writeJpeg(dir.file("old.jpg"), 400, 300, QColor(Qt::red));
    test::writeJpeg(dir.file("new.jpg"), 400, 300, QColor(Qt::green));
    downloader.files["objects/u1"] = dir.file("old.jpg");
    downloader.files["objects/u1-v2"] = dir.file("new.jpg");
    // Holds back only the first key. The red picture is still under way when the key changes, and
    // the green one, which has no delay, overtakes it.
    downloader.delays["objects/u1"] = std::chrono::milliseconds(250);
    store.dao.insertFile(fileRow("u1", "dive-a", "image/jpeg", model::UploadState::uploaded, 0, "reef.jpg"));
    notifier.reload();
    open();
    MediaTile* tile = tab->tileFor("u1");
    // The object is replaced while the first picture is still on its way.
    store.dao.markUploaded("u1", "ffff", "objects/u1-v2");
    notifier.reload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->pictureState() == MediaTile::PictureState::loaded; }, 3000));
    QTest::qWait(400); // the slow, stale picture has arrived by now
    // Samples the middle of the second pixel row. Red or green tells which file won, and the
    // limits are loose because JPEG does not keep colours exactly.
    const QColor top = tile->picture().pixelColor(tile->picture().width() / 2, 2);
    EXPECT_GT(top.green(), 150) << top.name().toStdString();
    EXPECT_LT(top.red(), 100);
    // One request per key: the first for objects/u1 and the second for objects/u1-v2.
    EXPECT_EQ(tile->picturesRequested(), 2);

    // A tile that goes while its picture loads is simply gone.
    downloader.delays["objects/u2"] = std::chrono::milliseconds(150);
    downloader.files["objects/u2"] = dir.file("old.jpg");
    store.dao.insertFile(fileRow("u2", "dive-a", "image/jpeg", model::UploadState::uploaded, 1, "b.jpg"));
    notifier.reload();
    notifier.softDelete("u2");
    EXPECT_TRUE(QTest::qWaitFor([&] { return tab->tileFor("u2") == nullptr; }, 5000));
    QTest::qWait(300); // its slow picture has arrived by now, and brought no tile back
    EXPECT_EQ(tab->tileFor("u2"), nullptr);
}

TEST_F(DiveMediaTabTest, FailedUploadShowsBadgeRetryAndBannerThenRecovers)
{
    // Message and cause are set apart here and come back joined in the banner text: PUT failed,
    // then HTTP 500 in brackets.
    uploader.failWith = {{"PUT failed", "HTTP 500"}};
    picked = std::vector<PickedAttachmentFile>{pickedFile("survey.pdf")};
    open();
    test::runTask(tab->addFiles());
    // The notifier makes up the id when the file is added, so the test has to read it back before
    // it can find the tile.
    const std::string id = model::attachmentBase(notifier.attachments().at(0)).id;
    MediaTile* tile = tab->tileFor(id);
    ASSERT_NE(tile, nullptr);
    auto* retry = tile->findChild<QPushButton*>(QStringLiteral("media-tile-retry"));
    EXPECT_TRUE(retry->isVisible());
    EXPECT_THAT(tile->menuEntries(), ElementsAre(QStringLiteral("Edit"), QStringLiteral("Delete")));
    EXPECT_TRUE(find(QStringLiteral("media-error"))->isVisible());
    EXPECT_EQ(find<QLabel>(QStringLiteral("media-error-text"))->text(),
              QStringLiteral("UploadFailedException: PUT failed (cause: HTTP 500)"));
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_upload_failed"));

    // The next upload succeeds once this is cleared. It must happen before the click, because
    // retry starts a new upload at once.
    uploader.failWith.reset();
    retry->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tile->findChild<QPushButton*>(QStringLiteral("media-tile-retry"))->isVisible(); }, 2000));
    EXPECT_FALSE(find(QStringLiteral("media-error"))->isVisible());
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    EXPECT_THAT(opened, ElementsAre(id));
}

TEST_F(DiveMediaTabTest, ThreeFilesUploadOneAfterAnother)
{
    // Each upload lasts long enough that two started together would overlap and push maxActive to
    // 2.
    uploader.delay = std::chrono::milliseconds(30);
    picked = std::vector<PickedAttachmentFile>{pickedFile("a.pdf"), pickedFile("b.pdf"), pickedFile("c.pdf")};
    open();
    find<QPushButton>(QStringLiteral("media-add-file"))->click();
    // A click gives no task to wait for, so the test polls. Three calls alone would not do, as the
    // third could still be running; active must be back at 0 too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploader.calls.size() == 3 && uploader.active == 0; }, 3000));
    EXPECT_EQ(uploader.maxActive, 1);
    std::vector<std::string> names;
    for (const auto& call : uploader.calls)
        names.push_back(call.file.filename().string());
    EXPECT_THAT(names, ElementsAre("a.pdf", "b.pdf", "c.pdf"));
    QCoreApplication::processEvents();
    EXPECT_EQ(find<QLabel>(QStringLiteral("media-count"))->text(), QStringLiteral("· 3 items"));
}

TEST_F(DiveMediaTabTest, AFileThatCannotBeStoredEndsTheBatchAndIsNamed)
{
    // Every new attachment gets the same id: the second insert fails.
    DiveAttachmentsNotifier clashing(store.dao, &uploader, [] { return std::string("same-id"); });
    clashing.load("dive-a");
    picked = std::vector<PickedAttachmentFile>{pickedFile("a.pdf"), pickedFile("b.pdf"), pickedFile("c.pdf")};
    DiveMediaTab::PickFiles pick = [this](QWidget*) -> QCoro::Task<std::optional<std::vector<PickedAttachmentFile>>> {
        co_return picked;
    };
    tab = host.hold(new DiveMediaTab(clashing, pick, {}, {}, nullptr));
    host.showAt(QSize(520, 700));
    test::runTask(tab->addFiles());
    // a.pdf is stored and uploaded, b.pdf fails on the repeated id before its upload starts, and
    // c.pdf is never tried. That leaves one call and one attachment.
    EXPECT_EQ(uploader.calls.size(), 1u);
    EXPECT_EQ(clashing.attachments().size(), 1u);
    MessageBar* bar = MessageBar::current(tab);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->text().startsWith(QStringLiteral("Could not add b.pdf: "))) << bar->text().toStdString();
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_add_failed"));
    // The notifier clashing is local to this test and ends before TearDown runs, so the tab built
    // on it has to go first.
    delete tab;
    tab = nullptr;
}

TEST_F(DiveMediaTabTest, DeleteThenUndoBringsTheAttachmentBackInPlace)
{
    for (int i = 0; i < 3; ++i)
        notifier.addLink("https://reef" + std::to_string(i) + ".example.com", "Site " + std::to_string(i),
                         std::nullopt);
    open();
    const auto before = mediaIdsOf(notifier.attachments());
    MediaTile* middle = tab->tileFor(before[1]);
    middle->runMenuEntry(QStringLiteral("Delete"));
    QCoreApplication::processEvents();
    // The message bar offers undo after the fact: the attachment leaves the list at once, without
    // waiting for the bar to run out.
    EXPECT_THAT(mediaIdsOf(notifier.attachments()), ElementsAre(before[0], before[2]));
    MessageBar* bar = MessageBar::current(tab);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("Attachment deleted"));
    EXPECT_EQ(bar->timeoutMs(), DiveMediaTab::kUndoBarMs);
    EXPECT_NE(bar->findChild<QAbstractButton*>(QStringLiteral("message-bar-close")), nullptr);
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_deleted_undo"));
    bar->findChild<QPushButton*>(QStringLiteral("message-bar-action"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(mediaIdsOf(notifier.attachments()), before);
    // Being back in the list is not enough; the grid must show it in the middle again. Index 0 is
    // the link alternative of the attachment variant, as all three were added as links.
    EXPECT_EQ(tab->grid()->tiles().at(1)->attachment().index(), 0u);
    EXPECT_EQ(model::attachmentBase(tab->grid()->tiles().at(1)->attachment()).id, before[1]);
}

TEST_F(DiveMediaTabTest, TileMenuOpensOnHoldAndRightClick)
{
    notifier.addLink("https://reef.example.com", std::nullopt, std::nullopt);
    open();
    MediaTile* tile = tab->grid()->tiles().at(0);
    // With no title the domain moves up to the main label, and the second stays empty so the
    // domain is not shown twice.
    EXPECT_EQ(tile->mainLabel(), QStringLiteral("reef.example.com"));
    EXPECT_EQ(tile->secondLabel(), QString());
    QTest::mousePress(tile, Qt::LeftButton, {}, tile->rect().center());
    QMenu* menu = nullptr;
    // The button stays down while the hold timer runs. Waiting up to four times kLongPressMs
    // leaves room for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (menu = tile->findChild<QMenu*>(QStringLiteral("media-tile-menu"))) && menu->isVisible(); },
        MediaTile::kLongPressMs * 4));
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << action->text();
    EXPECT_THAT(entries, ElementsAre(QStringLiteral("Open"), QStringLiteral("Edit"), QStringLiteral("Delete")));
    QTest::mouseRelease(tile, Qt::LeftButton, {}, tile->rect().center());
    EXPECT_TRUE(opened.empty()); // a hold is not a tap
    menu->close();
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(DiveMediaTabTest, GridColumnsAtTheTabWidth)
{
    for (int i = 0; i < 7; ++i)
        notifier.addLink("https://site" + std::to_string(i) + ".example", std::nullopt, std::nullopt);
    open(1240);
    // At 6 columns, seven links fill one row and start another: tiles 0 to 5 share a y position
    // and tile 6 lies below them.
    EXPECT_EQ(tab->grid()->columns(), 6);
    const auto& tiles = tab->grid()->tiles();
    EXPECT_EQ(tiles[0]->width(), tiles[0]->height());
    EXPECT_EQ(tiles[5]->y(), tiles[0]->y());
    EXPECT_GT(tiles[6]->y(), tiles[0]->y());
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_wide_links"));
}

class FaviconTest : public DiveMediaTabTest {
protected:
    // The link is added before the tab opens, so its tile is there from the start and is the only
    // one in the grid. The URL has a path, which must not show up in the domain label or the
    // favicon request.
    MediaTile* linkTile(FaviconLoader& loader)
    {
        notifier.addLink("https://reef.example.com/wreck", "Wreck report", std::nullopt);
        open(520, true, &loader);
        return tab->grid()->tiles().at(0);
    }
    test::LoopbackHttpServer server;
    // The address is plain http, which FaviconLoader accepts for the loopback host but refuses for
    // other hosts, as a later test shows.
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())); }
};

TEST_F(FaviconTest, PngFromTheServiceReplacesTheLinkIcon)
{
    server.setResponder([](const test::RecordedHttpRequest&) {
        return std::optional<test::HttpAnswer>(test::HttpAnswer{200, "image/png", pngBytes(QColor(0xFF, 0x6F, 0x00))});
    });
    FaviconLoader loader(base());
    MediaTile* tile = linkTile(loader);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->hasFavicon(); }, 3000));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path, QByteArray("/s2/favicons?domain=reef.example.com&sz=64"));
    EXPECT_EQ(tile->mainLabel(), QStringLiteral("Wreck report"));
    EXPECT_EQ(tile->secondLabel(), QStringLiteral("reef.example.com"));
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_favicon"));
}

TEST_F(FaviconTest, NotFoundAndHangingServicesLeaveTheLinkIcon)
{
    server.setResponder([](const test::RecordedHttpRequest&) {
        return std::optional<test::HttpAnswer>(test::HttpAnswer{404, "text/plain", "nope"});
    });
    FaviconLoader notFound(base());
    EXPECT_EQ(test::runTask(notFound.fetch(QStringLiteral("reef.example.com"))), std::nullopt);

    test::LoopbackHttpServer hanging;
    // Returning no answer leaves the request open, so only the loader's own limit of 300
    // milliseconds can end the fetch.
    hanging.setResponder([](const test::RecordedHttpRequest&) { return std::optional<test::HttpAnswer>(); });
    FaviconLoader slow(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(hanging.port())), 300);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(test::runTask(slow.fetch(QStringLiteral("reef.example.com"))), std::nullopt);
    EXPECT_LT(clock.elapsed(), 10000); // far below the network default, with room for a loaded machine
    // Shows that the request did reach the server, so the fetch ended for want of an answer and
    // not for want of a connection.
    EXPECT_EQ(hanging.requests().size(), 1);

    MediaTile* tile = linkTile(notFound);
    QTest::qWait(100);
    EXPECT_FALSE(tile->hasFavicon());
}

TEST_F(FaviconTest, HostIsEncodedAndNoBaseMeansNoRequest)
{
    FaviconLoader loader(base());
    const auto url = loader.requestUrl(QStringLiteral("evil.example&sz=9999#x"));
    ASSERT_TRUE(url);
    // The characters &, = and # become %26, %3D and %23. They stay inside the domain value, so a
    // strange host cannot add a second sz or cut off the real one.
    EXPECT_EQ(url->query(QUrl::FullyEncoded), QStringLiteral("domain=evil.example%26sz%3D9999%23x&sz=64"));

    FaviconLoader none(std::nullopt);
    FaviconLoader plainHttp(QUrl(QStringLiteral("http://favicons.example.com")));
    EXPECT_FALSE(none.isEnabled());
    EXPECT_FALSE(plainHttp.isEnabled()); // only https leaves the machine
    EXPECT_EQ(test::runTask(none.fetch(QStringLiteral("reef.example.com"))), std::nullopt);
    MediaTile* tile = linkTile(none);
    QTest::qWait(50);
    EXPECT_FALSE(tile->hasFavicon());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(FaviconTest, OversizedReplyIsRefused)
{
    server.setResponder([](const test::RecordedHttpRequest&) {
        // The body is ten bytes over the limit, and the fetch gives no icon although the status is
        // 200 and the type is an image.
        return std::optional<test::HttpAnswer>(
            test::HttpAnswer{200, "image/png", QByteArray(FaviconLoader::kMaxReplyBytes + 10, 'x')});
    });
    FaviconLoader loader(base());
    EXPECT_EQ(test::runTask(loader.fetch(QStringLiteral("big.example.com"))), std::nullopt);
}

// The Media tab of an imported dive holding a JPEG, a PDF, a CSV, a link
// and a failed upload, as the diver sees it.
TEST(DiveMediaTabScreens, ImportedDiveWithEveryKindOfAttachment)
{
    test::ImportedDivesFixture log;
    db::DiveAttachmentsDao dao(log.syncDatabase(), log.session());
    const std::string diveId = test::ImportedDivesFixture::diveIdOf(713);
    test::TempDir dir;
    test::writeJpeg(dir.file("reef.jpg"), 1200, 900);
    test::FakeDownloader downloader;
    downloader.files["objects/jpeg"] = dir.file("reef.jpg");
    // The fifth argument is the position in the list, so the five attachments run from 0 to 4 in
    // the order they are inserted here.
    dao.insertFile(fileRow("jpeg", diveId, "image/jpeg", model::UploadState::uploaded, 0, "reef.jpg"));
    dao.insertFile(fileRow("pdf", diveId, "application/pdf", model::UploadState::uploaded, 1, "wreck-survey.pdf"));
    dao.insertFile(fileRow("csv", diveId, "text/csv", model::UploadState::uploaded, 2, "dive-713-gas.csv"));
    dao.insertLink(model::newDiveLink("link", diveId, "https://reef.example.com/wreck-report", "Wreck report",
                                      std::nullopt, 3, test::epochMs(1709802300000)));
    model::FileAttachment failed =
        fileRow("failed", diveId, "image/jpeg", model::UploadState::failed, 4, "IMG_0042.jpg");
    failed.uploadAttempts = 1;
    dao.insertFile(failed);
    test::FakeUploader uploader(dao);
    DiveAttachmentsNotifier notifier(dao, &uploader);
    notifier.load(diveId);

    // Declared after the notifier, dao and downloader, so it is destroyed before them. The tab
    // inside still has its data while it goes away.
    test::ThemedHost host("wreck", 0);
    auto* scroll = host.hold(new QScrollArea);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    // The picker is left empty because nothing here presses the add button. The loader captures
    // downloader by reference, which works as it is declared earlier and outlives the host.
    auto* tab = new DiveMediaTab(
        notifier, {}, [](model::DiveAttachment) -> QCoro::Task<void> { co_return; },
        [&](std::string key) { return downloader.fetch(std::move(key)); }, nullptr);
    scroll->setWidget(tab);
    tab->setAutoFillBackground(false); // the scroll area turned it on; the page shows through
    host.showAt(QSize(560, 820));
    // Waits for the picture so that the screenshots show the reef and not the placeholder.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return tab->tileFor("jpeg")->pictureState() == MediaTile::PictureState::loaded; }, 5000));
    EXPECT_EQ(tab->grid()->tiles().size(), 5u);
    EXPECT_TRUE(tab->tileFor("failed")->findChild<QPushButton*>(QStringLiteral("media-tile-retry"))->isVisible());
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_imported_dive"));
    // Switches the theme under the living tab, so the second picture shows the same widgets
    // restyled and not a newly built tab.
    host.setTheme("catppuccin");
    QCoreApplication::processEvents();
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_imported_dive_catppuccin"));
    host.resize(980, 620);
    QCoreApplication::processEvents();
    // A width of 980 lies between 901 and 1200, which gives 4 columns, so the grid follows a
    // resize after it was first shown.
    EXPECT_EQ(tab->grid()->columns(), 4);
    test::saveScreenshot(host, QStringLiteral("attachments_media_tab_imported_dive_wide"));
}

} // namespace
} // namespace kb::ui
