// A list of texts shown as removable chips, with a field that adds a typed
// text or a picked suggestion. The list belongs to the caller: every
// addition or removal reports the whole new list, and the caller hands the
// list back with setValues.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/components/component_style.h"

class QCompleter;
class QLineEdit;
class QStringListModel;
class QToolButton;

namespace kb::ui {

class FlowLayout;
class PaintedLabel;

class ChipInput : public QWidget {
    Q_OBJECT

public:
    using OnChanged = std::function<void(const std::vector<std::string>&)>;

    ChipInput(std::vector<std::string> values, std::vector<std::string> suggestions, OnChanged onChanged,
              const QString& hint, ColorRef chipColour, QWidget* parent = nullptr);

    [[nodiscard]] const std::vector<std::string>& values() const { return m_values; }
    /// Shows another list; the chips are made again only when it differs.
    void setValues(const std::vector<std::string>& values);
    [[nodiscard]] const std::vector<std::string>& suggestions() const { return m_suggestions; }
    void setSuggestions(const std::vector<std::string>& suggestions);

    /// Makes a comma separate entries: text typed (or picked) with commas
    /// adds each trimmed part as its own entry, and `note` is shown under
    /// the field to say so. For lists whose stored form joins entries with
    /// commas, where a comma inside an entry would split it later.
    void splitOnComma(const QString& note);
    /// The line that says so, made beside the input (under its parent) for
    /// the caller to place; hidden until a split happens.
    [[nodiscard]] PaintedLabel* note() const { return m_note; }

    [[nodiscard]] QLineEdit* field() const { return m_field; }
    [[nodiscard]] QCompleter* completer() const { return m_completer; }
    /// Adds the field's text as Enter and the "Add" button do.
    void addFromField();
    /// What picking an offered suggestion does.
    void pick(const QString& suggestion);

    /// The suggestions offered for `typed`: those not among the values, in
    /// their order, containing the typed text in any letter case (all of
    /// them for an empty text).
    [[nodiscard]] static std::vector<std::string> offered(const std::vector<std::string>& values,
                                                          const std::vector<std::string>& suggestions,
                                                          const QString& typed);
    /// The list after adding typed text: trimmed, none when blank or already
    /// present (compared exactly).
    [[nodiscard]] static std::optional<std::vector<std::string>> withAdded(const std::vector<std::string>& values,
                                                                           const QString& typed);
    /// The same for each comma-separated part of `typed`, in order; none
    /// when no part adds anything.
    [[nodiscard]] static std::optional<std::vector<std::string>> withAddedParts(const std::vector<std::string>& values,
                                                                                const QString& typed);
    /// The list without every entry equal to `value`.
    [[nodiscard]] static std::vector<std::string> without(const std::vector<std::string>& values,
                                                          const std::string& value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildChips();
    void report(const std::vector<std::string>& values);
    /// Adds `typed` as one entry, or as its parts when commas separate.
    void addText(const QString& typed);

    std::vector<std::string> m_values;
    std::vector<std::string> m_suggestions;
    OnChanged m_onChanged;
    ColorRef m_chipColour;
    FlowLayout* m_flow = nullptr;
    QWidget* m_addBox = nullptr;
    QLineEdit* m_field = nullptr;
    QToolButton* m_addButton = nullptr;
    QStringListModel* m_source = nullptr;
    class OfferedSuggestionsModel* m_offered = nullptr;
    QCompleter* m_completer = nullptr;
    std::vector<QWidget*> m_chips;
    QString m_splitNote;
    bool m_splitOnComma = false;
    PaintedLabel* m_note = nullptr;
};

} // namespace kb::ui
