/*
 * Checks how a dive's attachment is opened: by a viewer screen pushed on the navigation stack, by
 * the system through a launcher, or not at all, with the reason in the message bar. The first
 * tests cover the plain rules for types, titles, links and refused files. The fixture then runs
 * whole openings with a fake downloader, which maps object keys to local files, and a launcher
 * that only records. Opening is a coroutine, and for a viewer it finishes only when the viewer
 * closes, so those tests start it and wait for the stack to change.
 */
#include "ui/dive_detail/attachment_opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "attachment_test_support.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/shell/message_bar.h"
#include "ui/shell/nav_stack.h"
#include "ui/themed_host.h"
#include "ui/viewers/image_viewer_screen.h"
#include "ui/viewers/pdf_viewer_screen.h"

namespace kb::ui {
namespace {

using test::fileRow;
using testing::ElementsAre;

// Keeps the addresses in the order they were handed over and starts nothing, so a test can also
// see that nothing left the application.
class RecordingLauncher : public UrlLauncher {
public:
    void launch(const QUrl& url) override { launched.push_back(url); }
    std::vector<QUrl> launched;
};

TEST(AttachmentOpenerRules, ViewerByLowerCasedType)
{
    EXPECT_EQ(viewerFor("IMAGE/JPEG"), AttachmentViewer::image);
    EXPECT_EQ(viewerFor("image/heic"), AttachmentViewer::image);
    EXPECT_EQ(viewerFor("Application/PDF"), AttachmentViewer::pdf);
    EXPECT_EQ(viewerFor("text/csv"), AttachmentViewer::external);
    // The type must match as a whole: one that merely begins with "application/pdf" goes to the
    // system.
    EXPECT_EQ(viewerFor("application/pdf+zip"), AttachmentViewer::external);
}

TEST(AttachmentOpenerRules, TitleOfTheViewer)
{
    model::FileAttachment file;
    file.mimeType = "application/pdf";
    // A title of blanks counts as none. With no file name either, the title falls back to a word
    // for the type.
    file.title = "   ";
    EXPECT_EQ(viewerTitle(file), QStringLiteral("PDF"));
    file.mimeType = "image/png";
    EXPECT_EQ(viewerTitle(file), QStringLiteral("Image"));
    file.originalFilename = "reef.png";
    EXPECT_EQ(viewerTitle(file), QStringLiteral("reef.png"));
    file.title = " Bow ";
    // The title comes before the file name once it holds more than blanks, and it is trimmed.
    EXPECT_EQ(viewerTitle(file), QStringLiteral("Bow"));
}

TEST(AttachmentOpenerRules, OnlyWebAndMailLinksLeave)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://reef.example.com/report", true},
        {"HTTP://reef.example.com", true},
        {"mailto:club@example.com", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"smb://server/share/run.exe", false},
        {"ms-settings:privacy", false},
        {"shell:startup", false},
        {"ftp://files.example.com/log.csv", false},
        {"https://", false},
        {"mailto:", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(isOpenableLink(QUrl(QString::fromUtf8(url), QUrl::StrictMode)), allowed) << url;
}

TEST(AttachmentOpenerRules, ProgramsAndScriptsAreNeverHandedOver)
{
    test::TempDir dir;
    const auto plain = [&](const std::string& name, const std::string& bytes) {
        test::writeBytes(dir.file(name), bytes);
        return dir.file(name);
    };
    model::FileAttachment csv;
    csv.mimeType = "text/csv";
    csv.originalFilename = "gas.csv";
    // No value means the file may be handed over; otherwise the result is the text shown to the
    // user.
    EXPECT_EQ(refusalForExternalOpen(plain("gas.csv", "o2,he\n32,0\n"), csv), std::nullopt);

    struct Case {
        const char* original;
        const char* local;
        std::string bytes;
    };
    // Each row carries one ground for refusal. The first fifteen differ in the original name, with
    // a harmless local name and content; then comes a local name ending in .sh; the last four have
    // harmless names and are refused for their first bytes. The ELF literal is split in two
    // because the E would otherwise be read as part of the hex escape.
    const Case refused[] = {
        {"setup.exe", "cache-1", "plain"},
        {"report.pdf.EXE", "cache-2", "plain"},
        {"run.bat", "cache-3", "plain"},
        {"x.cmd", "cache-4", "plain"},
        {"x.ps1", "cache-5", "plain"},
        {"x.vbs", "cache-6", "plain"},
        {"x.js", "cache-7", "plain"},
        {"x.msi", "cache-8", "plain"},
        {"x.scr", "cache-9", "plain"},
        {"x.lnk", "cache-10", "plain"},
        {"x.jar", "cache-11", "plain"},
        {"x.sh", "cache-12", "plain"},
        {"x.desktop", "cache-13", "plain"},
        {"trailing.exe. ", "cache-14", "plain"},
        {"C:\\Users\\x\\evil.cmd", "cache-15", "plain"},
        {"notes.txt", "notes.sh", "plain"}, // the local name counts too
        {"notes.txt", "cache-16", "MZ\x90\x00 program"},
        {"notes.txt", "cache-17", "\x7f" "ELF binary"},
        {"notes.txt", "cache-18", "#!/bin/sh\nrm -rf ~\n"},
        {"notes.txt", "cache-19", "[Desktop Entry]\nExec=sh\n"},
    };
    for (const Case& c : refused) {
        model::FileAttachment file;
        // The declared type is harmless for every row, so it must not outweigh the name or the
        // content.
        file.mimeType = "text/plain";
        file.originalFilename = c.original;
        EXPECT_EQ(refusalForExternalOpen(plain(c.local, c.bytes), file),
                  QStringLiteral("this file type is not opened automatically"))
            << c.original << " " << c.local;
    }

    // The exec bit alone.
    const auto marked = plain("data.txt", "just text");
    // Adds the bit to the permissions the file already has. Name, type and content are all plain
    // here, so the refusal can come only from this bit.
    std::filesystem::permissions(marked, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    model::FileAttachment text;
    text.mimeType = "text/plain";
    text.originalFilename = "data.txt";
    EXPECT_TRUE(refusalForExternalOpen(marked, text).has_value());
}

// Gives each test a window with a navigation stack, a store, a notifier loaded for "dive-a" and an
// opener wired to the fakes. Members are destroyed in reverse order, so the opener, declared last,
// goes before the notifier, downloader and launcher it was given. The notifier takes the store's
// dao and must stay below the store.
class AttachmentOpenerTest : public testing::Test {
protected:
    void SetUp() override
    {
        root = new QWidget;
        nav = host.hold(new NavStack(root));
        host.showAt(QSize(720, 560));
        notifier.load("dive-a");
        // Built here and not as a plain member, because root and nav do not exist until the lines
        // above have run.
        openerPtr = std::make_unique<AttachmentOpener>(root, nav, &notifier, &downloader, nullptr, launcher);
    }
    void TearDown() override
    {
        // Dialogs are top-level windows, and one test searches all of those by name, so a dialog
        // left open by a failed test must not reach the next.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w))
                w->close();
        }
        QCoreApplication::processEvents();
    }
    QString barText()
    {
        MessageBar* bar = MessageBar::current(root);
        // An empty string stands for no bar at all, which lets a test check for silence.
        return bar ? bar->text() : QString();
    }

    test::ThemedHost host{"wreck", 0};
    QWidget* root = nullptr;
    NavStack* nav = nullptr;
    test::TempDir dir;
    test::AttachmentStore store;
    DiveAttachmentsNotifier notifier{store.dao, nullptr};
    test::FakeDownloader downloader;
    RecordingLauncher launcher;
    std::unique_ptr<AttachmentOpener> openerPtr;
    AttachmentOpener& opener() { return *openerPtr; }
};

TEST_F(AttachmentOpenerTest, WithoutADownloaderFilesCannotOpen)
{
    AttachmentOpener bare(root, nav, &notifier, nullptr, nullptr, launcher);
    test::runTask(bare.openAttachment(fileRow("f", "dive-a", "image/jpeg", model::UploadState::uploaded, 0)));
    EXPECT_EQ(barText(), QStringLiteral("Could not open: attachmentDownloader not wired"));
    // A depth of 1 is the root alone: no viewer was pushed.
    EXPECT_EQ(nav->depth(), 1);
    test::saveScreenshot(host, QStringLiteral("attachments_opener_not_wired"));
    // Opening turns the missing downloader into a message, but loading a file directly throws, and
    // runTask passes the exception on to its caller.
    try {
        test::runTask(bare.loadAttachmentFile("objects/f"));
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "attachmentDownloader not wired");
    }
}

TEST_F(AttachmentOpenerTest, LinksOpenOnlyForWebAndMail)
{
    test::runTask(opener().openAttachment(
        model::newDiveLink("l1", "dive-a", " https://reef.example.com/a ", {}, {}, 0, test::epochMs(1))));
    ASSERT_EQ(launcher.launched.size(), 1u);
    // The blanks around the stored link are gone from the address that is launched.
    EXPECT_EQ(launcher.launched[0], QUrl(QStringLiteral("https://reef.example.com/a")));

    test::runTask(opener().openAttachment(
        model::newDiveLink("l2", "dive-a", "file:///home/diver/.ssh/id_rsa", {}, {}, 1, test::epochMs(1))));
    // Still the one launch from the first link; the refused one added nothing.
    EXPECT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(barText(), QStringLiteral("Could not open: unsupported link type"));
}

TEST_F(AttachmentOpenerTest, OtherFilesGoToTheSystemUnlessTheyRun)
{
    test::writeBytes(dir.file("gas.csv"), "o2,he\n32,0\n");
    test::writeBytes(dir.file("tool.bin"), "MZ\x90\x00");
    downloader.files["objects/csv"] = dir.file("gas.csv");
    downloader.files["objects/exe"] = dir.file("tool.bin");

    test::runTask(opener().openAttachment(fileRow("csv", "dive-a", "text/csv", model::UploadState::uploaded, 0, "gas.csv")));
    ASSERT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(launcher.launched[0], QUrl::fromLocalFile(QString::fromStdString(dir.file("gas.csv").string())));

    // The last extension decides, so "photo.jpg.exe" counts as a program even though the download
    // itself succeeds.
    test::runTask(opener().openAttachment(
        fileRow("exe", "dive-a", "application/octet-stream", model::UploadState::uploaded, 1, "photo.jpg.exe")));
    EXPECT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(barText(), QStringLiteral("Could not open: this file type is not opened automatically"));

    // No file is registered under "objects/gone", so the download fails and its error text ends up
    // in the bar.
    test::runTask(opener().openAttachment(fileRow("gone", "dive-a", "text/csv", model::UploadState::uploaded, 2)));
    EXPECT_EQ(barText(), QStringLiteral("Could not open: object not found: objects/gone"));
}

TEST_F(AttachmentOpenerTest, CapitalImageTypeOpensTheImageViewerUntilItCloses)
{
    test::writeJpeg(dir.file("reef.jpg"), 640, 480);
    downloader.files["objects/img"] = dir.file("reef.jpg");
    model::FileAttachment file = fileRow("img", "dive-a", "IMAGE/JPEG", model::UploadState::uploaded, 0, "reef.jpg");
    bool done = false;
    // The lambda is kept in a named variable because the suspended coroutine reads its captures
    // through it; a temporary would be gone before the coroutine resumes. It is started without
    // waiting, as it cannot finish while the viewer is open.
    auto run = [&]() -> QCoro::Task<void> {
        co_await opener().openAttachment(file);
        done = true;
    };
    (void)run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 2; }, 2000));
    auto* viewer = qobject_cast<ImageViewerScreen*>(nav->top());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->findChild<QLabel*>(QStringLiteral("viewer-title"))->text(), QStringLiteral("reef.jpg"));
    test::saveScreenshot(host, QStringLiteral("attachments_opener_image_viewer"));
    // Runs work already queued before looking at done, so an opening that ended too early would be
    // noticed.
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_FALSE(done);
    viewer->findChild<QToolButton*>(QStringLiteral("viewer-back"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
    EXPECT_EQ(nav->depth(), 1);
}

TEST_F(AttachmentOpenerTest, NamelessPdfOpensAsPdfAndDeleteClosesThenSoftDeletes)
{
    test::writePdf(dir.file("cache-pdf"), 2);
    downloader.files["objects/pdf"] = dir.file("cache-pdf");
    model::FileAttachment file = fileRow("pdf", "dive-a", "application/pdf", model::UploadState::uploaded, 0);
    file.title = "  ";
    // The row has to be in the store, and the notifier reloaded, for the viewer's delete to have
    // something to act on.
    store.dao.insertFile(file);
    notifier.reload();
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await opener().openAttachment(file);
        done = true;
    };
    (void)run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return nav->depth() == 2; }, 2000));
    auto* viewer = qobject_cast<PdfViewerScreen*>(nav->top());
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->findChild<QLabel*>(QStringLiteral("viewer-title"))->text(), QStringLiteral("PDF"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->isSettled(); }, 3000));
    QTest::qWait(300); // the view draws its pages on a worker
    test::saveScreenshot(host, QStringLiteral("attachments_opener_pdf_viewer"));

    viewer->findChild<QToolButton*>(QStringLiteral("viewer-delete"))->click();
    QDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The dialog is a window of its own and may appear later than the click, so it is
            // looked for by name among the top-level widgets until it is visible.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("viewer-delete-dialog") && w->isVisible())
                    dialog = qobject_cast<QDialog*>(w);
            return dialog != nullptr;
        },
        2000));
    dialog->findChild<QPushButton*>(QStringLiteral("viewer-delete-confirm"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_TRUE(notifier.attachments().empty());
    // The row stays in the store with deletedAt set; only the notifier's list no longer shows it.
    ASSERT_TRUE(store.dao.get("pdf"));
    EXPECT_TRUE(model::attachmentBase(*store.dao.get("pdf")).deletedAt.has_value());
}

TEST_F(AttachmentOpenerTest, AScreenGoneDuringTheDownloadStopsSilently)
{
    // The delay keeps the download under way while the screen is deleted below.
    downloader.delay = std::chrono::milliseconds(80);
    test::writeJpeg(dir.file("reef.jpg"), 64, 64);
    downloader.files["objects/img"] = dir.file("reef.jpg");
    // A child of root that can be deleted by itself, leaving the stack and the message bar's root
    // alive for the checks at the end.
    auto* screen = new QWidget(root);
    AttachmentOpener local(screen, nav, &notifier, &downloader, nullptr, launcher);
    bool done = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await local.openAttachment(fileRow("img", "dive-a", "image/jpeg", model::UploadState::uploaded, 0));
        done = true;
    };
    (void)run();
    delete screen;
    // The coroutine must still run to its end after the screen has gone, only without pushing a
    // viewer or showing a message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000));
    EXPECT_EQ(nav->depth(), 1);
    EXPECT_EQ(barText(), QString());
}

} // namespace
} // namespace kb::ui
