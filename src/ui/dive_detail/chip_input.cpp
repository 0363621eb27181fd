/*
 * Edits a list of texts as removable chips followed by an entry field with suggestions. Enter, the
 * add button, a picked suggestion and a chip's remove button each build a new list and pass it to
 * the callback through report(), without changing m_values themselves. The chips follow when the
 * owner calls setValues(), which stores the list, refilters the suggestions and rebuilds the row.
 * A proxy model leaves out suggestions already chosen, and the completer matches the typed text
 * against the rest.
 */
#include "ui/dive_detail/chip_input.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QStringListModel>
#include <QToolButton>

#include <algorithm>

#include "ui/components/app_icons.h"
#include "ui/components/flow_layout.h"
#include "ui/components/painted_label.h"
#include "ui/components/theme_follower.h"

namespace kb::ui {

/// The suggestions less those already chosen; the completer then keeps the
/// ones containing the typed text, ignoring letter case.
class OfferedSuggestionsModel : public QSortFilterProxyModel {
public:
    explicit OfferedSuggestionsModel(const std::vector<std::string>& values, QObject* parent)
        : QSortFilterProxyModel(parent)
        , m_values(values)
    {
    }
    // The proxy cannot notice a change in the vector it refers to, so this must be called after
    // each change of the values.
    void valuesChanged() { invalidateFilter(); }

protected:
    // The comparison is exact, including letter case: a chosen "wreck" does not hide the
    // suggestion "Wreck", although the completer ignores case when matching.
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override
    {
        const std::string text =
            sourceModel()->index(sourceRow, 0, sourceParent).data(Qt::DisplayRole).toString().toStdString();
        return std::find(m_values.begin(), m_values.end(), text) == m_values.end();
    }

private:
    // Refers to the list owned by ChipInput instead of copying it, so the filter reads the current
    // values. The list must outlive any filtering.
    const std::vector<std::string>& m_values;
};

namespace {

constexpr int kGap = 6;
constexpr int kFieldBoxWidth = 220;

QStringList toQStringList(const std::vector<std::string>& texts)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(texts.size()));
    for (const std::string& t : texts)
        list << QString::fromStdString(t);
    return list;
}

} // namespace

ChipInput::ChipInput(std::vector<std::string> values, std::vector<std::string> suggestions, OnChanged onChanged,
                     const QString& hint, ColorRef chipColour, QWidget* parent)
    : QWidget(parent)
    , m_values(std::move(values))
    , m_suggestions(std::move(suggestions))
    , m_onChanged(std::move(onChanged))
    , m_chipColour(chipColour)
{
    m_flow = new FlowLayout(kGap, kGap, this);
    m_flow->setContentsMargins(0, 0, 0, 0);

    m_addBox = new QWidget(this);
    m_addBox->setFixedWidth(kFieldBoxWidth);
    auto* addRow = new QHBoxLayout(m_addBox);
    addRow->setContentsMargins(0, 0, 0, 0);
    addRow->setSpacing(2);
    m_field = new QLineEdit(m_addBox);
    m_field->setObjectName(QStringLiteral("chip-field"));
    m_field->setPlaceholderText(hint);
    addRow->addWidget(m_field, 1);
    m_addButton = new QToolButton(m_addBox);
    m_addButton->setObjectName(QStringLiteral("chip-add"));
    m_addButton->setToolTip(QStringLiteral("Add"));
    m_addButton->setAutoRaise(true);
    setThemedIcon(m_addButton, AppIcon::plus, m_chipColour, 20);
    m_addButton->setIconSize(QSize(20, 20));
    addRow->addWidget(m_addButton);

    m_source = new QStringListModel(toQStringList(m_suggestions), this);
    // Gets the member m_values, not the constructor's argument, which has been moved from.
    m_offered = new OfferedSuggestionsModel(m_values, this);
    m_offered->setSourceModel(m_source);
    m_completer = new QCompleter(m_offered, this);
    m_completer->setFilterMode(Qt::MatchContains);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_field->setCompleter(m_completer);
    // Installed after m_offered and m_completer exist, because eventFilter() uses both.
    m_field->installEventFilter(this);

    connect(m_field, &QLineEdit::returnPressed, this, &ChipInput::addFromField);
    connect(m_addButton, &QToolButton::clicked, this, &ChipInput::addFromField);
    // activated is overloaded for a text and a model index; pick() needs the text.
    connect(m_completer, qOverload<const QString&>(&QCompleter::activated), this, &ChipInput::pick);

    rebuildChips();
}

// An unchanged list returns early, which spares the chips a rebuild. Otherwise the new values must
// be stored first, since both the refiltering and the rebuild read m_values.
void ChipInput::setValues(const std::vector<std::string>& values)
{
    if (values == m_values)
        return;
    m_values = values;
    m_offered->valuesChanged();
    rebuildChips();
}

void ChipInput::setSuggestions(const std::vector<std::string>& suggestions)
{
    m_suggestions = suggestions;
    // Resetting the source list makes the proxy filter again, so no valuesChanged() is needed
    // here.
    m_source->setStringList(toQStringList(m_suggestions));
}

void ChipInput::splitOnComma(const QString& note)
{
    m_splitOnComma = true;
    m_splitNote = note;
    // Calling this again replaces the text but keeps the one label. The label is a child of the
    // parent widget, not of this one, so it lies outside the chip row.
    if (!m_note) {
        m_note = new PaintedLabel({}, textFont(11), &ThemePalette::textSecondary, parentWidget());
        m_note->setObjectName(QStringLiteral("chip-split-note"));
        m_note->setMaxLines(0);
        keepRoomWhileHidden(m_note);
        m_note->hide();
    }
}

// Splits only when that was switched on and a comma was typed; otherwise a comma stays part of the
// single text. The note appears with each split, even if no part was new, and goes away at the
// next entry without one.
void ChipInput::addText(const QString& typed)
{
    const bool split = m_splitOnComma && typed.contains(QLatin1Char(','));
    if (m_note) {
        m_note->setText(split ? m_splitNote : QString());
        m_note->setVisible(split);
    }
    const std::optional<std::vector<std::string>> next =
        split ? withAddedParts(m_values, typed) : withAdded(m_values, typed);
    // None means a blank or duplicate entry, and the callback is then not called.
    if (next)
        report(*next);
}

void ChipInput::addFromField()
{
    // Copied out before the clear, and the field is already empty when the callback runs.
    const QString typed = m_field->text();
    // The field empties whether or not something was added.
    m_field->clear();
    addText(typed);
}

// A suggestion is added exactly as stored, without the trimming that typed text gets. One
// containing a comma takes the typed path when splitting is on, so it becomes several chips.
void ChipInput::pick(const QString& suggestion)
{
    if (m_splitOnComma && suggestion.contains(QLatin1Char(','))) {
        addText(suggestion);
        return;
    }
    const std::string text = suggestion.toStdString();
    if (std::find(m_values.begin(), m_values.end(), text) != m_values.end())
        return;
    std::vector<std::string> next = m_values;
    next.push_back(text);
    report(next);
}

// Each part is tried against the list grown so far, so repeats within the typed text are dropped
// too. With {"reef"} and "wreck, , reef, wreck" the result is {"reef", "wreck"}; with ", reef"
// nothing is new and the result is none.
std::optional<std::vector<std::string>> ChipInput::withAddedParts(const std::vector<std::string>& values,
                                                                  const QString& typed)
{
    std::vector<std::string> next = values;
    bool added = false;
    for (const QString& part : typed.split(QLatin1Char(','))) {
        if (std::optional<std::vector<std::string>> more = withAdded(next, part)) {
            next = std::move(*more);
            added = true;
        }
    }
    if (!added)
        return std::nullopt;
    return next;
}

// Keeps the order of the suggestions. With "Nitrox" chosen, the suggestions "Nitrox", "Night" and
// "Wreck" and the typed text "ni", the result is {"Night"}.
std::vector<std::string> ChipInput::offered(const std::vector<std::string>& values,
                                            const std::vector<std::string>& suggestions, const QString& typed)
{
    std::vector<std::string> result;
    for (const std::string& s : suggestions) {
        if (std::find(values.begin(), values.end(), s) != values.end())
            continue;
        if (typed.isEmpty() || QString::fromStdString(s).contains(typed, Qt::CaseInsensitive))
            result.push_back(s);
    }
    return result;
}

// Trims the text first, then refuses it when empty or already present in the same letter case. The
// given list is left alone and the new text goes at the end.
std::optional<std::vector<std::string>> ChipInput::withAdded(const std::vector<std::string>& values,
                                                             const QString& typed)
{
    const std::string text = typed.trimmed().toStdString();
    if (text.empty() || std::find(values.begin(), values.end(), text) != values.end())
        return std::nullopt;
    std::vector<std::string> next = values;
    next.push_back(text);
    return next;
}

// Drops every entry equal to the value; one that is not in the list gives back an equal copy.
std::vector<std::string> ChipInput::without(const std::vector<std::string>& values, const std::string& value)
{
    std::vector<std::string> next;
    std::copy_if(values.begin(), values.end(), std::back_inserter(next),
                 [&value](const std::string& v) { return v != value; });
    return next;
}

bool ChipInput::eventFilter(QObject* watched, QEvent* event)
{
    // An empty field offers every suggestion as soon as it is clicked.
    if (watched == m_field && event->type() == QEvent::MouseButtonPress && m_field->text().isEmpty() &&
        m_offered->rowCount() > 0) {
        // Clears the prefix left from earlier typing, which would otherwise still narrow the
        // popup.
        m_completer->setCompletionPrefix(QString());
        m_completer->complete();
    }
    // The click is passed on, so the field still takes focus and places its cursor.
    return QWidget::eventFilter(watched, event);
}

// Drops all chips and builds them again from m_values, with the entry box behind the last one.
void ChipInput::rebuildChips()
{
    for (QWidget* chip : m_chips) {
        m_flow->removeWidget(chip);
        chip->hide();
        // Deletion has to wait: this can run inside the clicked signal of a chip's own remove
        // button, when the callback calls setValues() directly. Hiding the chip first takes it off
        // the screen until then.
        chip->deleteLater();
    }
    m_chips.clear();
    // Taken out and put back after the loop, as new chips are appended and would otherwise come
    // after the entry box.
    m_flow->removeWidget(m_addBox);

    const QColor colour = m_chipColour.resolve(this);
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        const std::string value = m_values[i];
        auto* chip = new QFrame(this);
        chip->setObjectName(QStringLiteral("chip-%1").arg(i));
        // Selecting by object name keeps the border on the chip's frame and off any frame inside
        // it.
        chip->setStyleSheet(QStringLiteral("QFrame#chip-%1 { background: transparent; border: 1px solid %2; "
                                           "border-radius: 2px; } QToolButton { border: none; background: "
                                           "transparent; color: %2; font-size: 14px; padding: 0px; }")
                                .arg(i)
                                .arg(colour.name(QColor::HexArgb)));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(6, 2, 2, 2);
        row->setSpacing(2);
        auto* label = new PaintedLabel(QString::fromStdString(value), textFont(11), colour, chip);
        label->setObjectName(QStringLiteral("chip-text"));
        row->addWidget(label);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("chip-remove"));
        remove->setText(QStringLiteral("×"));
        remove->setToolTip(QStringLiteral("Remove"));
        remove->setFixedSize(16, 16);
        // The handler holds its own copy of the text but reads m_values when clicked. without()
        // returns a separate list, so the callback may replace m_values while using it.
        connect(remove, &QToolButton::clicked, this, [this, value] { report(without(m_values, value)); });
        row->addWidget(remove);
        m_flow->addWidget(chip);
        m_chips.push_back(chip);
    }
    m_flow->addWidget(m_addBox);
    updateGeometry();
}

void ChipInput::report(const std::vector<std::string>& values)
{
    // An empty callback is skipped, and the entry then has no effect on the list.
    if (m_onChanged)
        invokeGuarded("Chip input", [&] { m_onChanged(values); });
}

} // namespace kb::ui
