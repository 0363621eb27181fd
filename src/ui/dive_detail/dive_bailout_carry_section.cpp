/*
 * Shows one dive's bailout carry as rows of tappable values and sends each change straight to the
 * equipment store. A click reaches editFill, editGas, remove or addCylinder, which asks through
 * m_prompt or m_picker where it needs input and hands the write to writeThenReload. From there
 * reload reads m_rows afresh and rebuild replaces the row widgets, so the screen follows what the
 * store returns and is not patched by hand. A tick of the watch ends in the same reload. The
 * buttons carry just a row index, which ties the built widgets to the m_rows they were built from.
 */
#include "ui/dive_detail/dive_bailout_carry_section.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "data/db/sync/sync_watch.h"
#include "ui/components/app_icons.h"
#include "ui/components/gas_input_rules.h"
#include "ui/components/number_check.h"
#include "ui/components/painted_label.h"
#include "ui/components/theme_follower.h"
#include "ui/dive_detail/dive_bailout_inputs.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/theme/app_theme.h"
#include "util/number_text.h"

namespace kb::ui {

namespace {

/// A typed fill judged as any cylinder's pressure: whole bar, above 0, at
/// most what a cylinder can hold.
NumberVerdict fillVerdict(const QString& text) { return checkNumber(text, gas_rules::cylinderPressure(true)); }

QPushButton* textButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setProperty("kbVariant", QStringLiteral("text"));
    return button;
}

/// A value that is tapped to edit: plain body text, no button chrome.
QPushButton* tappableValue(const QString& text, int width, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // Fixed widths keep the gas and fill columns lined up from row to row, whatever the length of
    // their texts.
    button->setFixedWidth(width);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; padding: 0px; "
                                         "text-align: left; font-size: 14px; font-weight: 400; color: %1; }")
                              .arg(toQColor(PaletteContext::palette(parent).textPrimary).name()));
    return button;
}

} // namespace

// Builds the frame with the empty text in it, as m_rows holds nothing yet; the first read waits
// for the event loop. The timer has the section as its context, so one destroyed before then is
// not called back.
DiveBailoutCarrySection::DiveBailoutCarrySection(std::string diveId, db::EquipmentDao& equipment, QWidget* parent)
    : QWidget(parent)
    , m_diveId(std::move(diveId))
    , m_equipment(equipment)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(0);
    column->addWidget(makeSmallTitle(QStringLiteral("Bailout carry"), this));
    m_rowsBox = new QWidget(this);
    auto* rowsColumn = new QVBoxLayout(m_rowsBox);
    rowsColumn->setContentsMargins(0, 0, 0, 0);
    rowsColumn->setSpacing(0);
    column->addWidget(m_rowsBox);
    auto* add = textButton(QStringLiteral("Add cylinder"), this);
    add->setObjectName(QStringLiteral("carry-add"));
    setThemedIcon(add, AppIcon::plus, &ThemePalette::accentPrimary, 18);
    connect(add, &QPushButton::clicked, this, &DiveBailoutCarrySection::addCylinder);
    column->addWidget(add, 0, Qt::AlignLeft);
    rebuild();
    QTimer::singleShot(0, this, [this] {
        // Watched before the read: a change between the two ticks after it.
        subscribe();
        reload();
    });
}

void DiveBailoutCarrySection::subscribe()
{
    runLogged("Bailout carry watch", [this] {
        // Any dive's carry rows fire it. Its first tick only says it is
        // there (the read after it has the rows); a change committed before
        // that tick has one of its own.
        m_watch = m_equipment.watchBailoutCarryChanges();
        // std::exchange hands back the old flag and clears it: the first tick sees true and is
        // dropped, later ones see false and reload. With the section as context, the connection
        // ends when the section is destroyed.
        connect(m_watch.get(), &db::SyncWatch::changed, this, [this] {
            if (!std::exchange(m_firstTick, false))
                reload();
        });
    });
}

void DiveBailoutCarrySection::reload()
{
    // Counted before the read, so a read that throws counts as well.
    ++m_reloads;
    runLogged("Bailout carry reload", [this] {
        // If this throws, the assignment and the rebuild are both skipped, and the rows already on
        // screen stay together with the m_rows they were built from.
        m_rows = m_equipment.listBailoutCarryWithCylinders(m_diveId);
        // The register matters just for the empty text, so it is read when the dive carries
        // nothing. With rows present the vector stays empty, any_of gives false, and rebuild does
        // not look at the flag.
        const std::vector<db::Cylinder> cylinders =
            m_rows.empty() ? m_equipment.listCylinders() : std::vector<db::Cylinder>{};
        m_registerHoldsBailout =
            std::any_of(cylinders.begin(), cylinders.end(), [](const db::Cylinder& c) { return c.role == "bailout"; });
        rebuild();
    });
}

// The write has run by the time this returns, which is why callers may capture their locals by
// reference. After a failed write nothing is read, and the rows stay as shown.
void DiveBailoutCarrySection::writeThenReload(const char* step, const std::function<void()>& write)
{
    // The read after the write is what the section shows; its commit does
    // not tick the section's watch to read it again.
    if (runLogged(step, [&] { db::writeWithoutEcho(m_watch.get(), write); }))
        reload();
}

void DiveBailoutCarrySection::editFill(std::size_t index)
{
    if (index >= m_rows.size())
        return;
    // A copy, because the prompt runs an event loop of its own: a tick during it can reload and
    // replace m_rows, and a reference would then dangle.
    const db::BailoutCarryWithCylinder row = m_rows[index];
    // The prompt starts from the shown fill, which may be the cylinder's working pressure. "OK" on
    // an untouched 232 therefore stores 232 as the row's own fill, and a later change of the
    // working pressure no longer shows in this row.
    const std::optional<QString> typed = m_prompt(this, QStringLiteral("Fill pressure (bar)"),
                                                  QString::number(shownFill(row)), QString(), true, &fillMessage);
    if (!typed)
        return;
    // The value is the one the prompt's check accepted, so "+200" or "200,0"
    // is stored rather than dropped after "OK".
    const std::optional<double> checked = fillVerdict(*typed).value;
    // A prompt set through setTextPrompt need not run the check it is given, so a text without an
    // accepted value ends here too.
    if (!checked)
        return;
    // Whole by the rule and bounded, so the conversion is exact.
    const auto fill = static_cast<std::int64_t>(*checked);
    writeThenReload("Bailout carry fill",
                    [&] { m_equipment.updateBailoutCarry(row.carry.id, std::nullopt, fill); });
}

void DiveBailoutCarrySection::editGas(std::size_t index)
{
    if (index >= m_rows.size())
        return;
    // Copied for the same reason as in editFill: m_rows may be replaced while the prompt is open.
    const db::BailoutCarryWithCylinder row = m_rows[index];
    const std::optional<QString> typed =
        m_prompt(this, QStringLiteral("Gas mix"), QString::fromStdString(row.carry.gasMix),
                 QStringLiteral("e.g. 21/35, 50, 100"), false, &gasMessage);
    // A text that names no gas would leave the carried cylinder out of every
    // bailout figure without a word.
    if (!typed || typed->trimmed().isEmpty() || !gasMessage(*typed).isEmpty())
        return;
    // Trimmed because the gas parser takes no spaces: " 21/35 " has to be stored as "21/35" to be
    // readable later.
    const std::string gas = typed->trimmed().toStdString();
    writeThenReload("Bailout carry gas", [&] { m_equipment.updateBailoutCarry(row.carry.id, gas); });
}

void DiveBailoutCarrySection::remove(std::size_t index)
{
    if (index >= m_rows.size())
        return;
    // The row is deleted by its id, not its position, since positions shift whenever the list is
    // read again.
    const std::string id = m_rows[index].carry.id;
    writeThenReload("Bailout carry remove", [&] { m_equipment.deleteBailoutCarry(id); });
}

void DiveBailoutCarrySection::addCylinder()
{
    // Counted before the picker opens, so a reload while it is open does not alter the number
    // passed on below.
    const auto shownRows = static_cast<std::int64_t>(m_rows.size());
    std::vector<db::Cylinder> cylinders;
    // A failed read stops here. Going on with the empty vector would open a sheet claiming that no
    // cylinders are defined.
    if (!runLogged("Bailout carry cylinders", [&] { cylinders = m_equipment.listCylinders(); }))
        return;
    // The picker runs an event loop in which the section itself can be deleted, so members may be
    // touched again only after this pointer is checked.
    QPointer<DiveBailoutCarrySection> alive(this);
    const std::optional<db::Cylinder> chosen = m_picker(this, cylinders);
    if (!alive || !chosen)
        return;
    writeThenReload("Bailout carry add",
                    [&] { m_equipment.addBailoutCarry(m_diveId, chosen->id, shownRows + 1); });
}

// Tests whether a fill is stored, not its size: a stored 0 would show as 0 and not fall back to
// the working pressure.
std::int64_t DiveBailoutCarrySection::shownFill(const db::BailoutCarryWithCylinder& row)
{
    return row.carry.fillPressureBar ? *row.carry.fillPressureBar : row.cylinder.workingPressureBar;
}

// A cylinder of 6.8 litres at 232 bar holds 1577.6, shown as "1578L". A product outside the 64-bit
// range cannot go through the integer rounding and is written by fixedDecimals without decimals
// instead.
QString DiveBailoutCarrySection::gasVolumeText(double volumeLiters, std::int64_t fillBar)
{
    const double litres = volumeLiters * static_cast<double>(fillBar);
    const QString number =
        util::fitsInt64(litres) ? QString::number(util::roundHalfAway(litres)) : QString::fromStdString(util::fixedDecimals(litres, 0));
    return number + QStringLiteral("L");
}

QString DiveBailoutCarrySection::cylinderSubtitle(const db::Cylinder& cylinder)
{
    QString volume;
    // An exception leaving here would break off showCylinderSheet while it builds its tiles, so a
    // volume shortestDouble refuses is written with one decimal.
    try {
        volume = QString::fromStdString(util::shortestDouble(cylinder.volumeLiters));
    } catch (const std::exception&) {
        volume = QString::fromStdString(util::fixedDecimals(cylinder.volumeLiters, 1));
    }
    return volume + QStringLiteral("L @ ") + QString::number(cylinder.workingPressureBar) + QStringLiteral(" bar");
}

// Uses the same verdict as editFill, so the prompt closes on exactly the texts whose value
// editFill can store.
QString DiveBailoutCarrySection::fillMessage(const QString& text)
{
    return fillVerdict(text).message;
}

// Blank text gets no message, so "OK" on it closes the prompt and editGas then leaves the row as
// it was. Other text must pass the parser that carriedBailoutGases uses: "50/60" adds up to 110
// percent and gets the message.
QString DiveBailoutCarrySection::gasMessage(const QString& text)
{
    if (text.trimmed().isEmpty() || parseBailoutGasMix(text.trimmed().toStdString()))
        return {};
    return QStringLiteral("Not a gas: write O2/He such as 21/35, or O2 alone such as 50 or 100");
}

std::optional<QString> DiveBailoutCarrySection::showTextPrompt(QWidget* parent, const QString& title,
                                                               const QString& initial, const QString& hint,
                                                               bool numeric, const TextCheck& check)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("carry-prompt"));
    dialog.setWindowTitle(title);
    auto* column = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(title, &dialog);
    heading->setObjectName(QStringLiteral("carry-prompt-title"));
    column->addWidget(heading);
    auto* field = new QLineEdit(initial, &dialog);
    field->setObjectName(QStringLiteral("carry-prompt-field"));
    field->setPlaceholderText(hint);
    // The hint steers on-screen keyboards and does not filter what a hardware keyboard types; the
    // check on "OK" is what decides.
    if (numeric)
        field->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(field);
    auto* message = new FieldMessage(field->objectName(), &dialog);
    column->addWidget(message);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName("carry-prompt-cancel");
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole)->setObjectName("carry-prompt-ok");
    // Capturing the caller's check by reference holds because exec() below returns before this
    // function does. An empty check accepts any text, and the text is judged trimmed, just as it
    // is returned.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, field, message, &check] {
        const QString why = check ? check(field->text().trimmed()) : QString();
        message->say(why);
        if (why.isEmpty())
            dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column->addWidget(buttons);
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return field->text().trimmed();
}

std::optional<db::Cylinder> DiveBailoutCarrySection::showCylinderSheet(QWidget* parent,
                                                                       const std::vector<db::Cylinder>& cylinders)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    // Declared before the sheet, so it outlives the sheet whose tiles write to it.
    std::optional<db::Cylinder> chosen;
    BottomSheet sheet(parent ? parent->window() : nullptr, content);
    sheet.setObjectName(QStringLiteral("carry-sheet"));
    if (cylinders.empty()) {
        column->setContentsMargins(16, 16, 16, 16);
        auto* none = new QLabel(QStringLiteral("No cylinders defined. Add one in Equipment → Cylinders first."), content);
        none->setObjectName(QStringLiteral("carry-sheet-empty"));
        column->addWidget(none);
    }
    for (std::size_t i = 0; i < cylinders.size(); ++i) {
        // Each tile's handler keeps its own copy, so it does not depend on the caller's vector.
        const db::Cylinder cylinder = cylinders[i];
        auto* tile = new QPushButton(content);
        tile->setObjectName(QStringLiteral("carry-sheet-tile-%1").arg(i));
        tile->setText(QString::fromStdString(cylinder.label) + QLatin1Char('\n') + cylinderSubtitle(cylinder));
        // A plain row of the sheet, not an accent button: the sheet's text
        // colour on its own surface (a button's text would be the page's).
        tile->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; text-align: left; "
                                           "padding: 8px 16px; font-weight: 400; }")
                                .arg(toQColor(PaletteContext::palette(parent).textPrimary).name()));
        QObject::connect(tile, &QPushButton::clicked, &sheet, [&chosen, cylinder, &sheet] {
            chosen = cylinder;
            sheet.accept();
        });
        column->addWidget(tile);
    }
    // Closing the sheet without pressing a tile gives no cylinder; with an empty list that is the
    // one way out.
    if (sheet.exec() != QDialog::Accepted)
        return std::nullopt;
    return chosen;
}

QString DiveBailoutCarrySection::emptyText(bool registerHoldsBailout)
{
    // "Configured" would deny the register's bailout cylinders: they are
    // there, only none of them is marked as carried on this dive yet.
    return registerHoldsBailout ? QStringLiteral("No bailout cylinders carried on this dive")
                                : QStringLiteral("No bailout cylinders configured");
}

void DiveBailoutCarrySection::rebuild()
{
    // The cast relies on the constructor having given m_rowsBox a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(m_rowsBox->layout());
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The old widgets live on until the event loop deletes them. With their names cleared,
            // a lookup of "carry-row-0" finds the new row and not the one on its way out.
            w->setObjectName(QString());
            for (QWidget* child : w->findChildren<QWidget*>())
                child->setObjectName(QString());
            // Taking an item from the layout leaves its widget a visible child of m_rowsBox, so it
            // would be painted over the new rows until deleted.
            w->hide();
            // Later: the sender of the action being handled may be inside.
            w->deleteLater();
        }
        // takeAt passes ownership of the layout item to the caller; deleting the item does not
        // delete its widget.
        delete item;
    }
    if (m_rows.empty()) {
        auto* empty =
            new PaintedLabel(emptyText(m_registerHoldsBailout), textFont(14), &ThemePalette::textPrimary, m_rowsBox);
        empty->setObjectName(QStringLiteral("carry-empty"));
        empty->setContentsMargins(0, 8, 0, 8);
        column->addWidget(empty);
        return;
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const db::BailoutCarryWithCylinder& row = m_rows[i];
        auto* line = new QWidget(m_rowsBox);
        line->setObjectName(QStringLiteral("carry-row-%1").arg(i));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 4, 0, 4);
        h->setSpacing(0);
        auto* order = new PaintedLabel(QString::number(row.carry.bailoutOrder), textFont(14), &ThemePalette::textPrimary,
                                       line);
        order->setObjectName(QStringLiteral("carry-order-%1").arg(i));
        order->setFixedWidth(20);
        h->addWidget(order);
        auto* label = new PaintedLabel(QString::fromStdString(row.cylinder.label), textFont(14),
                                       &ThemePalette::textPrimary, line);
        label->setObjectName(QStringLiteral("carry-label-%1").arg(i));
        // The label alone stretches and takes up the spare width, which keeps the fixed columns to
        // its right aligned.
        h->addWidget(label, 1);
        auto* gas = tappableValue(QString::fromStdString(row.carry.gasMix), 60, line);
        gas->setObjectName(QStringLiteral("carry-gas-%1").arg(i));
        // The handler holds the index, not the row, because reload replaces m_rows. The actions
        // check the index against the current size before using it.
        connect(gas, &QPushButton::clicked, this, [this, i] { editGas(i); });
        h->addWidget(gas);
        // One value feeds both the button and the volume, so they cannot disagree: 11.1 litres
        // with a fill of 200 reads "200 bar" and "2220L".
        const std::int64_t fill = shownFill(row);
        auto* fillButton = tappableValue(QString::number(fill) + QStringLiteral(" bar"), 80, line);
        fillButton->setObjectName(QStringLiteral("carry-fill-%1").arg(i));
        connect(fillButton, &QPushButton::clicked, this, [this, i] { editFill(i); });
        h->addWidget(fillButton);
        auto* volume = new PaintedLabel(gasVolumeText(row.cylinder.volumeLiters, fill), textFont(12),
                                        &ThemePalette::border, line);
        volume->setObjectName(QStringLiteral("carry-volume-%1").arg(i));
        volume->setFixedWidth(70);
        h->addWidget(volume);
        auto* removeButton = makeCloseButton(QStringLiteral("Remove"), 18, line);
        removeButton->setObjectName(QStringLiteral("carry-remove-%1").arg(i));
        connect(removeButton, &QToolButton::clicked, this, [this, i] { remove(i); });
        h->addWidget(removeButton);
        column->addWidget(line);
    }
}

} // namespace kb::ui
