/*
 * Lists the cylinders under role headings and edits one on a form page whose writes pass through
 * the list's holder. On the form, m_role holds the role and the text fields hold the rest until
 * save reads them; load and changeRole set m_role, and showForm then brings the role box and the
 * bailout row into line. Saving checks the numbers first, then settles the bailout number, and
 * only then adds a record or writes the changes to the loaded one. A stored cylinder has to be
 * loaded before it can be saved or removed.
 */
#include "ui/equipment/cylinder_screens.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/components/page_key.h"
#include "ui/components/saved_over_notice.h"
#include "ui/components/component_button.h"
#include "ui/components/component_style.h"
#include "ui/components/gas_input_rules.h"
#include "ui/components/number_check.h"
#include "ui/components/page_app_bar.h"
#include "ui/components/painted_label.h"
#include "ui/components/setting_row.h"
#include "ui/equipment/equipment_text.h"
#include "ui/shell/message_bar.h"
#include "util/error_text.h"

namespace kb::ui {
namespace {

// What a cylinder can physically be; a field left empty stores no value.
const NumberRule kVolumeRule = gas_rules::cylinderVolume(/*required=*/false);
const NumberRule kPressureRule = gas_rules::cylinderPressure(/*required=*/false);
// Applied on saving only while the role is bailout; other roles store no number.
const NumberRule kOrderRule{.min = 1, .max = 99, .whole = true};

// Stacks caption and field in one box. When both check and rule are given, it also adds a number
// check with its message under the field and hands the check back through the pointer.
QWidget* cylinderLabelled(const QString& caption, QWidget* field, QWidget* parent, CheckedNumber** check = nullptr,
                          const NumberRule* rule = nullptr)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* label = new PaintedLabel(caption, textFont(13, 500), &ThemePalette::textSecondary, box);
    layout->addWidget(label);
    field->setParent(box);
    layout->addWidget(field);
    if (check && rule) {
        // The cast is not tested at run time: a caller that passes a rule must pass a QLineEdit.
        auto* line = static_cast<QLineEdit*>(field);
        *check = new CheckedNumber(line, *rule, box);
        layout->addWidget((*check)->message());
        // The handler keeps this copy because check is only the address of the caller's variable.
        // As the connection's context object, the number check also ends the connection when it is
        // destroyed.
        CheckedNumber* bound = *check;
        // textEdited fires for typing but not for setText, so load can fill the field without
        // starting a check.
        QObject::connect(line, &QLineEdit::textEdited, bound, [bound] { bound->check(); });
    }
    return box;
}

} // namespace

// --- List ------------------------------------------------------------------

CylindersListScreen::CylindersListScreen(db::EquipmentDao& dao, NavStack& navigator, OpenCylinderAnalyses openAnalyses,
                                         QWidget* parent)
    : EquipmentListPage(QStringLiteral("Cylinders"), QStringLiteral("cylinders"), navigator, parent)
    , m_dao(dao)
    , m_openAnalyses(std::move(openAnalyses))
    , m_notifier(adoptHolder(std::make_unique<CylindersNotifier>(dao)))
{
    auto* empty = new QWidget;
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch(1);
    // Two centred lines.
    for (const QString& line :
         {QStringLiteral("No cylinders yet."), QStringLiteral("Most CCR rigs use O2 + Diluent + Bailout.")}) {
        auto* text = new PaintedLabel(line, textFont(15), &ThemePalette::textSecondary, empty);
        text->setAlignment(Qt::AlignCenter);
        emptyLayout->addWidget(text, 0, Qt::AlignHCenter);
    }
    auto* seed = new AccentButton(
        QStringLiteral("Set up standard CCR cylinders"),
        [this] { util::runLogged("seedStandard", [this] { m_notifier->seedStandard(); }); }, AppIcon::magicWand, empty);
    seed->setObjectName(QStringLiteral("cylinders-seed"));
    emptyLayout->addSpacing(16);
    emptyLayout->addWidget(seed, 0, Qt::AlignHCenter);
    // The spare height is split one part above and two below: of 300 spare pixels, 100 go above
    // the text and 200 below the button.
    emptyLayout->addStretch(2);

    auto* add = setAddButton(QStringLiteral("Add cylinder"), QStringLiteral("cylinders-add"));
    connect(add, &QToolButton::clicked, this, [this] { openDetail(std::nullopt); });
    startList(empty, /*withProgress=*/false);
}

// Opens the form for a stored cylinder, or an empty one when there is no id. The analyses opener
// is copied, so the list still has it for the next page.
void CylindersListScreen::openDetail(std::optional<std::string> id)
{
    auto* detail = new CylinderDetailScreen(m_dao, navigator(), std::move(id), m_openAnalyses);
    // The detail's saves come back through the holder, row by row.
    detail->saveThrough(m_notifier);
    pushPage(detail);
}

// Goes through the cylinders once for each role, so the groups follow kCylinderRoleOrder and the
// holder's order is kept within a group. A role outside that order matches no pass and gets no
// row.
void CylindersListScreen::rebuild()
{
    const auto cylinders = m_notifier->cylinders();
    if (showsNoRows(cylinders.empty()))
        return;
    QWidget* content = nullptr;
    QVBoxLayout* layout = newRowsLayout(content, 96); // room under the add button
    for (const char* role : kCylinderRoleOrder) {
        bool headed = false;
        for (const auto& cylinder : cylinders) {
            // cylinder.role is a std::string, so this compares the text and not the pointers.
            if (cylinder.role != role)
                continue;
            // The heading is created at the first match, so a role without cylinders shows no
            // heading.
            if (!headed) {
                auto* header = new PaintedLabel(cylinderRoleLabel(QString::fromLatin1(role)), textFont(16, 600),
                                                &ThemePalette::textPrimary, content);
                header->setObjectName(QStringLiteral("cylinders-group-") + QString::fromLatin1(role));
                layout->addSpacing(headed ? 0 : 8);
                layout->addWidget(header);
                headed = true;
            }
            SettingRowOptions options;
            options.subtitle = cylinderCapacityText(cylinder);
            // Copied for the tap handler, which runs after the loop's cylinder is gone.
            const std::string id = cylinder.id;
            options.onTap = [this, id] { openDetail(id); };
            auto* row = new SettingRow(cylinderTitle(cylinder), std::move(options), content);
            row->setObjectName(QStringLiteral("cylinder-row-") + QString::fromStdString(id));
            layout->addWidget(row);
        }
    }
    showRows(content);
}

// --- Detail ----------------------------------------------------------------

CylinderDetailScreen::CylinderDetailScreen(db::EquipmentDao& dao, NavStack& navigator,
                                           std::optional<std::string> cylinderId, OpenCylinderAnalyses openAnalyses,
                                           QWidget* parent)
    : EquipmentPage(QStringLiteral("Cylinder"), QStringLiteral("cylinder-detail"), navigator, parent)
    , m_dao(dao)
    , m_id(std::move(cylinderId))
    , m_openAnalyses(std::move(openAnalyses))
{
    auto* saveButton = appBar()->addAction(AppIcon::check, QStringLiteral("Save"), QStringLiteral("cylinder-save"));
    connect(saveButton, &QToolButton::clicked, this, &CylinderDetailScreen::save);
    // Ctrl+S saves the form, as on a dive and a plan.
    addPageKey(this, QKeySequence::Save, QStringLiteral("cylinder-save-key"), [this] { save(); });
    if (m_id) {
        auto* deleteButton =
            appBar()->addAction(AppIcon::deleteBin, QStringLiteral("Delete"), QStringLiteral("cylinder-delete"));
        connect(deleteButton, &QToolButton::clicked, this, &CylinderDetailScreen::remove);
    }

    m_stack = new QStackedWidget(this);
    body()->addWidget(m_stack, 1);
    // Has to be the first page in the stack: showForm uses index 0 for progress and 1 for the
    // form.
    addProgressPage(*m_stack, QStringLiteral("cylinder-progress"));

    auto* scroll = makeScrollArea(QStringLiteral("cylinder-form"), m_stack);
    auto* form = new QWidget;
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_label = new QLineEdit;
    m_label->setObjectName(QStringLiteral("cylinder-label"));
    layout->addWidget(cylinderLabelled(QStringLiteral("Label"), m_label, form));

    m_roleBox = new QComboBox;
    m_roleBox->setObjectName(QStringLiteral("cylinder-role"));
    // The entries are the role strings as they are stored, because the chosen text itself becomes
    // m_role and is written to the record.
    for (const char* role : kCylinderRoleOrder)
        m_roleBox->addItem(QString::fromLatin1(role));
    layout->addWidget(cylinderLabelled(QStringLiteral("Role"), m_roleBox, form));
    connect(m_roleBox, &QComboBox::activated, this, [this](int index) { changeRole(m_roleBox->itemText(index)); });

    m_order = new QLineEdit;
    m_order->setObjectName(QStringLiteral("cylinder-bailout-order"));
    m_order->setInputMethodHints(Qt::ImhDigitsOnly);
    // The whole box is kept, so that showForm can hide caption, field and message together.
    m_orderRow = cylinderLabelled(QStringLiteral("Bailout order (#)"), m_order, form, &m_orderCheck, &kOrderRule);
    layout->addWidget(m_orderRow);

    m_volume = new QLineEdit;
    m_volume->setObjectName(QStringLiteral("cylinder-volume"));
    // The hint only guides on-screen keyboards; what counts as a valid number is decided by the
    // check.
    m_volume->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    layout->addWidget(cylinderLabelled(QStringLiteral("Volume (L)"), m_volume, form, &m_volumeCheck, &kVolumeRule));

    m_pressure = new QLineEdit;
    m_pressure->setObjectName(QStringLiteral("cylinder-pressure"));
    m_pressure->setInputMethodHints(Qt::ImhDigitsOnly);
    layout->addWidget(
        cylinderLabelled(QStringLiteral("Working pressure (bar)"), m_pressure, form, &m_pressureCheck, &kPressureRule));

    m_notes = new QPlainTextEdit;
    m_notes->setObjectName(QStringLiteral("cylinder-notes"));
    m_notes->setFixedHeight(QFontMetrics(m_notes->font()).lineSpacing() * 3 + 16);
    layout->addWidget(cylinderLabelled(QStringLiteral("Notes"), m_notes, form));

    // The row needs a stored id to ask for and an opener to call, so a new cylinder does not get
    // it.
    if (m_id && m_openAnalyses) {
        layout->addSpacing(8);
        SettingRowOptions options;
        options.subtitle = QStringLiteral("Analyzer readings saved for this cylinder");
        // The label is taken from the loaded record at the time of the tap, so text typed but not
        // yet saved is not passed on. Before a record is loaded, no label is given.
        options.onTap = [this] {
            util::runLogged("openAnalyses", [this] {
                m_openAnalyses(*m_id,
                               m_cylinder ? std::optional(QString::fromStdString(m_cylinder->label)) : std::nullopt);
            });
        };
        auto* row = new SettingRow(QStringLiteral("Gas analyses"), std::move(options), form);
        row->setObjectName(QStringLiteral("cylinder-analyses"));
        layout->addWidget(row);
        m_analysesRow = row;
    }
    layout->addStretch(1);
    showThrough(*scroll, form);
    m_stack->addWidget(scroll);

    showForm();
    if (m_id)
        load();
}

// Sets only what depends on the role and on loading. The text fields are left alone, so typed
// values survive a change of role.
void CylinderDetailScreen::showForm()
{
    m_stack->setCurrentIndex(m_id && !m_cylinder ? 0 : 1);
    // Selects the entry with this text. If there is none, the box stays as it is, while m_role
    // keeps the role that save will write.
    m_roleBox->setCurrentText(m_role);
    // Hiding the row does not clear its text, so switching from bailout to another role and back
    // brings the same number up again.
    m_orderRow->setVisible(m_role == QLatin1String("bailout"));
}

void CylinderDetailScreen::load()
{
    util::runLogged("load", [this] {
        const auto cylinder = m_dao.getCylinder(*m_id);
        // A cylinder that is gone leaves the progress indicator up.
        if (!cylinder)
            return;
        // Kept as the base for save, because the field shows the volume only as formatted text.
        m_cylinder = cylinder;
        m_label->setText(QString::fromStdString(cylinder->label));
        m_volume->setText(volumeText(cylinder->volumeLiters));
        m_pressure->setText(QString::number(cylinder->workingPressureBar));
        m_notes->setPlainText(QString::fromStdString(cylinder->notes.value_or(std::string())));
        m_order->setText(cylinder->bailoutOrder ? QString::number(*cylinder->bailoutOrder) : QString());
        m_role = QString::fromStdString(cylinder->role);
        showForm();
    });
}

// Takes over the role chosen in the box; an empty text stands for the current role.
void CylinderDetailScreen::changeRole(const QString& chosen)
{
    const QString role = chosen.isEmpty() ? m_role : chosen;
    // A number is suggested only on the change to bailout with an empty field. A "3" already there
    // stays, and choosing bailout again does not refill a field the diver has emptied.
    if (role == QLatin1String("bailout") && m_order->text().trimmed().isEmpty() && m_role != QLatin1String("bailout")) {
        util::runLogged("nextBailoutOrder", [&] {
            // The list is read before m_role changes. If the read throws, the old role is still
            // set and no number has been filled in.
            const std::int64_t next = nextBailoutOrder(m_dao.listCylinders());
            m_role = role;
            m_order->setText(QString::number(next));
        });
    } else {
        m_role = role;
    }
    showForm();
}

// Works from checks to writing, and each early return leaves the form open with its input.
void CylinderDetailScreen::save()
{
    util::runLogged("save", [this] {
        const QString label = m_label->text().trimmed();
        const std::string notes = m_notes->toPlainText().trimmed().toStdString();
        const bool bailout = m_role == QLatin1String("bailout");
        // Every field says what is wrong with it; nothing is stored while
        // any of them holds an impossible value.
        const NumberVerdict volume = m_volumeCheck->check();
        const NumberVerdict pressure = m_pressureCheck->check();
        // Without the bailout role the row is hidden and the diver could not correct it, so an
        // empty verdict replaces the check. That verdict has to count as ok, or no other role
        // could be saved.
        NumberVerdict order = bailout ? m_orderCheck->check() : NumberVerdict{};
        if (!bailout)
            m_orderCheck->say({});
        if (!volume.ok() || !pressure.ok() || !order.ok()) {
            MessageBar::show(this, refusedSaveText());
            return;
        }
        // A stored cylinder that was not loaded offers nothing to compare with, so nothing is
        // written.
        if (m_id && !m_cylinder)
            return;
        std::optional<std::int64_t> bailoutOrder;
        if (bailout) {
            // Two bailout cylinders never share a number: the diver calls
            // them by it. A new one without a number takes the next free.
            const std::vector<db::Cylinder> all = m_dao.listCylinders();
            // The cylinder being edited is left out, or saving it again would clash with its own
            // number. For a new one, all stored cylinders count as others.
            std::vector<db::Cylinder> others;
            for (const db::Cylinder& c : all)
                if (!m_id || c.id != *m_id)
                    others.push_back(c);
            if (order.value) {
                // The rule lets only whole numbers through, so the cast drops nothing.
                bailoutOrder = static_cast<std::int64_t>(*order.value);
                for (const db::Cylinder& other : others) {
                    // Only bailout cylinders can clash. If another one holds 2 and the form says
                    // 2, the field's message names that cylinder and nothing is stored.
                    if (other.role == "bailout" && other.bailoutOrder == bailoutOrder) {
                        m_orderCheck->say(QStringLiteral("#%1 is already used by %2")
                                              .arg(*bailoutOrder)
                                              .arg(QString::fromStdString(other.label)));
                        MessageBar::show(this, refusedSaveText());
                        return;
                    }
                }
            } else if (!m_id) {
                bailoutOrder = nextBailoutOrder(others);
            }
        }
        // An empty pressure stays empty here because the two paths below fill it differently: a
        // new cylinder gets 200, an edited one keeps its loaded value.
        const std::optional<std::int64_t> pressureBar =
            pressure.value ? std::optional(static_cast<std::int64_t>(*pressure.value)) : std::nullopt;
        if (!m_id) {
            // Empty fields of a new cylinder fall back to "New cylinder", 5 litres and 200 bar.
            // The page closes only after the insert has returned.
            m_createdId = addRowThrough(m_list.data(), [&] {
                return m_dao.addCylinder(label.isEmpty() ? std::string("New cylinder") : label.toStdString(),
                                         m_role.toStdString(), volume.value.value_or(5.0), pressureBar.value_or(200),
                                         bailoutOrder, notes);
            });
            closePage();
            return;
        }
        // The edit is what the form holds against what it loaded; a field
        // whose text still shows the loaded value keeps the loaded value, so
        // a display rounding never counts as the diver's change.
        const db::Cylinder& loaded = *m_cylinder;
        // A copy, so that values without a field on the form are written back as loaded.
        db::Cylinder edited = loaded;
        if (label != QString::fromStdString(loaded.label).trimmed())
            edited.label = label.toStdString();
        edited.role = m_role.toStdString();
        // An emptied field does not remove the number: a bailout cylinder loaded with 3 keeps 3.
        // Any other role drops it.
        edited.bailoutOrder = bailout ? (bailoutOrder ? bailoutOrder : loaded.bailoutOrder) : std::nullopt;
        // Compares the shown texts, not the numbers. If 11.097 were displayed as 11.1, the
        // untouched field would keep 11.097, while typing 12 stores 12.
        if (m_volume->text() != volumeText(loaded.volumeLiters))
            edited.volumeLiters = volume.value.value_or(loaded.volumeLiters);
        edited.workingPressureBar = pressureBar.value_or(loaded.workingPressureBar);
        // Both sides are trimmed, so blanks around the stored notes do not count as a change.
        // Notes that were emptied are stored as none.
        if (notes != QString::fromStdString(loaded.notes.value_or(std::string())).trimmed().toStdString())
            edited.notes = notes.empty() ? std::nullopt : std::optional(notes);
        // loaded refers into m_cylinder, so the reload that replaces it must come after this call.
        const db::SavedEdit saved =
            saveRowThrough(m_list.data(), loaded.id, [&] { return m_dao.saveCylinderEdit(loaded, edited); });
        if (saved.recordGone) {
            // The form keeps what the diver typed: nothing of it is lost.
            MessageBar::showNotice(this, deletedMeanwhileNotice(QStringLiteral("this cylinder")), kSavedOverNoticeMs);
            return;
        }
        // Brings in the record as it is now stored, so that the next save is compared with it.
        load();
        if (!saved.overwritten.empty())
            MessageBar::showNotice(this, savedOverNotice(saved.overwritten, QStringLiteral("this cylinder")),
                             kSavedOverNoticeMs);
    });
}

// Does nothing for a new cylinder or before loading. If the deletion throws, closePage is not
// reached and the page stays open.
void CylinderDetailScreen::remove()
{
    if (!m_id || !m_cylinder)
        return;
    util::runLogged("delete", [this] {
        saveRowThrough(m_list.data(), *m_id, [this] { m_dao.softDeleteCylinder(*m_id); });
        closePage();
    });
}

} // namespace kb::ui
