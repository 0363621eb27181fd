/*
 * Drives the attachment sheets through their real widgets and checks what ends up in the database,
 * in the notifier's list and on screen. A test starts a sheet coroutine without awaiting it, finds
 * the sheet by object name while the event loop runs, fills in fields, clicks a button and then
 * waits for a flag or result that the coroutine sets on finishing. The notifier and the tests
 * share one store, so a write made directly through the store stands for another device's change.
 * The picker tests replace the system dialogs with fixed URL lists and use files made at exact
 * sizes.
 */
#include "ui/dive_detail/attachment_sheets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>

#include "attachment_test_support.h"
#include "support/qt/run_task.h"
#include "support/qt/screenshot.h"
#include "support/qt/shown_widgets.h"
#include "ui/dive_detail/dive_attachments_notifier.h"
#include "ui/dive_detail/file_picker.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/shell/message_bar.h"
#include "ui/themed_host.h"

namespace kb::ui {
namespace {

using test::shownTopLevel;
using testing::ElementsAre;

// Runs the event loop for up to 3 seconds until a top-level widget of this name is shown. The
// wait's own result can be dropped because a timeout leaves the last lookup, a null pointer, in
// `found`; callers must check for it before using the sheet.
QWidget* waitTopLevel(const QString& name)
{
    QWidget* found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = shownTopLevel(name)) != nullptr; }, 3000);
    return found;
}

TEST(AttachmentUrlRule, TableOfTexts)
{
    struct Case {
        const char* text;
        std::optional<QString> error;
    };
    // The padded https row passes and the all-blank row counts as missing, so surrounding spaces
    // do not matter, while a space inside the host is rejected. "example.com" fails for want of a
    // scheme, though Qt can parse it as a relative URL.
    const Case cases[] = {
        {"", QStringLiteral("URL is required")},
        {"   ", QStringLiteral("URL is required")},
        {"example.com", QStringLiteral("Enter a valid URL")},
        {"http://exa mple.com", QStringLiteral("Enter a valid URL")},
        {"  https://example.com/wreck-report  ", std::nullopt},
        {"mailto:club@example.com", std::nullopt},
        {"ftp://files.example.com/log.csv", std::nullopt}, // any scheme is stored
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // text tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(validateAttachmentUrl(QString::fromUtf8(c.text)), c.error) << c.text;
}

class AttachmentSheetsTest : public testing::Test {
protected:
    // File rows inserted by a test need "dive-a" as their parent to appear in this notifier's
    // list.
    void SetUp() override
    {
        host.showAt(QSize(520, 700));
        notifier.load("dive-a");
    }
    // Some tests end with a sheet still open, for example after a failed save. Sheets are looked
    // up by object name, so one left over could be taken for the next test's sheet. Events are
    // processed here, while the host and notifier members still exist, so that what the closing
    // sets off can run against live objects.
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<BottomSheet*>(w))
                w->close();
        }
        QCoreApplication::processEvents();
    }

    test::ThemedHost host;
    test::AttachmentStore store;
    // Holds on to `store.dao`, so it must stay declared after `store`: members are built in order
    // and destroyed in reverse.
    DiveAttachmentsNotifier notifier{store.dao, nullptr};
};

TEST_F(AttachmentSheetsTest, AddLinkValidatesThenStoresTrimmedTexts)
{
    // Set after the co_await returns, so it stays false for as long as the sheet is open, which
    // the checks after the rejected saves rely on.
    bool closed = false;
    // The lambda needs a name: a coroutine lambda reaches its captures through the closure object,
    // and a temporary one would be gone by the time the sheet closes and the coroutine resumes.
    auto run = [&]() -> QCoro::Task<void> {
        co_await showAddLinkSheet(&host, notifier);
        closed = true;
    };
    (void)run();
    QWidget* sheet = waitTopLevel(QStringLiteral("add-link-sheet"));
    ASSERT_NE(sheet, nullptr);
    auto* url = sheet->findChild<QLineEdit*>(QStringLiteral("attachment-url"));
    auto* save = sheet->findChild<QPushButton*>(QStringLiteral("attachment-save"));
    auto* error = sheet->findChild<QLabel*>(QStringLiteral("attachment-url-error"));
    EXPECT_EQ(save->text(), QStringLiteral("Add link"));
    test::saveScreenshot(*sheet, QStringLiteral("attachments_add_link_sheet_empty"));

    // The error label is read straight after the click with no wait, so validation has to finish
    // within the click handler.
    save->click();
    EXPECT_EQ(error->text(), QStringLiteral("URL is required"));
    url->setText(QStringLiteral("example.com"));
    save->click();
    EXPECT_EQ(error->text(), QStringLiteral("Enter a valid URL"));
    test::saveScreenshot(*sheet, QStringLiteral("attachments_add_link_sheet_invalid"));
    // Neither rejected save may store a row or close the sheet.
    EXPECT_TRUE(notifier.attachments().empty());
    EXPECT_FALSE(closed);

    // Padding in all three fields shows how each is cleaned: the URL and description lose their
    // outer spaces, and a title of nothing but spaces is stored as no title at all.
    url->setText(QStringLiteral("  https://example.com/wreck-report "));
    sheet->findChild<QLineEdit*>(QStringLiteral("attachment-title"))->setText(QStringLiteral("   "));
    sheet->findChild<QPlainTextEdit*>(QStringLiteral("attachment-description"))
        ->setPlainText(QStringLiteral(" Survey notes "));
    save->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000));
    // Exactly one row also shows that the two rejected saves left nothing behind.
    ASSERT_EQ(notifier.attachments().size(), 1u);
    const auto link = std::get<model::LinkAttachment>(notifier.attachments()[0]);
    EXPECT_EQ(link.url, "https://example.com/wreck-report");
    EXPECT_EQ(link.title, std::nullopt);
    EXPECT_EQ(link.description, "Survey notes");
}

TEST_F(AttachmentSheetsTest, EditingAFileHasNoUrlAndKeepsStoredTextsAndStorage)
{
    // The uploaded state makes the helper set the storage key to "objects/f1", which is compared
    // after the save.
    model::FileAttachment file =
        test::fileRow("f1", "dive-a", "application/pdf", model::UploadState::uploaded, 0, "survey.pdf");
    file.title = "Survey";
    file.description = "Kept";
    store.dao.insertFile(file);
    // The row went in through the DAO rather than the notifier, so the list is read again before
    // `at(0)` is used; `at` throws on an empty list.
    notifier.reload();

    bool closed = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await showEditAttachmentSheet(&host, notifier.attachments().at(0), notifier);
        closed = true;
    };
    (void)run();
    QWidget* sheet = waitTopLevel(QStringLiteral("edit-attachment-sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("attachment-sheet-title"))->text(), QStringLiteral("Edit file"));
    // A file has no address to edit, so the field must be absent from the sheet, not merely
    // hidden.
    EXPECT_EQ(sheet->findChild<QLineEdit*>(QStringLiteral("attachment-url")), nullptr);
    auto* title = sheet->findChild<QLineEdit*>(QStringLiteral("attachment-title"));
    EXPECT_EQ(title->text(), QStringLiteral("Survey"));
    test::saveScreenshot(*sheet, QStringLiteral("attachments_edit_file_sheet"));

    // Another device renames it and rewrites the description meanwhile.
    (void)store.dao.saveMetadataEdit(
        *store.dao.get("f1"),
        {.title = util::Wrapped<std::string>{"Their survey"}, .description = util::Wrapped<std::string>{"Theirs"}});

    // An emptied description keeps the stored one; the title changes, and
    // only the title is written.
    title->setText(QStringLiteral(" Wreck survey "));
    // The sheet opened with "Kept" and the row now holds "Theirs". Finding "Theirs" after the save
    // shows that the sheet neither wrote back its starting text nor cleared the column.
    sheet->findChild<QPlainTextEdit*>(QStringLiteral("attachment-description"))->setPlainText(QString());
    sheet->findChild<QPushButton*>(QStringLiteral("attachment-save"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000));
    const auto saved = std::get<model::FileAttachment>(notifier.attachments()[0]);
    EXPECT_EQ(saved.title, "Wreck survey");
    EXPECT_EQ(saved.description, "Theirs");
    // Editing texts must leave the upload's outcome alone, otherwise the row would lose its link
    // to the stored object.
    EXPECT_EQ(saved.storageKey, "objects/f1");
    EXPECT_EQ(saved.uploadState, model::UploadState::uploaded);
}

TEST_F(AttachmentSheetsTest, EditLinkSheetStartsFromTheLinkAndCancelChangesNothing)
{
    notifier.addLink("https://example.com/a", "Club page", std::nullopt);
    bool closed = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await showEditAttachmentSheet(&host, notifier.attachments().at(0), notifier);
        closed = true;
    };
    (void)run();
    QWidget* sheet = waitTopLevel(QStringLiteral("edit-attachment-sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("attachment-sheet-title"))->text(), QStringLiteral("Edit link"));
    auto* url = sheet->findChild<QLineEdit*>(QStringLiteral("attachment-url"));
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->text(), QStringLiteral("https://example.com/a"));
    test::saveScreenshot(*sheet, QStringLiteral("attachments_edit_link_sheet"));
    // The field is changed before cancelling so that a write on cancel would show up as ".../b" in
    // the final check.
    url->setText(QStringLiteral("https://example.com/b"));
    sheet->findChild<QPushButton*>(QStringLiteral("attachment-cancel"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000));
    EXPECT_EQ(std::get<model::LinkAttachment>(notifier.attachments()[0]).url, "https://example.com/a");
}

TEST_F(AttachmentSheetsTest, FailedSaveKeepsTheSheetOpenAndSaysWhy)
{
    notifier.addLink("https://example.com/a", std::nullopt, std::nullopt);
    // A copy taken while the table still exists, so opening the sheet does not depend on reading
    // the row again.
    const auto link = notifier.attachments().at(0);
    // The table is gone: every write fails.
    store.sync->execute("DROP TABLE IF EXISTS dive_attachments", {});
    (void)showEditAttachmentSheet(&host, link, notifier);
    QWidget* sheet = waitTopLevel(QStringLiteral("edit-attachment-sheet"));
    ASSERT_NE(sheet, nullptr);
    auto* save = sheet->findChild<QPushButton*>(QStringLiteral("attachment-save"));
    save->click();
    // The bar is looked up on the sheet, not the host, because the sheet stays open after a
    // failure. Only the start of its text is compared, leaving the reason that follows free to
    // vary.
    MessageBar* bar = MessageBar::current(sheet);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->text().startsWith(QStringLiteral("Could not save changes: "))) << bar->text().toStdString();
    EXPECT_TRUE(sheet->isVisible());
    // Save must be usable again so that the diver can retry without reopening the sheet and
    // retyping.
    EXPECT_TRUE(save->isEnabled());
    test::saveScreenshot(*sheet, QStringLiteral("attachments_edit_link_sheet_failed"));
}

// Another device deletes the link while its sheet is open: Save writes
// nothing into it, the sheet stays with the diver's text and says so. Another
// device retitles a link while the diver retitles it too: the diver's title
// is saved, its description edit beside it, and the page names the title.
TEST_F(AttachmentSheetsTest, ASaveOverAnotherDevicesDeleteOrTitleSaysSo)
{
    notifier.addLink("https://example.com/a", "Club page", std::nullopt);
    const auto link = notifier.attachments().at(0);
    const std::string id = model::attachmentBase(link).id;
    (void)showEditAttachmentSheet(&host, link, notifier);
    QWidget* sheet = waitTopLevel(QStringLiteral("edit-attachment-sheet"));
    ASSERT_NE(sheet, nullptr);
    // Marks the row deleted after the sheet has taken its copy of the link. The row itself stays
    // in the table, which is why it can still be fetched by id below.
    store.sync->applyDownloaded([&](db::SyncWriteContext& tx) {
        tx.execute("UPDATE dive_attachments SET deleted_at = 5 WHERE id = ?", {id});
    });
    auto* title = sheet->findChild<QLineEdit*>(QStringLiteral("attachment-title"));
    title->setText(QStringLiteral("Mine"));
    sheet->findChild<QPushButton*>(QStringLiteral("attachment-save"))->click();
    MessageBar* bar = MessageBar::current(sheet);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("This link was deleted meanwhile; your changes were not saved"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(title->text(), QStringLiteral("Mine"));
    const auto stored = store.dao.get(id);
    EXPECT_TRUE(model::attachmentBase(*stored).deletedAt.has_value());
    // "Club page" rather than "Mine" shows that the refused save did not touch the deleted row.
    EXPECT_EQ(model::attachmentBase(*stored).title, "Club page");
    test::saveScreenshot(*sheet, QStringLiteral("attachments_edit_link_deleted_meanwhile"));
    // The first sheet has to be gone before the second opens: both have the same object name, and
    // the lookup could otherwise return the old one.
    sheet->findChild<QPushButton*>(QStringLiteral("attachment-cancel"))->click();
    QCoreApplication::processEvents();

    notifier.addLink("https://example.com/b", "Wreck", std::nullopt);
    // The rest of the test needs this first entry to be the new link, not the deleted one.
    const auto second = notifier.attachments().at(0);
    const std::string secondId = model::attachmentBase(second).id;
    bool closed = false;
    auto run = [&]() -> QCoro::Task<void> {
        co_await showEditAttachmentSheet(&host, second, notifier);
        closed = true;
    };
    (void)run();
    QWidget* edit = waitTopLevel(QStringLiteral("edit-attachment-sheet"));
    ASSERT_NE(edit, nullptr);
    // Three titles are now in play: the sheet started from "Wreck", the row holds "Theirs" and the
    // diver will type "Mine". The stored title differing from the starting one is what calls for
    // the message.
    store.sync->applyDownloaded([&](db::SyncWriteContext& tx) {
        tx.execute("UPDATE dive_attachments SET title = 'Theirs' WHERE id = ?", {secondId});
    });
    edit->findChild<QLineEdit*>(QStringLiteral("attachment-title"))->setText(QStringLiteral("Mine"));
    edit->findChild<QPlainTextEdit*>(QStringLiteral("attachment-description"))->setPlainText(QStringLiteral("Deep"));
    edit->findChild<QPushButton*>(QStringLiteral("attachment-save"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000));
    // Read afresh from the database, so the check does not rest on the notifier's list being up to
    // date.
    const model::DiveAttachmentBase now = model::attachmentBase(*store.dao.get(secondId));
    EXPECT_EQ(now.title, "Mine");
    EXPECT_EQ(now.description, "Deep");
    // This save succeeds and closes the sheet, so the message appears on the host page instead.
    ASSERT_NE(MessageBar::current(&host), nullptr);
    EXPECT_EQ(MessageBar::current(&host)->text(),
              QStringLiteral("The title of this link was changed meanwhile; your title was saved over it"));
    test::saveScreenshot(host, QStringLiteral("attachments_edit_link_saved_over_title"));
}

// ---- picker ----------------------------------------------------------------

class ListPicker : public FilePicker {
public:
    // Never suspends, so the picked list is ready at once; the counter shows which dialog was
    // asked for.
    QCoro::Task<std::optional<QList<QUrl>>> pickImages(QWidget*) override
    {
        ++imageCalls;
        co_return images;
    }
    QCoro::Task<std::optional<QList<QUrl>>> pickFiles(QWidget*) override
    {
        ++fileCalls;
        co_return files;
    }
    // No value stands for a cancelled dialog, an empty list for a dialog confirmed with nothing
    // chosen. Both lists start out as cancelled.
    std::optional<QList<QUrl>> images;
    std::optional<QList<QUrl>> files;
    int imageCalls = 0;
    int fileCalls = 0;
};

// Makes a file of a given size without writing its content: the file is created empty, because
// resize_file needs an existing one, and then extended, the added part reading as zeros. On file
// systems with sparse files even 40 MB takes up almost no disk space.
std::filesystem::path sparseFile(const test::TempDir& dir, const std::string& name, std::uintmax_t size)
{
    const auto path = dir.file(name);
    test::writeBytes(path, "");
    std::filesystem::resize_file(path, size);
    return path;
}

TEST(AttachmentPickerRules, MediaTypeByPathThenNameThenFallback)
{
    // The upper-case extension must be recognised as well. The test creates none of these paths,
    // so the type has to come from the names rather than from file contents.
    EXPECT_EQ(mimeFor("/tmp/x/IMG_1.JPG", QStringLiteral("IMG_1.JPG")), QStringLiteral("image/jpeg"));
    EXPECT_EQ(mimeFor("/tmp/x/log.csv", QStringLiteral("log.csv")), QStringLiteral("text/csv"));
    // The path's extension is enough here, so a display name without one does no harm.
    EXPECT_EQ(mimeFor("/tmp/x/survey.pdf", QStringLiteral("ignored")), QStringLiteral("application/pdf"));
    // A cached copy without extension is typed by its display name.
    EXPECT_EQ(mimeFor("/tmp/cache/3f2a", QStringLiteral("C:\\photos\\reef.png")), QStringLiteral("image/png"));
    // Neither the path nor the name has an extension, which leaves the generic binary type.
    EXPECT_EQ(mimeFor("/tmp/x/dive-log-export", QStringLiteral("dive-log-export")),
              QStringLiteral("application/octet-stream"));
}

TEST(AttachmentPickerRules, SizeLimitAcceptsExactly25MiB)
{
    test::TempDir dir;
    std::vector<PickedAttachmentFile> accepted;
    std::vector<QString> skipped;
    // 25 × 1024 × 1024 = 26,214,400 bytes, so the limit is inclusive and counted in binary units,
    // although the message says "MB". One byte more is skipped.
    addIfFits(sparseFile(dir, "exact.bin", 26'214'400), accepted, skipped, QStringLiteral("exact.bin"));
    addIfFits(sparseFile(dir, "over.bin", 26'214'401), accepted, skipped, QStringLiteral("over.bin"));
    // A file whose size cannot be read joins the skipped list instead of throwing.
    addIfFits(dir.file("missing.bin"), accepted, skipped, QStringLiteral("missing.bin"));
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].name, QStringLiteral("exact.bin"));
    EXPECT_EQ(accepted[0].sizeBytes, 26'214'400);
    // ElementsAre also checks the order: names are skipped in the order in which the files were
    // offered.
    EXPECT_THAT(skipped, ElementsAre(QStringLiteral("over.bin"), QStringLiteral("missing.bin")));
    EXPECT_EQ(skippedMessage({QStringLiteral("over.bin")}), QStringLiteral("Skipped over.bin — exceeds 25 MB limit"));
}

class AttachmentPickerTest : public AttachmentSheetsTest {
protected:
    // Opens the source sheet, presses the button named `entry`, or closes the sheet if the name is
    // empty, and returns what the picker gave. The outer optional tells whether the coroutine
    // finished in time, the inner one whether the user chose anything, so callers must check both
    // before reaching the list.
    std::optional<std::optional<std::vector<PickedAttachmentFile>>> pick(const QString& entry)
    {
        std::optional<std::optional<std::vector<PickedAttachmentFile>>> result;
        auto run = [&]() -> QCoro::Task<void> { result = co_await pickAttachments(&host, picker); };
        (void)run();
        QWidget* sheet = waitTopLevel(QStringLiteral("pick-source-sheet"));
        // ASSERT macros return without a value and cannot be used in this function, so a missing
        // sheet is reported here and the early return follows by hand.
        EXPECT_NE(sheet, nullptr);
        if (!sheet)
            return result;
        test::saveScreenshot(*sheet, QStringLiteral("attachments_pick_source_sheet"));
        if (entry.isEmpty())
            sheet->close();
        else
            sheet->findChild<QPushButton*>(entry)->click();
        (void)QTest::qWaitFor([&] { return result.has_value(); }, 3000);
        return result;
    }

    ListPicker picker;
    test::TempDir dir;
};

TEST_F(AttachmentPickerTest, OversizedFilesAreSkippedAndCounted)
{
    // Of the four entries, 10,000,000 bytes fits and 30,000,000 and 40,000,000 do not. The web
    // address is not counted as skipped, so the message must say 2 files, not 3.
    picker.files = QList<QUrl>{
        QUrl::fromLocalFile(QString::fromStdString(sparseFile(dir, "dive-10.pdf", 10'000'000).string())),
        QUrl::fromLocalFile(QString::fromStdString(sparseFile(dir, "video-30.mp4", 30'000'000).string())),
        QUrl(QStringLiteral("https://example.com/remote.pdf")), // nothing local: left out silently
        QUrl::fromLocalFile(QString::fromStdString(sparseFile(dir, "video-40.mp4", 40'000'000).string())),
    };
    const auto result = pick(QStringLiteral("pick-source-file"));
    // Checks both layers: the coroutine finished, and it gave a list rather than a cancellation.
    ASSERT_TRUE(result && *result);
    ASSERT_EQ((*result)->size(), 1u);
    const PickedAttachmentFile& file = (*result)->at(0);
    EXPECT_EQ(file.name, QStringLiteral("dive-10.pdf"));
    EXPECT_EQ(file.mediaType, QStringLiteral("application/pdf"));
    EXPECT_EQ(file.sizeBytes, 10'000'000);
    MessageBar* bar = MessageBar::current(&host);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("Skipped 2 files — exceeds 25 MB limit"));
    test::saveScreenshot(host, QStringLiteral("attachments_picker_skipped_two"));
}

TEST_F(AttachmentPickerTest, OneOversizedFileIsNamed)
{
    picker.images = QList<QUrl>{
        QUrl::fromLocalFile(QString::fromStdString(sparseFile(dir, "pano-30.jpg", 30'000'000).string()))};
    const auto result = pick(QStringLiteral("pick-source-gallery"));
    ASSERT_TRUE(result && *result);
    // The user did choose something, so the result is a list with nothing in it, unlike the
    // missing list that backing out gives.
    EXPECT_TRUE((*result)->empty());
    EXPECT_EQ(picker.imageCalls, 1);
    EXPECT_EQ(MessageBar::current(&host)->text(), QStringLiteral("Skipped pano-30.jpg — exceeds 25 MB limit"));
}

TEST_F(AttachmentPickerTest, BackingOutGivesNothing)
{
    // An empty name closes the source sheet without choosing a source, so neither dialog may be
    // opened.
    const auto dismissed = pick(QString());
    ASSERT_TRUE(dismissed);
    EXPECT_FALSE(*dismissed);
    EXPECT_EQ(picker.fileCalls + picker.imageCalls, 0);

    picker.files.reset(); // the file dialog cancelled
    const auto cancelled = pick(QStringLiteral("pick-source-file"));
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);

    // An empty choice has to end like a cancelled dialog, with no list. That differs from a choice
    // whose files were all too large, which gives an empty list.
    picker.images = QList<QUrl>{}; // nothing chosen in the library
    const auto empty = pick(QStringLiteral("pick-source-gallery"));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(*empty);
}

} // namespace
} // namespace kb::ui
