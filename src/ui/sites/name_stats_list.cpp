/*
 * Lists names with their dive counts and dates, and lets a row be renamed or removed. refresh()
 * pulls the rows from the caller's actions into the model, which works out the subtitles once for
 * the delegate to paint; with no rows the stack turns to the empty page. A click or key on a row
 * leads through rowClicked() and menuFor() to a dialog, and an accepted dialog calls the rename or
 * remove action. Those actions own the data: what is listed changes only when refresh() is called
 * again.
 */
#include "ui/sites/name_stats_list.h"

#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/components/current_row_keeper.h"
#include "ui/components/number_check.h"
#include "ui/components/painted_label.h"
#include "ui/components/row_menu.h"
#include "ui/components/theme_follower.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/app_theme.h"
#include "util/error_text.h"

namespace kb::ui {

// Only 1 takes the singular, so none reads "0 dives".
QString diveCountText(std::int64_t count)
{
    return count == 1 ? QStringLiteral("1 dive") : QString::number(count) + QStringLiteral(" dives");
}

// The day is that of the machine's own time zone: 23:30 UTC already counts as the next day at
// UTC+1.
QString localDateText(std::int64_t epochSeconds)
{
    return QDateTime::fromSecsSinceEpoch(epochSeconds, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd"));
}

// Compares the days as text, not the times, so three dives on one day give "3 dives" and a single
// date, and the arrow appears only when first and last fall on different days.
QString diveStatsLine(std::int64_t count, std::int64_t firstDiveTime, std::int64_t lastDiveTime)
{
    const QString first = localDateText(firstDiveTime);
    const QString last = localDateText(lastDiveTime);
    QString line = diveCountText(count) + QStringLiteral(" · ") + first;
    if (last != first)
        line += QStringLiteral(" → ") + last;
    return line;
}

// --- Model -------------------------------------------------------------------

void NameStatsModel::setRows(std::vector<NameStatsRow> rows)
{
    // Rows and subtitles have to change together inside the reset: data() reads both with the same
    // index, so m_subtitles must hold one entry per row in the same order.
    beginResetModel();
    m_rows = std::move(rows);
    m_subtitles.clear();
    m_subtitles.reserve(m_rows.size());
    for (const auto& row : m_rows) {
        QString subtitle = diveStatsLine(row.diveCount, row.firstDiveTime, row.lastDiveTime);
        if (!row.note.isEmpty())
            subtitle += QStringLiteral(" · ") + row.note;
        m_subtitles.push_back(std::move(subtitle));
    }
    endResetModel();
}

int NameStatsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant NameStatsModel::data(const QModelIndex& index, int role) const
{
    // This one check covers m_subtitles as well, since it is as long as m_rows.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (role == Qt::DisplayRole)
        return QString::fromStdString(m_rows[row].name);
    if (role == SubtitleRole)
        return m_subtitles[row];
    if (role == EditableRole)
        return m_rows[row].editable;
    return {};
}

// --- Delegate ----------------------------------------------------------------

void NameStatsDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ThemePalette palette = PaletteContext::palette(option.widget);
    // The view paints its rows with one painter, so font, pen and render hint must be put back by
    // restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The content starts 16 pixels in from the left and ends 4 short of the right, while the hover
    // fill below covers the whole row.
    const QRectF box = QRectF(option.rect).adjusted(16, 0, -4, 0);
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(option.rect, toQColor(palette.surfaceCard));
    // The title goes in the upper half of this box and the subtitle in the lower. Room for the
    // dots is kept on rows without a menu too, so the text has the same width in each row.
    const QRectF text = box.adjusted(0, 10, -NameStatsDelegate::kMenuWidth, -10);
    painter->setFont(textFont(16, 500));
    painter->setPen(toQColor(palette.textPrimary));
    // Measured with the font just set; with another font's widths the shortened title could
    // overrun its box.
    const QFontMetricsF titleMetrics(painter->font());
    painter->drawText(QRectF(text.left(), text.top(), text.width(), text.height() / 2),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
    painter->setFont(textFont(13));
    painter->setPen(toQColor(palette.textSecondary));
    const QFontMetricsF subtitleMetrics(painter->font());
    painter->drawText(
        QRectF(text.left(), text.center().y(), text.width(), text.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
        subtitleMetrics.elidedText(index.data(NameStatsModel::SubtitleRole).toString(), Qt::ElideRight, text.width()));
    const QRectF menu(box.right() - NameStatsDelegate::kMenuWidth, box.top(), NameStatsDelegate::kMenuWidth,
                      box.height());
    // Only a sign that the row has a menu, not a button of its own. Stepping back 11 from the
    // centre puts the 22-pixel icon in the middle.
    if (index.data(NameStatsModel::EditableRole).toBool())
        paintMapIcon(*painter, QRectF(menu.center() - QPointF(11, 11), QSizeF(22, 22)), MapIcon::moreVert,
                     toQColor(palette.textSecondary));
    // Half a pixel up, the antialiased line fills the row's last line of pixels instead of being
    // smeared over two.
    painter->setPen(QPen(toQColor(palette.border), 1));
    painter->drawLine(QPointF(box.left(), box.bottom() - 0.5), QPointF(box.right(), box.bottom() - 0.5));
    painter->restore();
}

QSize NameStatsDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), kRowHeight};
}

// --- List --------------------------------------------------------------------

namespace {

// Gives #AARRGGBB with the alpha first, which is how Qt style sheets read eight digits, unlike CSS
// on the web.
QString cssColour(const ThemeColor& colour) { return toQColor(colour).name(QColor::HexArgb); }

/// A dialog in the theme: a title, the caller's body, then the buttons.
QDialog* makeDialog(QWidget* parent, const QString& objectName, const QString& title)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    // The dialog deletes itself once closed, so the prompts that open it never delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMinimumWidth(360);
    const ThemePalette palette = PaletteContext::palette(parent);
    // Both prompts cast dialog->layout() back to QVBoxLayout, so this type has to stay.
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(objectName + QStringLiteral("-title"));
    heading->setStyleSheet(
        QStringLiteral("color: %1; font-size: 18px; font-weight: 600;").arg(cssColour(palette.textPrimary)));
    column->addWidget(heading);
    return dialog;
}

QPushButton* addButton(QDialog* dialog, QHBoxLayout* row, const QString& text, const QString& objectName,
                       bool primary)
{
    auto* button = new QPushButton(text, dialog);
    button->setObjectName(objectName);
    // Only a secondary button is marked; the primary one keeps the default look.
    if (!primary)
        button->setProperty("kbVariant", QStringLiteral("text"));
    row->addWidget(button);
    return button;
}

} // namespace

NameStatsList::NameStatsList(NameStatsTexts texts, NameStatsActions actions, QWidget* parent)
    : QWidget(parent)
    , m_texts(std::move(texts))
    , m_actions(std::move(actions))
{
    setObjectName(m_texts.objectPrefix + QStringLiteral("-list-view"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    auto* empty = new QWidget(m_stack);
    empty->setObjectName(m_texts.objectPrefix + QStringLiteral("-empty"));
    auto* emptyLayout = new QVBoxLayout(empty);
    // With a stretch of 1 above and 2 below, a third of the spare height lies over the icon and
    // the block sits above the middle.
    emptyLayout->addStretch(1);
    auto* icon = new QLabel(empty);
    icon->setObjectName(m_texts.objectPrefix + QStringLiteral("-empty-icon"));
    followTheme(icon, QStringLiteral("pixmap"), [icon, emptyIcon = m_texts.emptyIcon] {
        const QColor muted = toQColor(PaletteContext::palette(icon).textMuted);
        // The icon is either a MapIcon or an int that holds an AppIcon value, hence the cast in
        // the other branch.
        if (const auto* glyph = std::get_if<MapIcon>(&emptyIcon))
            icon->setPixmap(mapIconPixmap(*glyph, muted, 56, icon->devicePixelRatioF()));
        else
            icon->setPixmap(
                tintedIcon(static_cast<AppIcon>(std::get<int>(emptyIcon)), muted, 56, icon->devicePixelRatioF()));
    });
    emptyLayout->addWidget(icon, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(12);
    // Two sentences on two lines.
    auto* text = new QLabel(m_texts.emptyText, empty);
    text->setObjectName(m_texts.objectPrefix + QStringLiteral("-empty-text"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 15px;")
                            .arg(toQColor(PaletteContext::palette(this).textSecondary).name(QColor::HexArgb)));
    emptyLayout->addWidget(text);
    emptyLayout->addStretch(2);
    // Becomes page 0 and the list added below page 1; refresh() picks between them by these
    // numbers.
    m_stack->addWidget(empty);

    m_list = new QListView(m_stack);
    m_list->setObjectName(m_texts.objectPrefix + QStringLiteral("-list"));
    // Each reload resets the rows: the name the keys were on stays current,
    // a deleted or renamed one hands its place to the row now there.
    new CurrentRowKeeper(*m_list, m_model, [this](int row) {
        return row >= 0 && row < static_cast<int>(m_model.rows().size())
            // Prefixed: a place without a name is a row all the same.
            ? QStringLiteral("n:") + QString::fromStdString(m_model.rows()[static_cast<std::size_t>(row)].name)
            : QString();
    });
    m_list->setModel(&m_model);
    m_list->setItemDelegate(new NameStatsDelegate(m_list));
    // Holds because sizeHint() gives kRowHeight for each row; rows of differing heights would be
    // laid out wrongly.
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows are not selected: the keyboard goes by the current index, which eventFilter() hands to
    // rowClicked().
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { rowClicked(index, false); });
    // Enter or Space on the current row opens its menu as a click does.
    m_list->installEventFilter(this);
    m_stack->addWidget(m_list);
    // Needs the model, the list and both pages of the stack in place.
    refresh();
}

void NameStatsList::refresh()
{
    util::runLogged("List rows", [this] {
        // Without a rows action the list is empty. If the action throws, setRows() is not reached,
        // and the old rows and the page shown stay as they were.
        m_model.setRows(m_actions.rows ? m_actions.rows() : std::vector<NameStatsRow>{});
        m_stack->setCurrentIndex(m_model.rows().empty() ? 0 : 1);
    });
}

bool NameStatsList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool activation =
            key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space;
        // Enter on the number pad carries KeypadModifier, so that one is masked out; with Ctrl,
        // Shift or Alt held the key is left to the view.
        if (activation && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            // A key held down opens the menu once: its repeats are swallowed without effect.
            if (!key->isAutoRepeat())
                rowClicked(m_list->currentIndex(), true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NameStatsList::rowClicked(const QModelIndex& index, bool byKeyboard)
{
    // The keyboard path passes the current index, which is invalid while no row is current.
    if (!index.isValid())
        return;
    // The whole row opens the menu, under the three dots.
    const QRect rect = m_list->visualRect(index);
    // Null for a row that is not editable, so clicking such a row does nothing.
    QMenu* menu = menuFor(index.row());
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // visualRect() answers in viewport coordinates, so the viewport and not the list has to map
    // the point to the screen.
    popupRowMenu(*menu, *m_list,
                 m_list->viewport()->mapToGlobal(QPoint(rect.right() - NameStatsDelegate::kMenuWidth, rect.top() + 8)),
                 byKeyboard);
}

QMenu* NameStatsList::menuFor(int row)
{
    if (row < 0 || row >= m_model.rowCount())
        return nullptr;
    // Copied here and again into the handlers below, since refresh() may replace the rows while
    // the menu is open.
    const NameStatsRow entry = m_model.rows()[static_cast<std::size_t>(row)];
    if (!entry.editable)
        return nullptr;
    // Releases a menu still held from an earlier call, so that menus do not pile up under the
    // list.
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu(this);
    m_menu->setObjectName(m_texts.objectPrefix + QStringLiteral("-row-menu"));
    QAction* rename = m_menu->addAction(QStringLiteral("Rename"));
    rename->setData(QStringLiteral("rename"));
    QAction* remove = m_menu->addAction(QStringLiteral("Delete"));
    remove->setData(QStringLiteral("delete"));
    connect(rename, &QAction::triggered, this, [this, entry] { promptRename(entry.name); });
    connect(remove, &QAction::triggered, this, [this, entry] { promptDelete(entry.name, entry.diveCount); });
    return m_menu;
}

// Builds and opens the dialog, then returns; the rename itself happens in the finished handler,
// through finishRename().
void NameStatsList::promptRename(const std::string& name)
{
    const QString prefix = m_texts.objectPrefix + QStringLiteral("-rename");
    QDialog* dialog = makeDialog(this, prefix + QStringLiteral("-dialog"), m_texts.renameTitle);
    auto* column = static_cast<QVBoxLayout*>(dialog->layout());
    auto* label = new QLabel(QStringLiteral("Name"), dialog);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;")
                             .arg(cssColour(PaletteContext::palette(this).textSecondary)));
    column->addWidget(label);
    auto* field = new QLineEdit(QString::fromStdString(name), dialog);
    field->setObjectName(prefix + QStringLiteral("-field"));
    label->setBuddy(field);
    column->addWidget(field);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = addButton(dialog, row, QStringLiteral("Cancel"), prefix + QStringLiteral("-cancel"), false);
    auto* confirm = addButton(dialog, row, QStringLiteral("Rename"), prefix + QStringLiteral("-confirm"), true);
    // Enter in the field then presses "Rename" and so goes through the same check as a click.
    confirm->setDefault(true);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* refusal = new FieldMessage(field->objectName(), dialog);
    // The column holds heading 0, label 1, field 2 and buttons 3, so the message goes in at 3,
    // right under the field, and the buttons move to 4.
    column->insertWidget(column->indexOf(field) + 1, refusal);
    // Not wired straight to accept(): the trimmed name is checked first, and a reason against it
    // is shown while the dialog stays open. An empty reason lets the name pass, as does a missing
    // refuseName.
    connect(confirm, &QPushButton::clicked, dialog, [this, dialog, field, refusal] {
        const QString why = m_actions.refuseName ? m_actions.refuseName(field->text().trimmed()) : QString();
        refusal->say(why);
        if (why.isEmpty())
            dialog->accept();
    });
    // The old name is captured by copy because the caller's string may be gone by now. The field
    // can still be read, as the dialog's deletion is deferred.
    connect(dialog, &QDialog::finished, this, [this, name, field](int result) {
        if (result == QDialog::Accepted)
            finishRename(name, field->text().trimmed());
    });
    m_dialog = dialog;
    // open() does not wait for an answer, so the result arrives through finished() and not as a
    // return value.
    dialog->open();
    field->setFocus();
    field->selectAll();
}

void NameStatsList::finishRename(const std::string& oldName, const QString& result)
{
    const std::string newName = result.toStdString();
    // An emptied field or an unchanged name is no rename, and the action is not called.
    if (newName.empty() || newName == oldName)
        return;
    // Looked up before the rename, since afterwards the rows may already be reloaded and show only
    // the joined name. Names are compared exactly, so "Blue Hole" and "blue hole" do not count as
    // a merge.
    bool merge = false;
    for (const auto& row : m_model.rows())
        if (row.name != oldName && row.name == newName)
            merge = true;
    // The rename action may lead to this list being destroyed, and the message below needs it as
    // its parent.
    QPointer<NameStatsList> alive(this);
    const bool done = util::runLogged("Rename", [&] { m_actions.rename(oldName, newName); });
    if (done && alive && merge)
        MessageBar::show(this, QStringLiteral("Merged into ") + result);
}

void NameStatsList::promptDelete(const std::string& name, std::int64_t diveCount)
{
    const QString prefix = m_texts.objectPrefix + QStringLiteral("-remove");
    QDialog* dialog = makeDialog(this, prefix + QStringLiteral("-dialog"), m_texts.removeTitle);
    auto* column = static_cast<QVBoxLayout*>(dialog->layout());
    // "all" counts several: a name on one dive is removed "from 1 dive".
    const QString from = diveCount == 1 ? QStringLiteral(" from ") : QStringLiteral(" from all ");
    // Three dives read "from all 3 dives?". Nothing is put between removePrefix and the name, so
    // the prefix has to end with whatever separates the two.
    auto* text = new QLabel(m_texts.removePrefix + QString::fromStdString(name) + from + diveCountText(diveCount) +
                                QStringLiteral("? This doesn't delete the dives."),
                            dialog);
    text->setObjectName(prefix + QStringLiteral("-text"));
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;")
                            .arg(cssColour(PaletteContext::palette(this).textSecondary)));
    column->addWidget(text);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = addButton(dialog, row, QStringLiteral("Cancel"), prefix + QStringLiteral("-cancel"), false);
    // Unlike "Rename" in the other dialog, this button is not made the default.
    auto* confirm = addButton(dialog, row, QStringLiteral("Remove"), prefix + QStringLiteral("-confirm"), true);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // The name is copied into the handler, which runs long after this function has returned.
    // Closing the dialog in another way than "Remove" leaves the action uncalled.
    connect(dialog, &QDialog::finished, this, [this, name](int result) {
        if (result == QDialog::Accepted)
            util::runLogged("Remove", [&] { m_actions.remove(name); });
    });
    m_dialog = dialog;
    dialog->open();
}

} // namespace kb::ui
