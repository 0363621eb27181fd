/*
 * Builds the filter form out of chips and shows it in a bottom sheet whose outcome a coroutine
 * awaits. The state is the selection m_working, not the buttons: a click on a chip changes the
 * selection, and rebuild then makes the sections anew from it. Apply and Cancel just emit signals,
 * which showDiveFilterSheet turns into accepting or rejecting the sheet. The caller gets the
 * selection sent with Apply, or none.
 */
#include "ui/dives/dive_filter_sheet.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/components/flow_layout.h"
#include "ui/shell/bottom_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/util/formatting.h"

namespace kb::ui {
namespace {

// The checked state comes from the caller. A click toggles the button by itself, but the rebuild
// that follows replaces it with one made from the selection.
QPushButton* chip(const QString& text, const QString& name, bool selected, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setChecked(selected);
    button->setCursor(Qt::PointingHandCursor);
    const ThemePalette palette = PaletteContext::palette(parent);
    // The third colour serves both as fill and as border of a checked chip, so its frame does not
    // stand out.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 5px 12px; color: %2;"
                       " background: transparent; }"
                       "QPushButton:checked { background: %3; color: %4; border-color: %3; }")
            .arg(toQColor(palette.border).name(), toQColor(palette.textPrimary).name(),
                 toQColor(palette.accentPrimary).name(), toQColor(palette.onAccent).name()));
    return button;
}

} // namespace

DiveFilterSheet::DiveFilterSheet(DiveFilterFacets facets, const DiveFilterSelection& current, QWidget* parent)
    : QWidget(parent)
    , m_facets(std::move(facets))
    , m_working(current)
{
    setObjectName(QStringLiteral("dive-filter-sheet"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent because setWidget below takes ownership. Its layout is installed
    // before that call, as the scroll area requires in order to size the content.
    m_sections = new QWidget;
    m_sections->setObjectName(QStringLiteral("dive-filter-sections"));
    new QVBoxLayout(m_sections);
    m_sections->layout()->setContentsMargins(0, 0, 0, 0);
    scroll->setWidget(m_sections);
    // Has to follow setWidget, which switches the content's background fill on; with both fills
    // off, the sheet's own surface shows behind the sections.
    scroll->viewport()->setAutoFillBackground(false);
    m_sections->setAutoFillBackground(false);
    // The scroll area takes the spare height, so the buttons below stay in view however long the
    // sections get.
    column->addWidget(scroll, 1);
    column->addSpacing(8);

    auto* buttons = new QHBoxLayout;
    auto* clear = new QPushButton(QStringLiteral("Clear all"), this);
    clear->setObjectName(QStringLiteral("filter-clear-all"));
    clear->setFlat(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("filter-cancel"));
    cancel->setFlat(true);
    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    apply->setObjectName(QStringLiteral("filter-apply"));
    apply->setDefault(true);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addSpacing(8);
    buttons->addWidget(apply);
    column->addLayout(buttons);

    // Empties the working copy and leaves the sheet open; the caller sees the cleared filter only
    // after Apply.
    connect(clear, &QPushButton::clicked, this, [this] {
        m_working = DiveFilterSelection{};
        rebuild();
    });
    // Neither button closes anything here. Whoever hosts the widget has to listen to both signals.
    connect(cancel, &QPushButton::clicked, this, &DiveFilterSheet::cancelled);
    connect(apply, &QPushButton::clicked, this, [this] { Q_EMIT applied(m_working); });
    // Needs m_sections with its layout in place, so it comes after the set-up above.
    rebuild();
    setMinimumWidth(360);
}

namespace {

// The quiet text of the sheet (section titles, an empty section's dash): the
// primary colour, the one text token readable on the raised sheet in every
// theme (the secondary one falls short of it in Miasma).
QColor sheetSecondary(const QWidget* sheet) { return toQColor(PaletteContext::palette(sheet).textPrimary); }

} // namespace

// The box has no parent yet and gets one when rebuild adds it to the sections' layout. The content
// is likewise reparented to the box by addWidget.
QWidget* DiveFilterSheet::section(const QString& title, const QString& key, QWidget* content)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("filter-section-") + key);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(6);
    auto* label = new QLabel(title, box);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(sheetSecondary(this).name()));
    layout->addWidget(label);
    layout->addWidget(content);
    return box;
}

// At most one mode is chosen at a time. "Any" stands for no mode and is lit when none is set.
QWidget* DiveFilterSheet::modeChips()
{
    auto* row = new QWidget;
    auto* flow = new FlowLayout(6, 6, row);
    auto* any = chip(QStringLiteral("Any"), QStringLiteral("filter-mode-any"), !m_working.mode, row);
    // Clicking "Any" while it is lit would uncheck it; the rebuild lights it again, because the
    // mode is still empty.
    connect(any, &QPushButton::clicked, this, [this] {
        m_working.mode.reset();
        rebuild();
    });
    flow->addWidget(any);
    for (std::int64_t code : m_facets.modes) {
        auto* button = chip(diveModeLabel(code), QStringLiteral("filter-mode-") + QString::number(code),
                            m_working.mode == code, row);
        // A second click on the lit mode takes it off, which has the same effect as "Any". An
        // empty mode compares unequal to every code, so the first click sets it.
        connect(button, &QPushButton::clicked, this, [this, code] {
            if (m_working.mode == code)
                m_working.mode.reset();
            else
                m_working.mode = code;
            rebuild();
        });
        flow->addWidget(button);
    }
    return row;
}

// The set passed as chosen must outlive the chips, because their handlers keep a reference to it.
// The sets passed by rebuild are members of m_working, and "Clear all" assigns into that same
// object, so the references hold.
QWidget* DiveFilterSheet::multiChips(const QString& key, const std::vector<std::string>& values,
                                     std::set<std::string>& chosen)
{
    auto* row = new QWidget;
    // A section without values still appears, with a dash in place of chips.
    if (values.empty()) {
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* dash = new QLabel(QStringLiteral("—"), row);
        dash->setObjectName(QStringLiteral("filter-") + key + QStringLiteral("-empty"));
        dash->setStyleSheet(QStringLiteral("color: %1;").arg(sheetSecondary(this).name()));
        layout->addWidget(dash);
        layout->addStretch(1);
        return row;
    }
    auto* flow = new FlowLayout(6, 6, row);
    for (const std::string& value : values) {
        const QString text = QString::fromStdString(value);
        auto* button = chip(text, QStringLiteral("filter-") + key + QLatin1Char('-') + text, chosen.count(value) > 0,
                            row);
        connect(button, &QPushButton::clicked, this, [this, &chosen, value] {
            // erase returns how many elements it removed: 1 for a chosen value, which is then off,
            // and 0 for one not chosen, which is then inserted.
            if (!chosen.erase(value))
                chosen.insert(value);
            rebuild();
        });
        flow->addWidget(button);
    }
    return row;
}

// Usually runs inside the click handler of a chip that it is about to replace, so the old sections
// are deleted later and not on the spot.
void DiveFilterSheet::rebuild()
{
    // The cast relies on the constructor having installed a QVBoxLayout here.
    auto* layout = static_cast<QVBoxLayout*>(m_sections->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        // The stretch at the end is an item without a widget, hence the check. takeAt hands over
        // the item, and deleting that does not delete its widget.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    layout->addWidget(section(QStringLiteral("Dive mode"), QStringLiteral("mode"), modeChips()));
    layout->addWidget(section(QStringLiteral("Site"), QStringLiteral("site"),
                              multiChips(QStringLiteral("site"), m_facets.sites, m_working.sites)));
    layout->addWidget(section(QStringLiteral("Buddy"), QStringLiteral("buddy"),
                              multiChips(QStringLiteral("buddy"), m_facets.buddies, m_working.buddies)));
    layout->addWidget(section(QStringLiteral("Tag"), QStringLiteral("tag"),
                              multiChips(QStringLiteral("tag"), m_facets.tags, m_working.tags)));
    // Keeps the sections together at the top when they are shorter than the sheet.
    layout->addStretch(1);
}

// The facets and the selection are taken by value because the coroutine is suspended while the
// sheet is open, and a reference to a caller's temporary would not last that long.
QCoro::Task<std::optional<DiveFilterSelection>> showDiveFilterSheet(QWidget* anchor, DiveFilterFacets facets,
                                                                    DiveFilterSelection current)
{
    auto* content = new DiveFilterSheet(std::move(facets), current);
    // A guarded pointer, since the sheet can be destroyed while the coroutine waits.
    QPointer<BottomSheet> sheet = new BottomSheet(anchor, content);
    sheet->setObjectName(QStringLiteral("dive-filter-bottom-sheet"));
    // Lives in the coroutine's frame, so the handler's reference to it stays valid across the
    // wait. It remains empty unless Apply is pressed.
    std::optional<DiveFilterSelection> chosen;
    QObject::connect(content, &DiveFilterSheet::applied, sheet, [&chosen, sheet](const DiveFilterSelection& s) {
        // Stored before accept, because closing emits finished, which is what the coroutine below
        // waits for before it returns this value.
        chosen = s;
        sheet->accept();
    });
    QObject::connect(content, &DiveFilterSheet::cancelled, sheet, [sheet] { sheet->reject(); });
    // open returns at once, unlike exec; the wait is done by the next statement without a nested
    // event loop.
    sheet->open();
    co_await qCoro(sheet.data(), &QDialog::finished);
    // Null here means the sheet has already been destroyed, and there is nothing left to delete.
    if (sheet)
        sheet->deleteLater();
    co_return chosen;
}

} // namespace kb::ui
