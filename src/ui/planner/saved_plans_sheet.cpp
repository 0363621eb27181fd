/*
 * Builds a scrolling list of plans and turns taps, sideways drags, keys and a context menu into
 * requests to open or delete one. An entry owns its plan and only emits signals; the sheet answers
 * them by reading the plan's id and passing it to the callbacks it was given. Before a delete
 * request goes out, the entry records whether the keyboard asked, because the sheet reads that
 * flag while the signal is being handled, to decide how focus moves on. The sheet then takes the
 * entry out of its layout before it calls the delete callback, so the layout is the record of
 * which plans are still shown.
 */
#include "ui/planner/saved_plans_sheet.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdlib>

#include "ui/components/component_style.h"
#include "ui/components/painted_label.h"
#include "ui/components/pressable.h"
#include "ui/components/row_arrows.h"
#include "ui/components/row_menu.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

const QColor kDeleteRed = QColor::fromRgba(0xFFE74C3C);
constexpr int kEntryHeight = 56;
constexpr int kPadX = 16;

} // namespace

// The pattern is fixed, so day and month keep this order whatever the system's locale.
QString savedPlanTimeText(model::EpochMillis updatedAt)
{
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(updatedAt.time_since_epoch().count(), Qt::LocalTime);
    return local.toString(QStringLiteral("d/M/yyyy H:mm"));
}

// The subtitle is made from m_plan, not from the parameter, which has been moved from by then.
// This relies on m_plan being declared before m_subtitle.
SavedPlanEntry::SavedPlanEntry(db::SavedDivePlan plan, QWidget* parent)
    : QWidget(parent)
    , m_plan(std::move(plan))
    , m_subtitle(savedPlanTimeText(m_plan.updatedAt))
{
    setObjectName(QStringLiteral("saved-plan-") + QString::fromStdString(m_plan.id));
    // A tap, Enter or Space opens the plan; the swipe stays the entry's own.
    Pressable::attach(*this, [this] { Q_EMIT openRequested(); }, QString::fromStdString(m_plan.name),
                      Pressable::Clicks::own);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SavedPlanEntry::sizeHint() const { return {360, kEntryHeight}; }

// Paints back to front: the red strip, the face shifted by the drag, then the texts placed
// relative to the face so that they slide with it. A positive offset uncovers red at the left
// edge, a negative one at the right.
void SavedPlanEntry::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = PaletteContext::palette(this);
    if (m_offset != 0)
        painter.fillRect(rect(), kDeleteRed);
    const QRect face = rect().translated(m_offset, 0);
    painter.fillRect(face, toQColor(m_offset != 0 ? palette.surfaceRaised : palette.surfaceRaised));
    if (hasFocus())
        painter.fillRect(face, toQColor(palette.accentPrimary.withOpacity(0.08)));
    painter.setFont(textFont(15, 500));
    painter.setPen(toQColor(palette.textPrimary));
    // The two text boxes stack within the 56 px entry: the name takes 8 to 30, the time 30 to 48.
    const QRect titleBox(face.left() + kPadX, 8, face.width() - 2 * kPadX, 22);
    painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(QString::fromStdString(m_plan.name), Qt::ElideRight,
                                                      titleBox.width()));
    painter.setFont(textFont(12));
    // The primary colour: the secondary one falls short on the raised sheet
    // in Miasma; the smaller size keeps the time below the name.
    painter.setPen(toQColor(palette.textPrimary));
    painter.drawText(QRect(face.left() + kPadX, 30, face.width() - 2 * kPadX, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     m_subtitle);
    // Drawn from the widget's own edges, not the face's, so the dividing line stays put while the
    // entry slides.
    painter.fillRect(QRect(0, height() - 1, width(), 1), toQColor(palette.border));
}

void SavedPlanEntry::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressX = event->position().toPoint().x();
}

void SavedPlanEntry::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    // Measured from where the press began, not from the last move, so the offset never accumulates
    // rounding or missed events.
    const int dx = event->position().toPoint().x() - m_pressX;
    // At 11 px the press is still a tap, at 12 it becomes a drag. It then stays one until release,
    // so dragging back to the start cancels the delete without opening the plan.
    if (!m_dragging && std::abs(dx) >= kDragSlopPx)
        m_dragging = true;
    if (m_dragging) {
        m_offset = dx;
        update();
    }
}

void SavedPlanEntry::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing another button during a left drag leaves the drag running.
    if (!m_pressed || event->button() != Qt::LeftButton)
        return;
    m_pressed = false;
    if (!m_dragging) {
        // A press released outside the entry opens nothing.
        if (rect().contains(event->position().toPoint()))
            if (Pressable* pressable = Pressable::of(*this))
                pressable->press();
        return;
    }
    m_dragging = false;
    // At a width of 360 the threshold is 126 px: an offset of -130 deletes, 100 slides back. It
    // must be read before the offset is reset below.
    const bool past = std::abs(m_offset) >= width() * kSwipeDeleteFraction;
    m_offset = 0;
    update();
    if (past) {
        m_keyboardAsk = false;
        Q_EMIT deleteRequested();
    }
}

void SavedPlanEntry::keyPressEvent(QKeyEvent* event)
{
    // The arrows walk the list as in every other list; Enter then opens
    // the plan the ring is on.
    if (moveAmongRows(*this, *event)) {
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Delete:
        m_keyboardAsk = true;
        Q_EMIT deleteRequested();
        return;
    default:
        // The base class ignores the key, which lets it travel on to the parent widget.
        QWidget::keyPressEvent(event);
    }
}

void SavedPlanEntry::contextMenuEvent(QContextMenuEvent* event)
{
    // Read now and captured by value below, since the event no longer exists when the queued
    // choice runs.
    const bool byKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("saved-plan-menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* open = menu->addAction(QStringLiteral("Open"));
    QAction* remove = menu->addAction(QStringLiteral("Delete"));
    // Queued: either choice may close the sheet or delete this entry, and
    // with it the menu still busy with the choice.
    connect(
        open, &QAction::triggered, this, [this] { Q_EMIT openRequested(); }, Qt::QueuedConnection);
    connect(
        remove, &QAction::triggered, this,
        [this, byKeyboard] {
            // Set only once Delete is chosen, so a menu that is dismissed leaves the flag alone.
            m_keyboardAsk = byKeyboard;
            Q_EMIT deleteRequested();
        },
        Qt::QueuedConnection);
    popupRowMenu(*menu, *this, event->globalPos(), byKeyboard);
    event->accept();
}

SavedPlansSheet::SavedPlansSheet(std::vector<db::SavedDivePlan> plans, PlanAction open, PlanAction remove,
                                 QWidget* parent)
    : QWidget(parent)
    , m_open(std::move(open))
    , m_remove(std::move(remove))
{
    setObjectName(QStringLiteral("saved-plans-sheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (plans.empty()) {
        auto* empty = new PaintedLabel(QStringLiteral("No saved plans yet."), textFont(14), &ThemePalette::textSecondary);
        empty->setObjectName(QStringLiteral("saved-plans-empty"));
        empty->setContentsMargins(32, 32, 32, 32);
        column->addWidget(empty);
        // m_list stays null here, which entries() checks for.
        return;
    }
    auto* listHost = new QWidget;
    m_list = new QVBoxLayout(listHost);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    for (db::SavedDivePlan& plan : plans) {
        auto* entry = new SavedPlanEntry(std::move(plan), listHost);
        m_list->addWidget(entry);
        connect(entry, &SavedPlanEntry::openRequested, this, [this, entry] {
            // A copy, because plan() refers into the entry and the callback may lead to the
            // entry's destruction.
            const std::string id = entry->plan().id;
            invokeGuarded("Open saved plan", [&] { m_open(id); });
        });
        connect(entry, &SavedPlanEntry::deleteRequested, this, [this, entry] { removeEntry(entry); });
    }
    // Takes up the spare height so that a short list stays at the top. It also counts as a layout
    // item, hence the count less one below.
    m_list->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("saved-plans-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The sheet's own surface shows below the last plan, not a bare
    // light viewport.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    listHost->setObjectName(QStringLiteral("saved-plans-list"));
    listHost->setAutoFillBackground(false);
    listHost->setStyleSheet(QStringLiteral("#saved-plans-list { background: transparent; }"));
    scroll->setWidget(listHost);
    // Room for up to six entries before scrolling: three plans give 3 * 56 + 2 = 170 px, ten give
    // 6 * 56 + 2 = 338.
    scroll->setMinimumHeight(std::min(static_cast<int>(m_list->count() - 1), 6) * kEntryHeight + 2);
    column->addWidget(scroll);
}

std::vector<SavedPlanEntry*> SavedPlansSheet::entries() const
{
    std::vector<SavedPlanEntry*> out;
    if (!m_list)
        return out;
    for (int i = 0; i < m_list->count(); ++i) {
        // The trailing stretch has no widget, so the cast yields null and skips it.
        if (auto* entry = qobject_cast<SavedPlanEntry*>(m_list->itemAt(i)->widget()))
            out.push_back(entry);
    }
    return out;
}

void SavedPlansSheet::removeEntry(SavedPlanEntry* entry)
{
    const std::string id = entry->plan().id;
    // The focus it holds goes to the plan that takes its place (the one
    // before at the end), ringed when the keyboard asked; with no plan
    // left the sheet's next control takes it, as hiding gives it on.
    if (entry->hasFocus()) {
        // Looked up while the entry is still in the layout; once removed, its neighbours could not
        // be found from it. With A, B and C, deleting B focuses C, and deleting C focuses B.
        const std::vector<SavedPlanEntry*> all = entries();
        const auto at = std::find(all.begin(), all.end(), entry);
        SavedPlanEntry* next = nullptr;
        if (at != all.end() && at + 1 != all.end())
            next = *(at + 1);
        else if (at != all.end() && at != all.begin())
            next = *(at - 1);
        if (next)
            next->setFocus(entry->deleteAskedByKeyboard() ? Qt::TabFocusReason : Qt::OtherFocusReason);
    }
    // The entry closes up at once, whatever the delete does next.
    m_list->removeWidget(entry);
    entry->hide();
    // Deferred because this runs inside a signal the entry itself emitted, and its event handler
    // has yet to return.
    entry->deleteLater();
    invokeGuarded("Delete saved plan", [&] { m_remove(id); });
}

} // namespace kb::ui
