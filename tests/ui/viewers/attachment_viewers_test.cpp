/*
 * Tests the image and PDF viewers and the texts of their info sheets. The text tests call the
 * formatting functions directly. The viewer tests put a viewer in a themed host window, click its
 * buttons by object name, and wait for the sheet, dialog or message that follows, since these
 * appear while the event loop turns. Sharing goes to a recorder or to a save service with a
 * scripted answer, so no real file dialog opens. HeldWorkerPool lets one test decide when
 * background work may start.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDialog>
#include <QLabel>
#include <QPdfDocument>
#include <QPdfView>
#include <QTimer>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <cstdlib>
#include <ctime>
#include <future>
#include <latch>

#include "platform/repair/share_service.h"
#include "ui/settings/save_dialog_share_service.h"
#include "ui/shell/message_bar.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "ui/dive_detail/attachment_test_support.h"
#include "ui/themed_host.h"
#include "ui/viewers/image_viewer_screen.h"
#include "ui/viewers/pdf_viewer_screen.h"

namespace kb::ui {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::Pair;

// Turns the event loop for up to three seconds until a visible top-level widget has this name, and
// gives null if none appears, so callers assert on the result. Hidden ones are passed over, which
// keeps a dialog closed a moment ago from being taken for its successor.
QWidget* waitTopLevel(const QString& name)
{
    QWidget* found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == name && w->isVisible())
                    found = w;
            }
            return found != nullptr;
        },
        3000);
    return found;
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray fileBytes(const fs::path& path)
{
    QFile file(QString::fromStdString(path.string()));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ViewerTexts, HumanSize)
{
    // The unit is picked before rounding: 1048575 is one byte short of 1 MB, so it stays in KB and
    // rounds to "1024 KB". 1536 / 1024 gives "1.5 KB", while whole values carry no decimal. The
    // last case shows that the units stop at TB.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "1.5 KB"},
        {1'048'575, "1024 KB"},
        {1'048'576, "1 MB"},
        {26'214'400, "25 MB"},
        {1024LL * 1024 * 1024 * 1024 * 1024, "1024 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(humanSize(bytes), QString::fromUtf8(text)) << bytes;
}

// Sets TZ for one test and puts the old value back.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone)
    {
        // The old value is copied into a string, because the pointer from getenv may no longer
        // hold once setenv has run.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        // The C library reads TZ again here; without this call it could go on using the old zone.
        tzset();
    }
    ~TimeZoneScope()
    {
        // A variable that was not set before is removed again, since an empty TZ is not the same
        // as none.
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ was not set at all.
    std::optional<std::string> m_old;
};

TEST(ViewerTexts, TimestampInLocalTime)
{
    // 2024-03-07 09:05 UTC.
    const model::EpochMillis time = test::epochMs(1709802300000);
    {
        // Each scope ends before the next one begins, so the second does not save the first one's
        // zone as the old value.
        TimeZoneScope utc("UTC");
        EXPECT_EQ(formatTimestamp(time), QStringLiteral("2024-03-07 09:05"));
    }
    {
        TimeZoneScope kathmandu("Asia/Kathmandu"); // UTC+05:45
        // 09:05 plus 5:45 is 14:50; the odd offset would also show an error in the minutes.
        EXPECT_EQ(formatTimestamp(time), QStringLiteral("2024-03-07 14:50"));
    }
}

TEST(ViewerTexts, InfoRowsLeaveOutWhatIsUnknown)
{
    // The "Added" row is in local time, so the zone has to be fixed for the expected text to hold
    // anywhere.
    TimeZoneScope utc("UTC");
    model::FileAttachment file = test::fileRow("a", "d", "image/jpeg", model::UploadState::uploaded, 0);
    file.sizeBytes.reset();
    // A description of blanks only counts as none, so it gets no row.
    file.description = "   ";
    // ElementsAre checks order and number too: there is no row for size or description, while a
    // missing filename keeps its row and shows a dash.
    EXPECT_THAT(attachmentInfoRows(file),
                ElementsAre(Pair(QStringLiteral("Filename"), QStringLiteral("—")),
                            Pair(QStringLiteral("Type"), QStringLiteral("image/jpeg")),
                            Pair(QStringLiteral("Stored"), QStringLiteral("Uploaded")),
                            Pair(QStringLiteral("Added"), QStringLiteral("2024-03-07 09:05"))));
    file.sizeBytes = 1536;
    file.originalFilename = "reef.jpg";
    file.description = " Bow section ";
    // The wildcards stand for the type, stored and added rows, which did not change. Size now
    // comes third, and the description is last and trimmed.
    EXPECT_THAT(attachmentInfoRows(file),
                ElementsAre(Pair(QStringLiteral("Filename"), QStringLiteral("reef.jpg")), testing::_,
                            Pair(QStringLiteral("Size"), QStringLiteral("1.5 KB")), testing::_, testing::_,
                            Pair(QStringLiteral("Description"), QStringLiteral("Bow section"))));
}

// Where the file is follows its upload and the application's own copy: a
// file not uploaded is never called uploaded.
TEST(ViewerTexts, TheStoredRowSaysWhereTheFileIs)
{
    // An uploaded file reads "Uploaded" whether or not a copy is kept. For the other states the
    // kept flag decides, and a failed upload with a copy reads like a pending one.
    const struct {
        model::UploadState state;
        bool kept;
        const char* place;
    } cases[] = {
        {model::UploadState::uploaded, false, "Uploaded"},
        {model::UploadState::uploaded, true, "Uploaded"},
        {model::UploadState::pending, true, "Kept on this computer"},
        {model::UploadState::failed, true, "Kept on this computer"},
        {model::UploadState::pending, false, "Not uploaded yet"},
    };
    for (const auto& c : cases) {
        const model::FileAttachment file = test::fileRow("a", "d", "image/jpeg", c.state, 0);
        SCOPED_TRACE(c.place);
        EXPECT_EQ(attachmentPlaceText(file, c.kept), QString::fromUtf8(c.place));
        // The same text has to reach the info rows, so the two functions cannot drift apart.
        EXPECT_THAT(attachmentInfoRows(file, c.kept), testing::Contains(Pair(QStringLiteral("Stored"),
                                                                             QString::fromUtf8(c.place))));
    }
}

// A share service that notes file and subject and finishes at once with answer, without showing
// anything. The parameters are taken by value, so the coroutine owns them.
class RecordingShare : public repair::ShareService {
public:
    QCoro::Task<std::optional<QString>> shareFile(std::filesystem::path file, QString subject, QString) override
    {
        shared.push_back(file);
        subjects.push_back(subject);
        co_return answer;
    }
    std::vector<std::filesystem::path> shared;
    std::vector<QString> subjects;
    // Unset unless a test fills it; the tests below leave it so.
    std::optional<QString> answer;
};

// Holds what the viewer tests share: a host window, a folder for the files, the share recorder and
// a counter that the delete callbacks raise.
class ViewerTest : public testing::Test {
protected:
    // Dialogs are top-level windows of the whole application. One left open, say after a failed
    // check, could be found by waitTopLevel in a later test, so they are closed and their events
    // run.
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w))
                w->close();
        }
        QCoreApplication::processEvents();
    }
    // The size is 2411724 / 1048576, just under 2.3, which the info sheet shows as "2.3 MB".
    model::FileAttachment attachment(const char* mime, const char* name)
    {
        model::FileAttachment f = test::fileRow("a1", "dive-a", mime, model::UploadState::uploaded, 0, name);
        f.sizeBytes = 2'411'724;
        f.description = "Bow section, 32 m";
        return f;
    }

    // With no margin the viewer fills the host, so screenshots show just the viewer.
    test::ThemedHost host{"wreck", 0};
    test::TempDir dir;
    RecordingShare share;
    int deletes = 0;
};

TEST_F(ViewerTest, ImageViewerShowsThePictureAndItsInfo)
{
    test::writeJpeg(dir.file("reef.jpg"), 1600, 1200);
    auto* viewer = host.hold(new ImageViewerScreen(dir.file("reef.jpg"), QStringLiteral("reef.jpg"),
                                                   attachment("image/jpeg", "reef.jpg"), [this] { ++deletes; }, &share));
    host.showAt(QSize(720, 560));
    EXPECT_TRUE(viewer->hasImage());
    EXPECT_EQ(viewer->findChild<QLabel*>(QStringLiteral("viewer-title"))->text(), QStringLiteral("reef.jpg"));
    test::saveScreenshot(host, QStringLiteral("attachments_image_viewer"));

    // The factor is far past the limit on purpose: zoom stops at the maximum, and the tiny factor
    // below brings it back to 1.0 and no lower.
    viewer->canvas()->zoomBy(100);
    EXPECT_DOUBLE_EQ(viewer->canvas()->zoom(), ImageCanvas::kMaxZoom);
    viewer->canvas()->zoomBy(0.0001);
    EXPECT_DOUBLE_EQ(viewer->canvas()->zoom(), 1.0);

    viewer->findChild<QToolButton*>(QStringLiteral("viewer-info"))->click();
    // The sheet is a window of its own, not a child to be found through the viewer, so it is
    // looked up among the top-level widgets.
    QWidget* sheet = waitTopLevel(QStringLiteral("attachment-info-sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("info-title"))->text(), QStringLiteral("Image info"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("info-value-size"))->text(), QStringLiteral("2.3 MB"));
    test::saveScreenshot(*sheet, QStringLiteral("attachments_image_info_sheet"));
    sheet->findChild<QPushButton*>(QStringLiteral("info-close"))->click();
    // Closing is waited for and not checked at once, as the sheet may need turns of the event loop
    // to go.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 1000));

    viewer->findChild<QToolButton*>(QStringLiteral("viewer-share"))->click();
    // Asserted, because the next line reads the first entry of the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !share.shared.empty(); }, 1000));
    EXPECT_EQ(share.shared[0], dir.file("reef.jpg"));
    EXPECT_EQ(viewer->findChild<QToolButton*>(QStringLiteral("viewer-share"))->toolTip(),
              QStringLiteral("Save a copy…"));
}

// Asks three times with one viewer: closing the dialog and pressing cancel must leave the counter
// at 0, and only confirming may raise it.
TEST_F(ViewerTest, DeleteAsksFirstAndOnlyYesDeletes)
{
    test::writeJpeg(dir.file("reef.jpg"), 400, 300);
    auto* viewer = host.hold(new ImageViewerScreen(dir.file("reef.jpg"), QStringLiteral("Reef"),
                                                   attachment("image/jpeg", "reef.jpg"), [this] { ++deletes; }, &share));
    host.showAt(QSize(640, 480));
    auto* remove = viewer->findChild<QToolButton*>(QStringLiteral("viewer-delete"));

    remove->click();
    QWidget* dialog = waitTopLevel(QStringLiteral("viewer-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("viewer-delete-text"))->text(),
              QStringLiteral("The photo will be removed from this dive. You can re-upload it later if you change "
                             "your mind."));
    test::saveScreenshot(*dialog, QStringLiteral("attachments_image_delete_dialog"));
    dialog->close(); // dismissed: no
    // Queued work runs before the counter is read, so that a delete set off wrongly would have had
    // time to arrive.
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(deletes, 0);

    remove->click();
    // The dialog is looked up afresh for each click; the pointer from the round before may no
    // longer be valid.
    dialog = waitTopLevel(QStringLiteral("viewer-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("viewer-delete-cancel"))->click();
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(deletes, 0);

    remove->click();
    dialog = waitTopLevel(QStringLiteral("viewer-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("viewer-delete-confirm"))->click();
    // The count must be exactly 1, so a callback that ran twice before the check would fail as
    // well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return deletes == 1; }, 1000));
}

// A photo kept on this computer: the info sheet says so, the delete
// question says that deleting removes the only copy, and "Save a copy…"
// names where the copy went.
TEST_F(ViewerTest, AFileKeptOnThisComputerSaysSoAndConfirmsItsSavedCopy)
{
    test::writeJpeg(dir.file("reef.jpg"), 800, 600);
    // The folder and the file both have a space in their names, so the path must come through the
    // copy and the message whole.
    const fs::path target = dir.file("Saved copies/reef copy.jpg");
    fs::create_directories(target.parent_path());
    QStringList asked;
    QString answer = QString::fromStdString(target.string());
    // Stands in for the file dialog. answer is captured by reference, so changing it later in the
    // test changes what the next save is told.
    SaveDialogShareService saving(nullptr, [&](QWidget*, const QString& caption, const QString& suggested) {
        // Only the file name of the suggestion is kept, as the folder in front of it can differ
        // between machines.
        asked << caption << QFileInfo(suggested).fileName();
        return answer;
    });
    model::FileAttachment file = attachment("image/jpeg", "reef.jpg");
    // The upload state and the kept flag set below are separate inputs, and the texts checked here
    // need both: pending without a copy would read "Not uploaded yet".
    file.uploadState = model::UploadState::pending;
    auto* viewer = host.hold(new ImageViewerScreen(dir.file("reef.jpg"), QStringLiteral("reef.jpg"), file,
                                                   [this] { ++deletes; }, &saving));
    viewer->setKeptOnThisComputer(true);
    host.showAt(QSize(720, 560));

    viewer->findChild<QToolButton*>(QStringLiteral("viewer-info"))->click();
    QWidget* sheet = waitTopLevel(QStringLiteral("attachment-info-sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("info-value-stored"))->text(),
              QStringLiteral("Kept on this computer"));
    test::saveScreenshot(*sheet, QStringLiteral("attachments_kept_image_info_sheet"));
    sheet->findChild<QPushButton*>(QStringLiteral("info-close"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isVisible(); }, 1000));

    viewer->findChild<QToolButton*>(QStringLiteral("viewer-delete"))->click();
    QWidget* dialog = waitTopLevel(QStringLiteral("viewer-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    const QString deleting = dialog->findChild<QLabel*>(QStringLiteral("viewer-delete-text"))->text();
    EXPECT_EQ(deleting, QStringLiteral("The photo will be removed from this dive. It was never uploaded: this computer "
                                       "holds the only copy Keelbright keeps, and deleting removes it. Save a copy "
                                       "first to keep the file."));
    // The usual question says "You can re-upload it later", which contains these words; here that
    // would promise a copy that does not exist.
    EXPECT_FALSE(deleting.contains(QStringLiteral("upload it"))) << "nothing to upload again";
    test::saveScreenshot(*dialog, QStringLiteral("attachments_kept_image_delete_dialog"));
    dialog->findChild<QPushButton*>(QStringLiteral("viewer-delete-cancel"))->click();
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(deletes, 0);

    auto* save = viewer->findChild<QToolButton*>(QStringLiteral("viewer-share"));
    save->click();
    MessageBar* bar = nullptr;
    // The condition also stores the bar it finds, for the checks that follow.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (bar = MessageBar::current(viewer)) != nullptr; }, 3000));
    EXPECT_EQ(bar->text(), QStringLiteral("Saved a copy to ") + QDir::toNativeSeparators(answer));
    // One save asks once: two entries, the caption and the suggested name, which are the same
    // here.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("reef.jpg"), QStringLiteral("reef.jpg")}));
    // The copy is compared byte for byte, so the picture must not be encoded again on the way.
    EXPECT_EQ(fileBytes(target), fileBytes(dir.file("reef.jpg")));
    // Gives the bar a moment to be painted before the screenshot.
    QTest::qWait(50);
    test::saveScreenshot(host, QStringLiteral("attachments_kept_image_copy_saved"));
    // Removed by hand so that the next check for no bar does not find this one. The pointer is not
    // read again until the wait further down has set it anew.
    delete bar;

    // Cancelled: nothing to confirm. Failed: the reason.
    answer.clear();
    // An empty path is how a cancelled dialog answers.
    save->click();
    ASSERT_TRUE(test::runQueuedWork());
    EXPECT_EQ(MessageBar::current(viewer), nullptr);
    // The folder in this path was never created, so the copy cannot be written and an error
    // message must follow.
    answer = QString::fromStdString(dir.file("no such folder/reef.jpg").string());
    save->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return (bar = MessageBar::current(viewer)) != nullptr; }, 3000));
    EXPECT_TRUE(bar->text().startsWith(QStringLiteral("Could not save a copy: "))) << bar->text().toStdString();
}

TEST_F(ViewerTest, TwoPagePdfOpensAfterThePageIsUp)
{
    test::writePdf(dir.file("survey.pdf"), 2);
    auto* viewer = host.hold(new PdfViewerScreen(dir.file("survey.pdf"), QStringLiteral("Survey"),
                                                 attachment("application/pdf", "survey.pdf"), [] {}, &share));
    // The constructor does not open the document itself, so the page can be shown first.
    EXPECT_FALSE(viewer->isSettled());
    host.showAt(QSize(720, 900));
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->isSettled(); }, 3000));
    EXPECT_EQ(viewer->errorText(), QString());
    EXPECT_EQ(viewer->document()->pageCount(), 2);
    EXPECT_EQ(viewer->view()->pageMode(), QPdfView::PageMode::MultiPage);
    EXPECT_EQ(viewer->view()->pageSpacing(), 10);
    QTest::qWait(50);
    test::saveScreenshot(host, QStringLiteral("attachments_pdf_viewer_two_pages"));
    // Zoom stops at 20. Going back down stops at 1.0, where the view also returns from a custom
    // zoom to fitting the width.
    viewer->zoomBy(100);
    EXPECT_DOUBLE_EQ(viewer->zoom(), 20.0);
    EXPECT_EQ(viewer->view()->zoomMode(), QPdfView::ZoomMode::Custom);
    viewer->zoomBy(0.001);
    EXPECT_DOUBLE_EQ(viewer->zoom(), 1.0);
    EXPECT_EQ(viewer->view()->zoomMode(), QPdfView::ZoomMode::FitToWidth);

    viewer->findChild<QToolButton*>(QStringLiteral("viewer-delete"))->click();
    QWidget* dialog = waitTopLevel(QStringLiteral("viewer-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("viewer-delete-text"))->text(),
              QStringLiteral("The PDF will be removed from this dive. You can re-upload it later if you change your "
                             "mind."));
    dialog->close();
    ASSERT_TRUE(test::runQueuedWork());
    // The flag is changed on a viewer already in use, and the next delete question has to take it
    // up: the wording is chosen when the dialog opens, not when the viewer is made.
    viewer->setKeptOnThisComputer(true);
    viewer->findChild<QToolButton*>(QStringLiteral("viewer-delete"))->click();
    dialog = waitTopLevel(QStringLiteral("viewer-delete-dialog"));
    ASSERT_NE(dialog, nullptr);
    // Only the start is compared, as the image test above checks the full wording.
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("viewer-delete-text"))
                    ->text()
                    .startsWith(QStringLiteral("The PDF will be removed from this dive. It was never uploaded")));
    dialog->close();

    viewer->findChild<QToolButton*>(QStringLiteral("viewer-info"))->click();
    QWidget* sheet = waitTopLevel(QStringLiteral("attachment-info-sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("info-title"))->text(), QStringLiteral("PDF info"));
    test::saveScreenshot(*sheet, QStringLiteral("attachments_pdf_info_sheet"));
    sheet->close();
}

/// Keeps the worker pool busy until released, so that work handed to a worker
/// cannot start before then; restores the pool when it goes.
class HeldWorkerPool {
public:
    // The pool is cut to one thread, and a task that waits for the release takes it. The latch
    // makes the constructor wait until that task is really running; otherwise other work might get
    // the thread first. m_threads is read through m_pool, so m_pool must stay declared before it.
    HeldWorkerPool()
        : m_pool(QThreadPool::globalInstance())
        , m_threads(m_pool->maxThreadCount())
    {
        m_pool->setMaxThreadCount(1);
        std::latch holding(1);
        // The lambda holds a shared_future, which can be copied where a plain future cannot, so
        // the task itself stays copyable.
        m_pool->start([released = m_release.get_future().share(), &holding] {
            holding.count_down();
            released.wait();
        });
        holding.wait();
    }
    // Releases first, so that a test which ends early does not leave the global pool's task
    // waiting for good, then gives the pool its old size.
    ~HeldWorkerPool()
    {
        release();
        m_pool->setMaxThreadCount(m_threads);
    }
    void release()
    {
        // Setting a promise twice throws, and the destructor calls this again after a test has
        // released the pool itself.
        if (!m_done) {
            m_done = true;
            m_release.set_value();
        }
    }

private:
    // The global pool, shared with the rest of the process and not owned here.
    QThreadPool* m_pool;
    int m_threads;
    std::promise<void> m_release;
    bool m_done = false;
};

TEST_F(ViewerTest, ALongPdfOpensOnAWorkerWhileTheWindowKeepsAnswering)
{
    test::writePlainPdf(dir.file("manual.pdf"), 1500);
    // With every worker held, the window's own events (a 0 ms timer stands
    // for them) go on and the page waits; opened on the UI thread, the page
    // would settle before the window could do anything else. Holding the pool
    // makes this independent of how fast the machine parses the file.
    HeldWorkerPool pool;
    auto* viewer = host.hold(new PdfViewerScreen(dir.file("manual.pdf"), QStringLiteral("Manual"),
                                                 attachment("application/pdf", "manual.pdf"), [] {}, &share));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    // -1 means that the page has not settled yet; the signal replaces it with the tick count of
    // that moment.
    int ticksWhenOpen = -1;
    QObject::connect(viewer, &PdfViewerScreen::settled, [&] { ticksWhenOpen = ticks; });
    host.showAt(QSize(720, 900));
    // Three ticks show that the event loop goes round while the opening work is still waiting for
    // a thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
    EXPECT_FALSE(viewer->isSettled());
    pool.release();
    // The wait is longer than in the other tests, since 1500 pages are parsed only from here on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->isSettled(); }, 10000));
    EXPECT_GE(ticksWhenOpen, 3);
    EXPECT_EQ(viewer->errorText(), QString());
    ASSERT_NE(viewer->document(), nullptr);
    EXPECT_EQ(viewer->document()->pageCount(), 1500);
    // The document is opened on a worker but has to end up in the viewer's thread. Qt allows a
    // parent and child only within one thread, so it must be moved before the viewer can own it,
    // which the next check confirms.
    EXPECT_EQ(viewer->document()->thread(), viewer->thread());
    EXPECT_EQ(viewer->document()->parent(), viewer);
}

TEST_F(ViewerTest, CorruptPdfShowsWhyAndKeepsTheActions)
{
    // The header looks right but there is no PDF structure behind it, so the failure can only come
    // from parsing.
    test::writeBytes(dir.file("broken.pdf"), "%PDF-1.7\nthis is not really a pdf\n");
    auto* viewer = host.hold(new PdfViewerScreen(dir.file("broken.pdf"), QStringLiteral("PDF"),
                                                 attachment("application/pdf", "broken.pdf"), [] {}, &share));
    host.showAt(QSize(640, 480));
    // A failed opening settles the page too, so the wait ends and the error text can be read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->isSettled(); }, 3000));
    EXPECT_EQ(viewer->errorText(), QStringLiteral("This file is not a valid PDF document."));
    EXPECT_TRUE(viewer->findChild<QToolButton*>(QStringLiteral("viewer-info"))->isEnabled());
    test::saveScreenshot(host, QStringLiteral("attachments_pdf_viewer_corrupt"));
}

TEST_F(ViewerTest, LeavingWhileThePdfOpensIsClean)
{
    test::writePdf(dir.file("survey.pdf"), 3);
    // No host takes this viewer over, so the test owns it and deletes it itself.
    auto* viewer = new PdfViewerScreen(dir.file("survey.pdf"), QStringLiteral("Survey"),
                                       attachment("application/pdf", "survey.pdf"), [] {}, &share);
    viewer->show();
    delete viewer; // before the event loop opened it
    // Runs whatever the viewer had queued; none of it may touch the deleted object.
    ASSERT_TRUE(test::runQueuedWork());

    // The row says PDF but the bytes are a JPEG. The content decides, so an error is expected.
    test::writeJpeg(dir.file("not-a-pdf.jpg"), 10, 10);
    auto* mistyped = host.hold(new PdfViewerScreen(dir.file("not-a-pdf.jpg"), QStringLiteral("x"),
                                                   attachment("application/pdf", "x.pdf"), [] {}, nullptr));
    host.showAt(QSize(400, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return mistyped->isSettled(); }, 3000));
    EXPECT_FALSE(mistyped->errorText().isEmpty());
    // This viewer was given no share service, so its share button is hidden. The host is on
    // screen, so not being visible is down to the button itself.
    EXPECT_FALSE(mistyped->findChild<QToolButton*>(QStringLiteral("viewer-share"))->isVisible());
}

TEST_F(ViewerTest, UnreadableImageSaysSo)
{
    // The name and the type both say JPEG, so only decoding the bytes can show that this is no
    // picture.
    test::writeBytes(dir.file("broken.jpg"), "not an image");
    auto* viewer = host.hold(new ImageViewerScreen(dir.file("broken.jpg"), QStringLiteral("Image"),
                                                   attachment("image/jpeg", "broken.jpg"), [] {}, &share));
    host.showAt(QSize(400, 300));
    // Read straight after showing, with no wait for a settled state as the PDF viewer needs.
    EXPECT_FALSE(viewer->hasImage());
    EXPECT_FALSE(viewer->findChild<QLabel*>(QStringLiteral("image-viewer-error"))->text().isEmpty());
}

} // namespace
} // namespace kb::ui
