/*
 * Draws the register of oxygen cells as tappable rows and edits one cell on a form page. The list
 * takes its cells from a holder and gives that holder to each form it opens, so the form's writes
 * pass through it. On the form, slot and installed day live in members that refreshForm copies to
 * the widgets, while label and notes stay in their widgets until save reads them. A stored cell
 * has to be loaded before it can be saved, retired or deleted. Saving or retiring ends with a
 * fresh load; adding or deleting closes the page.
 */
#include "ui/equipment/cell_screens.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/db/dao/dive_dao.h"
#include "data/models/slot_in_use_exception.h"
#include "ui/charts/cell_health_strip.h"
#include "ui/charts/cell_mv_chart.h"
#include "ui/components/page_key.h"
#include "ui/components/saved_over_notice.h"
#include "ui/components/component_style.h"
#include "ui/components/icon_chip.h"
#include "ui/components/page_app_bar.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/components/theme_follower.h"
#include "ui/equipment/equipment_text.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {
namespace {

// Puts the caption above the field and makes the box the field's parent, so the caller can create
// the field without a parent and add a single widget to the form.
QWidget* labelled(const QString& caption, QWidget* field, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new PaintedLabel(caption, textFont(13, 500), &ThemePalette::textSecondary, box));
    field->setParent(box);
    layout->addWidget(field);
    return box;
}

/// The local calendar day of an epoch-millisecond time.
QDate localDay(std::int64_t epochMs) { return QDateTime::fromMSecsSinceEpoch(epochMs).toLocalTime().date(); }

/// The first instant of a local calendar day: where a time-zone change skips
/// midnight, the first moment that exists.
model::EpochMillis dayStart(const QDate& day)
{
    // startOfDay works in local time, so localDay turns the result back into the same day while
    // the time zone stays the same. Two hours ahead of UTC, 10 March becomes 22:00 UTC on 9 March
    // and still reads back as 10 March.
    return model::EpochMillis(std::chrono::milliseconds(day.startOfDay().toMSecsSinceEpoch()));
}

} // namespace

// --- List ------------------------------------------------------------------

CellsListScreen::CellsListScreen(db::EquipmentDao& equipment, db::DiveDao& dives, NavStack& navigator,
                                 OpenLoggedDive openDive, QWidget* parent)
    : EquipmentListPage(QStringLiteral("O2 Cells"), QStringLiteral("cells"), navigator, parent)
    , m_equipment(equipment)
    , m_dives(dives)
    , m_openDive(std::move(openDive))
    , m_notifier(adoptHolder(std::make_unique<CellsNotifier>(equipment)))
{
    auto* add = setAddButton(QStringLiteral("Add cell"), QStringLiteral("cells-add"));
    connect(add, &QToolButton::clicked, this, [this] { openDetail(std::nullopt); });
    startList(emptyText(QStringLiteral("No cells yet")), /*withProgress=*/true);
}

// Opens the form for a stored cell, or for a new one when there is no id. The dive opener is
// copied and not moved, because later pages need it too.
void CellsListScreen::openDetail(std::optional<std::string> id)
{
    auto* detail = new CellDetailScreen(m_equipment, m_dives, navigator(), std::move(id), m_openDive);
    // The detail's saves come back through the holder, row by row.
    detail->saveThrough(m_notifier);
    // The holder is set before the page is pushed, so no save from the shown page runs with m_list
    // still unset.
    pushPage(detail);
}

// Builds all rows anew from the holder's current cells and keeps their order. When showsNoRows
// returns true, no row is created.
void CellsListScreen::rebuild()
{
    const auto cells = m_notifier->cells();
    if (showsNoRows(cells.empty()))
        return;
    // newRowsLayout fills in this pointer, so it has to run before the rows that take content as
    // their parent.
    QWidget* content = nullptr;
    QVBoxLayout* layout = newRowsLayout(content, 96); // room under the add button
    for (const auto& cell : cells) {
        SettingRowOptions options;
        options.subtitle = cellSubtitle(cell);
        if (cell.retiredDate) {
            auto* chip = new IconChip(QStringLiteral("Retired"));
            chip->setObjectName(QStringLiteral("cell-retired-") + QString::fromStdString(cell.id));
            options.trailing = chip;
        }
        // The tap handler runs long after this loop has ended, so it captures its own copy of the
        // id and not a reference to the loop's cell.
        const std::string id = cell.id;
        options.onTap = [this, id] { openDetail(id); };
        auto* row = new SettingRow(cellTitle(cell), std::move(options), content);
        row->setObjectName(QStringLiteral("cell-row-") + QString::fromStdString(id));
        layout->addWidget(row);
    }
    showRows(content);
}

// --- Detail ----------------------------------------------------------------

CellDetailScreen::CellDetailScreen(db::EquipmentDao& equipment, db::DiveDao& dives, NavStack& navigator,
                                   std::optional<std::string> cellId, OpenLoggedDive openDive, QWidget* parent)
    : EquipmentPage(QStringLiteral("Cell"), QStringLiteral("cell-detail"), navigator, parent)
    , m_equipment(equipment)
    , m_dives(dives)
    , m_id(std::move(cellId))
    , m_openDive(std::move(openDive))
{
    // Retiring and deleting need a stored cell. On a new cell's page m_retireButton stays null,
    // which is why refreshForm tests it before use.
    if (m_id) {
        m_retireButton = appBar()->addAction(AppIcon::archive, QStringLiteral("Retire"), QStringLiteral("cell-retire"));
        connect(m_retireButton, &QToolButton::clicked, this, &CellDetailScreen::retire);
    }
    auto* saveButton = appBar()->addAction(AppIcon::check, QStringLiteral("Save"), QStringLiteral("cell-save"));
    connect(saveButton, &QToolButton::clicked, this, &CellDetailScreen::save);
    // Ctrl+S saves the form, as on a dive and a plan.
    addPageKey(this, QKeySequence::Save, QStringLiteral("cell-save-key"), [this] { save(); });
    if (m_id) {
        auto* deleteButton =
            appBar()->addAction(AppIcon::deleteBin, QStringLiteral("Delete"), QStringLiteral("cell-delete"));
        connect(deleteButton, &QToolButton::clicked, this, &CellDetailScreen::deleteIfUnused);
    } else {
        // Only a new cell starts with today's date. For a stored one the date stays empty until
        // load fills it in.
        m_installed = QDate::currentDate();
    }

    m_stack = new QStackedWidget(this);
    body()->addWidget(m_stack, 1);
    // The progress page has to be added before the form: refreshForm selects the pages by
    // position, 0 for progress and 1 for the form.
    addProgressPage(*m_stack, QStringLiteral("cell-progress"));

    auto* scroll = makeScrollArea(QStringLiteral("cell-form"), m_stack);
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_slotBox = new QComboBox;
    m_slotBox->setObjectName(QStringLiteral("cell-slot"));
    // Each entry carries its slot number as data, because position and slot differ by one: slot 1
    // sits at index 0.
    for (int slot = 1; slot <= 4; ++slot)
        m_slotBox->addItem(QString::number(slot), slot);
    // activated fires for a choice made by the user and not for setCurrentIndex, so refreshForm
    // can set the box without calling setSlot again.
    connect(m_slotBox, &QComboBox::activated, this,
            [this](int index) { setSlot(m_slotBox->itemData(index).toLongLong()); });
    layout->addWidget(labelled(QStringLiteral("Slot"), m_slotBox, form));

    // The installation row: a tap picks a date; its trailing button picks
    // one too while there is none and clears the date once there is.
    m_installedButton = new QToolButton;
    m_installedButton->setObjectName(QStringLiteral("cell-installed-action"));
    m_installedButton->setAutoRaise(true);
    m_installedButton->setIconSize(QSize(20, 20));
    connect(m_installedButton, &QToolButton::clicked, this, [this] {
        if (m_installed)
            setInstalledDate(std::nullopt);
        else
            pickInstalledDate();
    });
    SettingRowOptions installedOptions;
    installedOptions.trailing = m_installedButton;
    installedOptions.onTap = [this] { pickInstalledDate(); };
    auto* installedRow = new SettingRow(QString(), std::move(installedOptions), form);
    installedRow->setObjectName(QStringLiteral("cell-installed"));
    // The row starts with an empty title; refreshForm writes the date into the row's own label
    // through this pointer.
    m_installedText = installedRow->titleLabel();
    layout->addWidget(installedRow);

    m_retiredText = new PaintedLabel(QString(), textFont(14), &ThemePalette::textPrimary, form);
    m_retiredText->setObjectName(QStringLiteral("cell-retired"));
    layout->addWidget(m_retiredText);

    m_countText = new PaintedLabel(QString(), textFont(14), &ThemePalette::textPrimary, form);
    m_countText->setObjectName(QStringLiteral("cell-mv-count"));
    layout->addWidget(m_countText);
    layout->addSpacing(4);

    m_healthStrip = new CellHealthStrip(form);
    m_healthStrip->setObjectName(QStringLiteral("cell-health"));
    layout->addWidget(m_healthStrip);

    m_chart = new CellMvChart(form);
    m_chart->setObjectName(QStringLiteral("cell-mv-chart"));
    connect(m_chart, &CellMvChart::openDiveRequested, this, &CellDetailScreen::openDive);
    layout->addWidget(m_chart);

    m_label = new QLineEdit;
    m_label->setObjectName(QStringLiteral("cell-label"));
    layout->addWidget(labelled(QStringLiteral("Label"), m_label, form));

    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("cell-notes"));
    // Three lines of text plus 16 pixels: a line spacing of 17 gives a height of 67.
    m_notes->setFixedHeight(QFontMetrics(m_notes->font()).lineSpacing() * 3 + 16);
    layout->addWidget(labelled(QStringLiteral("Notes"), m_notes, form));
    layout->addStretch(1);
    showThrough(*scroll, form);
    m_stack->addWidget(scroll);

    // The first refresh shows a new cell's defaults, or the progress page for a stored cell, which
    // then stays up if load finds nothing.
    refreshForm();
    if (m_id)
        load();
}

// Copies the members to the widgets after load or a setter has changed them. Label and notes are
// left alone, since their typed text exists only in the widgets and a change of slot must not wipe
// it.
void CellDetailScreen::refreshForm()
{
    // An id without a loaded cell means progress. A new cell has no id and goes straight to the
    // form.
    m_stack->setCurrentIndex(m_id && !m_cell ? 0 : 1);
    if (m_retireButton)
        m_retireButton->setVisible(!m_cell || !m_cell->retiredDate);
    // For a slot the box does not list, findData gives -1 and nothing is selected, but m_slot
    // keeps its value and that is what save writes.
    m_slotBox->setCurrentIndex(m_slotBox->findData(static_cast<qlonglong>(m_slot)));
    m_installedText->setText(m_installed ? QStringLiteral("Installed: ") + m_installed->toString(QStringLiteral("yyyy-MM-dd"))
                                         : QStringLiteral("Installed: —"));
    // The function holds a copy of whether a date is set, so each refresh has to pass a new one
    // for the icon to match the button's current action.
    followTheme(m_installedButton, QStringLiteral("icon"),
                [button = m_installedButton, installed = m_installed.has_value()] {
                    button->setIcon(QIcon(tintedIcon(installed ? AppIcon::close : AppIcon::calendar,
                                                     toQColor(PaletteContext::palette(button).textSecondary), 20,
                                                     button->devicePixelRatioF())));
                });
    m_installedButton->setToolTip(m_installed ? QStringLiteral("Clear") : QString());
    const bool retired = m_cell && m_cell->retiredDate;
    m_retiredText->setVisible(retired);
    if (retired)
        m_retiredText->setText(QStringLiteral("Retired: ") + localDateText(m_cell->retiredDate));
    m_countText->setText(mvDataCountText(m_series.peak.size(), m_series.surface.size()));
    // A new cell has no health result, so the strip stays hidden and the chart below gets no early
    // or recent peak.
    m_healthStrip->setVisible(m_health.has_value());
    if (m_health)
        m_healthStrip->setHealth(*m_health);
    m_chart->setData(cellMvChartPoints(m_series.surface), cellMvChartPoints(m_series.peak),
                     m_health ? m_health->earlyPeakMv : std::nullopt,
                     m_health ? m_health->recentPeakMv : std::nullopt);
}

// Completes all three reads before it changes a member, so a read that throws leaves the form as
// it was. Each successful run replaces slot, date, label and notes with the stored values.
void CellDetailScreen::load()
{
    util::runLogged("load", [this] {
        const auto cell = m_equipment.getCell(*m_id);
        // A cell that is gone leaves the progress indicator up.
        if (!cell)
            return;
        db::CellMvSeries series = m_equipment.mvSeriesForCell(*m_id);
        const analysis::CellHealth health = m_equipment.evaluateHealthForCell(*m_id);
        m_cell = cell;
        m_series = std::move(series);
        m_health = health;
        m_slot = cell->slot;
        m_label->setText(QString::fromStdString(cell->label.value_or(std::string())));
        m_notes->setPlainText(QString::fromStdString(cell->notes.value_or(std::string())));
        // The form keeps only the day; the exact stored time remains in m_cell, where save can
        // find it.
        m_installed = cell->installedDate ? std::optional(localDay(*cell->installedDate)) : std::nullopt;
        refreshForm();
    });
}

void CellDetailScreen::setSlot(std::int64_t slot)
{
    m_slot = slot;
    refreshForm();
}

void CellDetailScreen::setInstalledDate(std::optional<QDate> date)
{
    m_installed = date;
    refreshForm();
}

// Returns as soon as the dialog is open; the chosen day arrives later through the accepted signal.
// The dialog deletes itself on closing, so callers must not keep the returned pointer beyond that.
QDialog* CellDetailScreen::pickInstalledDate()
{
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("cell-date-picker"));
    dialog->setWindowTitle(QStringLiteral("Installed"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    auto* calendar = new QCalendarWidget(dialog);
    calendar->setObjectName(QStringLiteral("cell-date-calendar"));
    calendar->setMinimumDate(QDate(2000, 1, 1));
    calendar->setMaximumDate(QDate(QDate::currentDate().year() + 1, 1, 1));
    calendar->setSelectedDate(m_installed.value_or(QDate::currentDate()));
    layout->addWidget(calendar);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // A double click or Enter on a day accepts the dialog just as OK does.
    connect(calendar, &QCalendarWidget::activated, dialog, &QDialog::accept);
    QPointer<CellDetailScreen> self(this);
    connect(dialog, &QDialog::accepted, this, [self, calendar] {
        if (self)
            self->setInstalledDate(calendar->selectedDate());
    });
    dialog->open();
    return dialog;
}

// Adds a new cell or writes the changes to a loaded one. Failures are caught here: a taken slot is
// told to the user, anything else is logged, and the form stays open with its input.
void CellDetailScreen::save()
{
    const QString label = m_label->text().trimmed();
    const QString notes = m_notes->toPlainText().trimmed();
    const std::optional<model::EpochMillis> installed =
        m_installed ? std::optional(dayStart(*m_installed)) : std::nullopt;
    try {
        // The page closes only once the insert has returned. If addCell throws, closePage is
        // skipped.
        if (!m_id) {
            m_createdId = addRowThrough(m_list.data(), [&] {
                return m_equipment.addCell(m_slot, installed,
                                           label.isEmpty() ? std::nullopt : std::optional(label.toStdString()),
                                           notes.isEmpty() ? std::nullopt : std::optional(notes.toStdString()));
            });
            closePage();
            return;
        }
        if (!m_cell)
            return;
        // The edit against what the form loaded; a field still showing the
        // loaded value keeps it (the date field shows only the day).
        const db::OxygenCell& loaded = *m_cell;
        // Starting from a copy keeps the values the form cannot edit, such as the retirement date.
        db::OxygenCell edited = loaded;
        edited.slot = m_slot;
        const std::optional<QDate> loadedDay =
            loaded.installedDate ? std::optional(localDay(*loaded.installedDate)) : std::nullopt;
        // Days are compared, not times. A cell installed at 14:30 on 5 May keeps 14:30 while the
        // form shows 5 May; picking 6 May stores the start of that day, and clearing the date
        // stores none.
        if (m_installed != loadedDay)
            edited.installedDate = installed ? std::optional(installed->time_since_epoch().count()) : std::nullopt;
        // The form text is already trimmed, so the loaded text is trimmed for the comparison too.
        // A stored " A1 " in an untouched field counts as unchanged and keeps its blanks; a field
        // that was emptied stores no value.
        const auto typed = [](const QString& text, const std::optional<std::string>& was) {
            if (text == QString::fromStdString(was.value_or(std::string())).trimmed())
                return was;
            return text.isEmpty() ? std::nullopt : std::optional(text.toStdString());
        };
        edited.label = typed(label, loaded.label);
        edited.notes = typed(notes, loaded.notes);
        // loaded refers into m_cell, so m_cell must not be reassigned before this call has
        // returned.
        const db::SavedEdit saved =
            saveRowThrough(m_list.data(), loaded.id, [&] { return m_equipment.saveCellEdit(loaded, edited); });
        if (saved.recordGone) {
            MessageBar::showNotice(this, deletedMeanwhileNotice(QStringLiteral("this cell")), kSavedOverNoticeMs);
            return;
        }
        // Makes the stored record the base for the next comparison. Without it, a second save
        // would be compared with the values from before the first.
        load();
        if (!saved.overwritten.empty())
            MessageBar::showNotice(this, savedOverNotice(saved.overwritten, QStringLiteral("this cell")), kSavedOverNoticeMs);
    } catch (const model::SlotInUseException& e) {
        MessageBar::show(this, slotInUseText(e.slot(), e.otherLabel()));
    } catch (...) {
        util::logFailure("save", std::current_exception());
    }
}

// Stores the current time as the retirement date, then loads again, which hides the Retire button
// and shows the retired line.
void CellDetailScreen::retire()
{
    if (!m_cell)
        return;
    util::runLogged("retire", [this] {
        saveRowThrough(m_list.data(), *m_id, [this] {
            m_equipment.retireCell(*m_id,
                                   model::EpochMillis(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch())));
        });
        load();
    });
}

// The data access call decides and deletes in one step and returns whether it did. The page closes
// on true; on false it stays open and gives the reason.
void CellDetailScreen::deleteIfUnused()
{
    if (!m_cell)
        return;
    util::runLogged("deleteCellIfUnused", [this] {
        if (saveRowThrough(m_list.data(), *m_id, [this] { return m_equipment.deleteCellIfUnused(*m_id); }))
            closePage();
        else
            MessageBar::show(this, QStringLiteral("Cell has attributable dives — cannot delete."), 4000);
    });
}

// The chart passes only an id, so the dive is read at the time of the click. The opener is
// optional, and calling an empty std::function would throw.
void CellDetailScreen::openDive(const QString& diveId)
{
    util::runLogged("openDive", [this, &diveId] {
        const auto dive = m_dives.getDive(diveId.toStdString());
        // A dive removed since the chart was drawn opens nothing.
        if (dive && m_openDive)
            m_openDive(*dive);
    });
}

} // namespace kb::ui
