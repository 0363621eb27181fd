/*
 * Lists the scrubber packs and edits a single one, with writes going to the data access object and
 * coming back to the list through its notifier. The list page builds one row per pack from the
 * notifier's sessions, and a tap on a row opens a detail page that shares the list's data access
 * object, clock and notifier. The detail keeps the pack it read in m_pack, which is both what the
 * form shows and what a save is compared with, so save() does nothing until a load has found the
 * pack. After a save or a close the detail loads again.
 */
#include "ui/equipment/scrubber_screens.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/components/page_key.h"
#include "ui/components/saved_over_notice.h"
#include "ui/shell/message_bar.h"
#include "ui/components/component_style.h"
#include "ui/components/icon_chip.h"
#include "ui/components/page_app_bar.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/equipment/equipment_text.h"
#include "util/error_text.h"

namespace kb::ui {
namespace {

// Calling an empty std::function throws, so both constructors pass their clock through here once
// and m_now can be called unchecked afterwards. A clock that was given is kept, which lets a
// caller decide the time.
ScrubberSessionsListScreen::Now systemNowIfEmpty(ScrubberSessionsListScreen::Now now)
{
    if (now)
        return now;
    // The cast cuts the clock's value to whole milliseconds; finer ticks would not convert to them
    // implicitly.
    return [] { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); };
}

} // namespace

// --- List ------------------------------------------------------------------

ScrubberSessionsListScreen::ScrubberSessionsListScreen(db::EquipmentDao& dao, NavStack& navigator, Now now,
                                                       QWidget* parent)
    : EquipmentListPage(QStringLiteral("Scrubber Sessions"), QStringLiteral("scrubbers"), navigator, parent)
    , m_dao(dao)
    , m_now(systemNowIfEmpty(std::move(now)))
    , m_notifier(adoptHolder(std::make_unique<ScrubberSessionsNotifier>(dao)))
{
    auto* add =
        setAddButton(QStringLiteral("New pack"), QStringLiteral("scrubbers-new-pack"), QStringLiteral("New pack"));
    connect(add, &QToolButton::clicked, this, &ScrubberSessionsListScreen::addPack);
    // The rows are built from m_notifier, which the initialiser list has set by this point.
    startList(emptyText(QStringLiteral("No sessions yet")), /*withProgress=*/false);
}

// The start time is read from m_now at the moment of the call. What the notifier gives back is
// dropped on purpose, since nothing here opens the new pack.
void ScrubberSessionsListScreen::addPack()
{
    util::runLogged("addPack", [this] { (void)m_notifier->addPack(m_now()); });
}

void ScrubberSessionsListScreen::rebuild()
{
    // Plain auto makes this a copy, so the loop does not depend on the notifier's rows staying
    // put.
    const auto packs = m_notifier->sessions();
    if (showsNoRows(packs.empty()))
        return;
    QWidget* content = nullptr;
    QVBoxLayout* layout = newRowsLayout(content, 96); // room under the add button
    for (const auto& pack : packs) {
        SettingRowOptions options;
        options.subtitle = packSubtitle(pack);
        // A pack without a stored total is still open. The detail page decides by the same test
        // whether to show its close action.
        if (!pack.totalMinutes) {
            auto* chip = new IconChip(QStringLiteral("Active"));
            chip->setObjectName(QStringLiteral("scrubber-active-") + QString::fromStdString(pack.id));
            options.trailing = chip;
        }
        // Copied, because a tap comes long after the loop and its packs are gone.
        const std::string id = pack.id;
        options.onTap = [this, id] {
            // The constructor already loads the pack, before saveThrough() names the list. Loading
            // reads the data access object directly, so it does not need the list.
            auto* detail = new ScrubberSessionDetailScreen(m_dao, navigator(), id, m_now);
            // The detail's saves come back through the holder, row by row.
            detail->saveThrough(m_notifier);
            pushPage(detail);
        };
        auto* row = new SettingRow(packTitle(pack), std::move(options), content);
        row->setObjectName(QStringLiteral("scrubber-row-") + QString::fromStdString(id));
        layout->addWidget(row);
    }
    showRows(content);
}

// --- Detail ----------------------------------------------------------------

ScrubberSessionDetailScreen::ScrubberSessionDetailScreen(db::EquipmentDao& dao, NavStack& navigator, std::string packId,
                                                         ScrubberSessionsListScreen::Now now, QWidget* parent)
    : EquipmentPage(QStringLiteral("Scrubber Pack"), QStringLiteral("scrubber-detail"), navigator, parent)
    , m_dao(dao)
    , m_id(std::move(packId))
    , m_now(systemNowIfEmpty(std::move(now)))
{
    // Kept in a member, unlike the other two buttons, because load() shows or hides it.
    m_closeAction = appBar()->addAction(AppIcon::lock, QStringLiteral("Close pack"), QStringLiteral("scrubber-close"));
    connect(m_closeAction, &QToolButton::clicked, this, &ScrubberSessionDetailScreen::closePack);
    auto* saveButton = appBar()->addAction(AppIcon::check, QStringLiteral("Save"), QStringLiteral("scrubber-save"));
    connect(saveButton, &QToolButton::clicked, this, &ScrubberSessionDetailScreen::save);
    // Ctrl+S saves the form, as on a dive and a plan.
    addPageKey(this, QKeySequence::Save, QStringLiteral("scrubber-save-key"), [this] { save(); });
    auto* deleteButton =
        appBar()->addAction(AppIcon::deleteBin, QStringLiteral("Delete"), QStringLiteral("scrubber-delete"));
    connect(deleteButton, &QToolButton::clicked, this, &ScrubberSessionDetailScreen::remove);

    m_stack = new QStackedWidget(this);
    body()->addWidget(m_stack, 1);
    // Added first, so it has index 0 and shows until load() switches to the form at index 1.
    // Another page put in before the form would shift that index.
    addProgressPage(*m_stack, QStringLiteral("scrubber-progress"));

    auto* form = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_started = new PaintedLabel(QString(), textFont(15), &ThemePalette::textPrimary, form);
    m_started->setObjectName(QStringLiteral("scrubber-started"));
    layout->addWidget(m_started);
    m_accumulated = new PaintedLabel(QString(), textFont(15), &ThemePalette::textPrimary, form);
    m_accumulated->setObjectName(QStringLiteral("scrubber-accumulated"));
    layout->addWidget(m_accumulated);
    layout->addSpacing(12);
    layout->addWidget(
        new PaintedLabel(QStringLiteral("Media type"), textFont(13, 500), &ThemePalette::textSecondary, form));
    m_media = new QLineEdit(form);
    m_media->setObjectName(QStringLiteral("scrubber-media"));
    layout->addWidget(m_media);
    layout->addSpacing(12);
    layout->addWidget(new PaintedLabel(QStringLiteral("Notes"), textFont(13, 500), &ThemePalette::textSecondary, form));
    m_notes = new QPlainTextEdit(form);
    m_notes->setObjectName(QStringLiteral("scrubber-notes"));
    // Three text lines plus 16 pixels: a line spacing of 17 gives 67. Longer notes scroll inside
    // the editor.
    m_notes->setFixedHeight(QFontMetrics(m_notes->font()).lineSpacing() * 3 + 16);
    layout->addWidget(m_notes);
    layout->addStretch(1);
    m_stack->addWidget(form);

    // Comes last because load() writes into the labels, editors and stack made above.
    load();
}

// Fills the form from the stored pack, replacing whatever the editors hold, so after a save or
// close the page shows what was stored.
void ScrubberSessionDetailScreen::load()
{
    util::runLogged("load", [this] {
        const auto pack = m_dao.getScrubberSession(m_id);
        // An unknown pack leaves the progress indicator up.
        if (!pack)
            return;
        // Counted again up to the next pack's start (or without end), also
        // for a closed pack: its stored total is the list's business.
        const std::int64_t minutes = m_dao.accumulatedMinutesForSession(m_id);
        // Both reads are done before the first member changes, so a read that throws leaves the
        // earlier pack and form as they were.
        m_pack = pack;
        m_minutes = minutes;
        m_started->setText(QStringLiteral("Started: ") + localDateText(pack->startedDate));
        m_accumulated->setText(QStringLiteral("Accumulated: ") + hoursMinutesText(minutes));
        // A missing value and an empty one look alike in the editor; save() tells them apart by
        // going back to m_pack.
        m_media->setText(QString::fromStdString(pack->mediaType.value_or(std::string())));
        m_notes->setPlainText(QString::fromStdString(pack->notes.value_or(std::string())));
        m_closeAction->setVisible(!pack->totalMinutes);
        m_stack->setCurrentIndex(1);
    });
}

void ScrubberSessionDetailScreen::save()
{
    if (!m_pack)
        return;
    util::runLogged("save", [this] {
        // Keeps the stored value when the text differs from it by no more than outer spaces, so an
        // untouched field is not an edit: a stored "fine " shown and trimmed to "fine" stays "fine
        // ", and a missing value with an empty editor stays missing. Clearing a stored "fine"
        // gives an empty string, not a missing value.
        const auto typed = [](const QString& text, const std::optional<std::string>& was) {
            if (text == QString::fromStdString(was.value_or(std::string())).trimmed())
                return was;
            return std::optional(text.toStdString());
        };
        db::ScrubberSession edited = *m_pack;
        edited.mediaType = typed(m_media->text().trimmed(), m_pack->mediaType);
        edited.notes = typed(m_notes->toPlainText().trimmed(), m_pack->notes);
        // m_list is a QPointer, so data() gives null once the list is destroyed and the write then
        // runs alone. The write gets the pack as loaded beside the edited one.
        const db::SavedEdit saved =
            saveRowThrough(m_list.data(), m_id, [&] { return m_dao.saveScrubberEdit(*m_pack, edited); });
        // With the record gone there is nothing to load, so the typed text stays on the page.
        if (saved.recordGone) {
            MessageBar::showNotice(this, deletedMeanwhileNotice(QStringLiteral("this pack")), kSavedOverNoticeMs);
            return;
        }
        // Brings m_pack up to what is stored now; the next save compares with it.
        load();
        if (!saved.overwritten.empty())
            MessageBar::showNotice(this, savedOverNotice(saved.overwritten, QStringLiteral("this pack")), kSavedOverNoticeMs);
    });
}

// The closing time is read when the write runs. The load afterwards picks up what closing stored,
// and with it whether the close action still shows.
void ScrubberSessionDetailScreen::closePack()
{
    util::runLogged("closePack", [this] {
        saveRowThrough(m_list.data(), m_id, [this] { m_dao.closeScrubberSession(m_id, m_now()); });
        load();
    });
}

// closePage() stands behind the write, so a delete that throws leaves the page open. Nothing is
// loaded again, since the page goes away.
void ScrubberSessionDetailScreen::remove()
{
    util::runLogged("delete", [this] {
        saveRowThrough(m_list.data(), m_id, [this] { m_dao.deleteScrubberSession(m_id); });
        closePage();
    });
}

} // namespace kb::ui
