/*
 * Two pages over the equipment database: a list with one row per dive computer, and a detail
 * opened from a row that shows figures, recent imports and channel mappings and edits the nickname
 * and the mappings. The detail reads the computer first, because the imports are looked up by its
 * serial and the mappings by its id. After a write the page reads the stored data again and
 * rebuilds the rows from it rather than patching them. A nickname is saved through the list's
 * notifier while that exists, and directly through the DAO otherwise.
 */
#include "ui/equipment/dive_computer_screens.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/components/page_key.h"
#include "ui/components/saved_over_notice.h"
#include "ui/shell/message_bar.h"
#include "ui/components/component_button.h"
#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/equipment/equipment_text.h"
#include "util/error_text.h"

namespace kb::ui {
namespace {

PaintedLabel* bodyText(const QString& text, QWidget* parent)
{
    return new PaintedLabel(text, textFont(14), &ThemePalette::textPrimary, parent);
}

PaintedLabel* heading(const QString& text, QWidget* parent)
{
    return new PaintedLabel(text, textFont(15, 700), &ThemePalette::textPrimary, parent);
}

// Empties the layout so that its rows can be built again. takeAt hands over the item, and deleting
// an item leaves its widget alive, so the widget is disposed of separately. That has to be
// deleteLater: picking a cylinder in a channel's combo box leads here through setMapping and
// loadMappings while that box is still emitting its signal.
void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
}

// The clock the list falls back on when it is given none.
std::int64_t systemNowMs() { return QDateTime::currentMSecsSinceEpoch(); }

/// The empty register says how computers get into it, and why an import
/// from the simulated dive computer leaves it empty.
QWidget* emptyRegister(QWidget* first)
{
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("computers-empty"));
    auto* column = new QVBoxLayout(view);
    // This stretch and the one at the end keep the text block in the vertical middle.
    column->addStretch(1);
    first->setObjectName(QStringLiteral("computers-empty-text"));
    // Adding the label to the layout also makes the view its parent.
    column->addWidget(first);
    const std::pair<const char*, QString> lines[] = {
        {"computers-empty-hint", QStringLiteral("A dive computer is added here when you import dives from it.")},
        {"computers-empty-simulated", QStringLiteral("The simulated dive computer is not recorded.")}};
    for (const auto& [name, line] : lines) {
        auto* hint = new PaintedLabel(line, textFont(13), &ThemePalette::textSecondary, view);
        hint->setObjectName(QString::fromLatin1(name));
        hint->setAlignment(Qt::AlignCenter);
        column->addWidget(hint, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return view;
}

} // namespace

// --- List ------------------------------------------------------------------

DiveComputersListScreen::DiveComputersListScreen(db::EquipmentDao& dao, NavStack& navigator, EpochMsNow now,
                                                 QWidget* parent)
    : EquipmentListPage(QStringLiteral("Dive Computers"), QStringLiteral("computers"), navigator, parent)
    , m_dao(dao)
    , m_now(now ? std::move(now) : EpochMsNow(systemNowMs))
    , m_notifier(adoptHolder(std::make_unique<DiveComputersNotifier>(dao)))
{
    // m_now and m_notifier are already set at this point, which matters because rebuild uses both.
    startList(emptyRegister(emptyText(QStringLiteral("No dive computers yet"))), /*withProgress=*/true);
}

// The detail gets the id alone and reads the row itself, so it starts from what is stored and not
// from the list's copy.
void DiveComputersListScreen::openDetail(const std::string& id)
{
    auto* detail = new DiveComputerDetailScreen(m_dao, navigator(), id);
    // The nickname comes back through the holder, in place.
    detail->saveThrough(m_notifier);
    pushPage(detail);
}

void DiveComputersListScreen::rebuild()
{
    const auto computers = m_notifier->computers();
    if (showsNoRows(computers.empty()))
        return;
    // Read once, so that every row's relative time is measured from the same moment.
    const std::int64_t now = m_now();
    QWidget* content = nullptr;
    // content goes in null and is set by this call; the rows below take it as their parent.
    QVBoxLayout* layout = newRowsLayout(content, 16);
    for (const auto& computer : computers) {
        SettingRowOptions options;
        // Firmware 93 reads "FW 93 · " followed by the relative time; without a stored version the
        // row begins "FW ? · ".
        options.subtitle = QStringLiteral("FW ") +
            (computer.firmwareVersion ? QString::number(*computer.firmwareVersion) : QStringLiteral("?")) +
            QStringLiteral(" · ") + relativeAgoText(computer.updatedAt, now);
        // Copied for the tap handler, which runs after this loop and its computers are gone.
        const std::string id = computer.id;
        options.onTap = [this, id] { openDetail(id); };
        auto* row = new SettingRow(diveComputerDisplayName(computer), std::move(options), content);
        row->setObjectName(QStringLiteral("computer-row-") + QString::fromStdString(id));
        layout->addWidget(row);
    }
    showRows(content);
}

// --- Detail ----------------------------------------------------------------

DiveComputerDetailScreen::DiveComputerDetailScreen(db::EquipmentDao& dao, NavStack& navigator, std::string computerId,
                                                   QWidget* parent)
    : EquipmentPage(QStringLiteral("Dive Computer"), QStringLiteral("computer-detail"), navigator, parent)
    , m_dao(dao)
    , m_id(std::move(computerId))
{
    // Page 0 is the progress indicator and page 1 the form. They have to be added in this order,
    // because load switches to index 1 once it has the computer.
    m_stack = new QStackedWidget(this);
    body()->addWidget(m_stack, 1);
    addProgressPage(*m_stack, QStringLiteral("computer-progress"));

    auto* scroll = makeScrollArea(QStringLiteral("computer-form"), m_stack);
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 16);
    layout->setSpacing(8);

    m_figures = new QWidget(form);
    auto* figures = new QVBoxLayout(m_figures);
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(4);
    layout->addWidget(m_figures);

    layout->addSpacing(8);
    m_nickname = new QLineEdit(form);
    m_nickname->setObjectName(QStringLiteral("computer-nickname"));
    m_nickname->setPlaceholderText(QStringLiteral("Nickname"));
    // Return in the field makes the same call as the button and the key below.
    connect(m_nickname, &QLineEdit::returnPressed, this, &DiveComputerDetailScreen::saveNickname);
    layout->addWidget(new PaintedLabel(QStringLiteral("Nickname"), textFont(13, 500), &ThemePalette::textSecondary, form));
    layout->addWidget(m_nickname);
    auto* saveNick = new AccentButton(QStringLiteral("Save nickname"), [this] { saveNickname(); }, {}, form);
    saveNick->setObjectName(QStringLiteral("computer-save-nickname"));
    // Ctrl+S saves the form, as on a dive and a plan.
    addPageKey(this, QKeySequence::Save, QStringLiteral("computer-save-key"), [this] { saveNickname(); });
    layout->addWidget(saveNick, 0, Qt::AlignLeft);

    layout->addSpacing(8);
    layout->addWidget(heading(QStringLiteral("Recent imports"), form));
    // The import rows get a widget and layout of their own, so rebuildImports can clear them
    // without touching the headings and fields around them.
    auto* imports = new QWidget(form);
    imports->setObjectName(QStringLiteral("computer-imports"));
    m_importsBox = new QVBoxLayout(imports);
    m_importsBox->setContentsMargins(0, 0, 0, 0);
    m_importsBox->setSpacing(2);
    layout->addWidget(imports);

    layout->addSpacing(8);
    layout->addWidget(heading(QStringLiteral("Pressure mapping"), form));
    auto* mappings = new QWidget(form);
    mappings->setObjectName(QStringLiteral("computer-mappings"));
    m_mappingsBox = new QVBoxLayout(mappings);
    m_mappingsBox->setContentsMargins(0, 0, 0, 0);
    m_mappingsBox->setSpacing(2);
    layout->addWidget(mappings);

    auto* add = new GhostButton(QStringLiteral("+ Add channel"), [this] { addChannel(); }, form);
    add->setObjectName(QStringLiteral("computer-add-channel"));
    layout->addWidget(add, 0, Qt::AlignLeft);
    layout->addStretch(1);
    showThrough(*scroll, form);
    m_stack->addWidget(scroll);

    // The indicator shows until load succeeds. The mappings come second, since they are looked up
    // by the id of the computer that load found.
    m_stack->setCurrentIndex(0);
    load();
    if (m_computer)
        loadMappings();
}

// Fills the figures, the nickname and the imports, on opening and again after a nickname save. The
// mappings are left to loadMappings, so changing a channel keeps a nickname that is typed but not
// yet saved.
void DiveComputerDetailScreen::load()
{
    util::runLogged("load", [this] {
        std::optional<db::DiveComputer> found;
        for (const auto& computer : m_dao.listDiveComputers())
            if (computer.id == m_id)
                found = computer;
        // Unknown or deleted: the progress indicator stays.
        if (!found)
            return;
        // Read before any member is set: if this throws, the page keeps the computer, imports and
        // widgets it had.
        std::vector<db::Dive> recent = m_dao.recentImportsForComputer(found->serial);
        m_computer = found;
        m_recent = std::move(recent);
        // Replaces whatever is in the field with the stored nickname. A computer without one
        // leaves the field empty, which brings up the placeholder.
        m_nickname->setText(QString::fromStdString(found->nickname.value_or(std::string())));

        // load can run more than once, so the earlier labels have to go or the figures would be
        // listed twice.
        clearLayout(qobject_cast<QVBoxLayout*>(m_figures->layout()));
        auto* figures = qobject_cast<QVBoxLayout*>(m_figures->layout());
        // The serial is shown in upper-case hexadecimal: 48879 reads "Serial: BEEF". The unsigned
        // cast keeps a minus sign from appearing. A missing firmware version shows as a question
        // mark, as in the list.
        const struct {
            const char* key;
            QString text;
        } lines[] = {
            {"computer-serial",
             QStringLiteral("Serial: ") + QString::number(static_cast<quint64>(found->serial), 16).toUpper()},
            {"computer-model", QStringLiteral("Model: ") + QString::number(found->model)},
            {"computer-firmware",
             QStringLiteral("Firmware: ") +
                 (found->firmwareVersion ? QString::number(*found->firmwareVersion) : QStringLiteral("?"))},
        };
        for (const auto& line : lines) {
            auto* label = bodyText(line.text, m_figures);
            label->setObjectName(QString::fromLatin1(line.key));
            figures->addWidget(label);
        }
        rebuildImports();
        // Comes last, so that the form appears only once it is filled.
        m_stack->setCurrentIndex(1);
    });
}

// Shows m_recent in the order load received it. The rows are for reading only: they get no tap
// handler.
void DiveComputerDetailScreen::rebuildImports()
{
    clearLayout(m_importsBox);
    auto* parent = m_importsBox->parentWidget();
    if (m_recent.empty()) {
        auto* none = bodyText(QStringLiteral("No imports yet"), parent);
        none->setObjectName(QStringLiteral("computer-no-imports"));
        m_importsBox->addWidget(none);
        return;
    }
    for (const auto& dive : m_recent) {
        SettingRowOptions options;
        // Starts are whole seconds: the milliseconds always read 000.
        options.subtitle = QDateTime::fromSecsSinceEpoch(dive.startTime)
                               .toLocalTime()
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        auto* row = new SettingRow(QStringLiteral("Dive #") + QString::number(dive.dcDiveNumber), std::move(options),
                                   parent);
        row->setObjectName(QStringLiteral("computer-import-") + QString::fromStdString(dive.id));
        m_importsBox->addWidget(row);
    }
}

// Reads the cylinders along with the mappings, because each channel's combo box offers all of
// them.
void DiveComputerDetailScreen::loadMappings()
{
    if (!m_computer)
        return;
    util::runLogged("loadMappings", [this] {
        // Both reads go into locals first, so a failing second read cannot leave new mappings
        // beside old cylinders.
        std::vector<db::PressureMapping> mappings = m_dao.listPressureMappings(m_computer->id);
        std::vector<db::Cylinder> cylinders = m_dao.listCylinders();
        m_mappings = std::move(mappings);
        m_cylinders = std::move(cylinders);
        rebuildMappings();
    });
}

// Makes one row per mapping. Item 0 of its combo box is "unmapped", and the cylinders follow in
// the order they were read.
void DiveComputerDetailScreen::rebuildMappings()
{
    clearLayout(m_mappingsBox);
    auto* parent = m_mappingsBox->parentWidget();
    if (m_mappings.empty()) {
        // Too long for one line on a narrow window: the one label here that wraps.
        auto* none = new QLabel(QStringLiteral("No pressure channels mapped yet. Add a channel manually for channel "
                                               "0–3 if your device logs pressure."),
                                parent);
        none->setWordWrap(true);
        none->setObjectName(QStringLiteral("computer-no-mappings"));
        m_mappingsBox->addWidget(none);
        return;
    }
    for (const auto& mapping : m_mappings) {
        auto* box = new QComboBox;
        box->setObjectName(QStringLiteral("computer-channel-") + QString::number(mapping.channelIndex) +
                           QStringLiteral("-cylinder"));
        // A cylinder deleted since shows the hint: no entry matches it.
        box->setPlaceholderText(QStringLiteral("unmapped"));
        // The invalid QVariant marks the absence of a cylinder, and the handler below turns it
        // into nullopt. The other items carry the cylinder's id as text.
        box->addItem(QStringLiteral("unmapped"), QVariant());
        // Starts at 0 for a channel without a cylinder and at -1, no selection, for one with a
        // cylinder. With cylinders A and B and the channel mapped to B, adding B brings the count
        // to 3, so selected becomes 2.
        int selected = mapping.cylinderId ? -1 : 0;
        for (const auto& cylinder : m_cylinders) {
            box->addItem(QString::fromStdString(cylinder.label) + QStringLiteral(" (") +
                             QString::fromStdString(cylinder.role) + QStringLiteral(")"),
                         QString::fromStdString(cylinder.id));
            if (mapping.cylinderId == cylinder.id)
                selected = box->count() - 1;
        }
        box->setCurrentIndex(selected);
        // Copied for the handler, because loadMappings replaces m_mappings and a reference into it
        // would dangle.
        const std::int64_t channel = mapping.channelIndex;
        // activated is emitted for a choice by the user and not by setCurrentIndex, so building
        // the rows writes nothing back to the database.
        connect(box, &QComboBox::activated, this, [this, box, channel](int index) {
            const QVariant value = box->itemData(index);
            setMapping(channel, value.isValid() ? std::optional(value.toString().toStdString()) : std::nullopt);
        });
        SettingRowOptions options;
        options.trailing = box;
        auto* row = new SettingRow(QStringLiteral("Channel ") + QString::number(channel), std::move(options), parent);
        row->setObjectName(QStringLiteral("computer-channel-") + QString::number(channel));
        m_mappingsBox->addWidget(row);
    }
}

void DiveComputerDetailScreen::saveNickname()
{
    if (!m_computer)
        return;
    util::runLogged("saveNickname", [this] {
        // "  Reef  " is saved as "Reef". A field holding only spaces becomes nullopt, which stands
        // for no nickname.
        const QString nickname = m_nickname->text().trimmed();
        const std::optional<std::string> typed =
            nickname.isEmpty() ? std::nullopt : std::optional(nickname.toStdString());
        // m_list is a QPointer: it is null if saveThrough was not called and turns null when the
        // list's notifier is destroyed. Either way of saving gets the computer as this page last
        // loaded it, not just its id.
        const db::SavedEdit saved =
            m_list ? m_list->saveNickname(*m_computer, typed) : m_dao.saveComputerNickname(*m_computer, typed);
        // With the record gone there is nothing to reload, and returning here leaves the typed
        // text in the field.
        if (saved.recordGone) {
            MessageBar::showNotice(this, deletedMeanwhileNotice(QStringLiteral("this computer")), kSavedOverNoticeMs);
            return;
        }
        // Renews m_computer as well as the field, so that the next save starts from the row as it
        // is now stored.
        load();
        if (!saved.overwritten.empty())
            MessageBar::showNotice(this, savedOverNotice(saved.overwritten, QStringLiteral("this computer")),
                             kSavedOverNoticeMs);
    });
}

// Works from the mappings last loaded: with channels 0, 1 and 3 in use, the new one is 2. Storing
// it without a cylinder makes it come back from the reload as a row that reads "unmapped".
void DiveComputerDetailScreen::addChannel()
{
    std::vector<std::int64_t> used;
    for (const auto& mapping : m_mappings)
        used.push_back(mapping.channelIndex);
    setMapping(nextFreeChannel(used), std::nullopt);
}

// Serves both the combo boxes and addChannel. The mappings are read again after the write instead
// of being edited in memory, so the rows show what the database holds.
void DiveComputerDetailScreen::setMapping(std::int64_t channel, const std::optional<std::string>& cylinderId)
{
    if (!m_computer)
        return;
    util::runLogged("setPressureMapping", [&] {
        m_dao.setPressureMapping(channel, m_computer->id, cylinderId);
        loadMappings();
    });
}

} // namespace kb::ui
