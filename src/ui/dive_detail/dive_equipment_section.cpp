/*
 * Builds the equipment page: text fields with completers over earlier values, and a weights
 * editor, all writing to one shared annotation holder. The constructor lays out the widgets and
 * wires them, then queues bootstrap, which reads the suggestions and fills the fields if the
 * holder already has an annotation. If it has none yet, the holder's changed signal fills them
 * later, once. After that, typing and picked suggestions flow to the holder through the setter
 * stored with each field, and changes from another writer flow back through takenFromStore. The
 * weights take a path of their own, being reset from the holder on each changed signal.
 */
#include "ui/dive_detail/dive_equipment_section.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QLineEdit>
#include <QStringListModel>
#include <QTimer>
#include <QVBoxLayout>

#include "data/db/dao/dive_annotations_dao.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/dive_annotations_notifier.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/dive_detail/weights_editor.h"
#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

/// The weights editor's name, also the mark it holds the holder back with.
const QString kWeightsField = QStringLiteral("equipment-weights");

QStringList toQStringList(const std::vector<std::string>& texts)
{
    QStringList list;
    for (const std::string& t : texts)
        list << QString::fromStdString(t);
    return list;
}

/// Offers every suggestion when an empty field is clicked (a completer on
/// its own waits for typing).
class ShowAllOnClick : public QObject {
public:
    // The field is the parent as well as the watched object, so the filter is deleted with it and
    // the caller need not keep the pointer.
    ShowAllOnClick(QLineEdit* field, QCompleter* completer)
        : QObject(field)
        , m_field(field)
        , m_completer(completer)
    {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The row count test keeps an empty popup from opening, as before bootstrap has filled the
        // list or when no earlier dive stored a value.
        if (watched == m_field && event->type() == QEvent::MouseButtonPress && m_field->text().isEmpty() &&
            m_completer->model()->rowCount() > 0) {
            // Clears a prefix left from earlier typing; an empty prefix matches each row, so the
            // whole list is offered.
            m_completer->setCompletionPrefix(QString());
            m_completer->complete();
        }
        // The click is passed on, so the field still takes focus and places its cursor.
        return false;
    }

private:
    QLineEdit* m_field;
    QCompleter* m_completer;
};

} // namespace

DiveEquipmentSection::DiveEquipmentSection(DiveAnnotationsNotifier& notifier, db::DiveAnnotationsDao& annotations,
                                           QWidget* parent)
    : QWidget(parent)
    , m_notifier(notifier)
    , m_annotations(annotations)
{
    using N = DiveAnnotationsNotifier;
    using A = model::DiveAnnotation;
    // The order is both the display order and the index that pickSuggestion and bootstrap use. The
    // column text serves three ends: the key of the suggestion query, the end of the edit's object
    // name, and the name looked for in takenFromStore. The two member pointers must name the same
    // annotation field, or an edit would be written to one field and shown from another.
    m_fields = {
        {QStringLiteral("Suit"), QStringLiteral("e.g. Santi BZ400, Mares Rover 7mm"), "suit", &N::setSuit, &A::suit, nullptr, nullptr, {}},
        {QStringLiteral("Undersuit"), QStringLiteral("e.g. Halo 250, Fourth Element Halo 3D"), "undersuit",
         &N::setUndersuit, &A::undersuit, nullptr, nullptr, {}},
        {QStringLiteral("DPV"), QStringLiteral("e.g. Suex XK1, Bonex RS"), "dpv", &N::setDpv, &A::dpv, nullptr, nullptr, {}},
        {QStringLiteral("Camera"), QStringLiteral("e.g. GoPro Hero 12, Insta360 X4"), "camera", &N::setCamera,
         &A::camera, nullptr, nullptr, {}},
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* title = new PaintedLabel(QStringLiteral("EQUIPMENT"), textFont(14, 500, 1.2), &ThemePalette::textPrimary, this);
    QColor titleColour = toQColor(PaletteContext::palette(parent).textPrimary);
    titleColour.setAlphaF(0.7F);
    title->setColor(titleColour);
    column->addWidget(title);
    column->addSpacing(12);

    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        Field& field = m_fields[i];
        if (i > 0)
            column->addSpacing(16);
        column->addWidget(makeSmallTitle(field.label, this));
        field.edit = new QLineEdit(this);
        field.edit->setObjectName(QStringLiteral("equipment-") + QString::fromStdString(field.column));
        field.edit->setPlaceholderText(field.hint);
        column->addWidget(field.edit);
        // The completer starts on an empty model; bootstrap later fills this same model, so the
        // completer need not be replaced.
        field.completer = new QCompleter(new QStringListModel(this), this);
        field.completer->setFilterMode(Qt::MatchContains);
        field.completer->setCaseSensitivity(Qt::CaseInsensitive);
        field.completer->setCompletionMode(QCompleter::PopupCompletion);
        field.completer->popup()->setMaximumSize(320, 200);
        field.edit->setCompleter(field.completer);
        new ShowAllOnClick(field.edit, field.completer);
        // The holder itself is captured, not this section: GCC 12's vptr
        // check takes a wrong object for a captured `this` beside a pointer
        // to member, and reports (and follows) it in a sanitized build.
        auto set = field.set;
        DiveAnnotationsNotifier* notifier = &m_notifier;
        // textEdited fires for typing but not for setText, so filling a field from the holder does
        // not write the value back to it.
        connect(field.edit, &QLineEdit::textEdited, this,
                [notifier, set](const QString& text) { (notifier->*set)(trimmedOrNone(text)); });
        // The index is captured rather than the loop's reference, and pickSuggestion checks it
        // against the list again.
        connect(field.completer, qOverload<const QString&>(&QCompleter::activated), this,
                [this, i](const QString& text) { pickSuggestion(i, text); });
    }

    column->addSpacing(24);
    const auto& annotation = m_notifier.annotation();
    DiveAnnotationsNotifier* holder = &m_notifier;
    m_weights = new WeightsEditor(
        annotation ? annotation->weights : std::vector<model::Weight>{},
        [holder](const std::vector<model::Weight>& w) {
            // The accepted list is handed over first, and the hold on the field is lifted after
            // it.
            holder->setWeights(w);
            holder->acceptField(kWeightsField);
        },
        [holder](const std::vector<model::Weight>& held) {
            // The held list, not the stored one: the rows taken keep their
            // edits when the form goes before the refused row is mended.
            holder->refuseField(kWeightsField,
                                [holder, held](const model::DiveAnnotation&) { holder->setWeights(held); });
        },
        this);
    m_weights->setObjectName(kWeightsField);
    column->addWidget(m_weights);
    column->addStretch(1);

    connect(&m_notifier, &DiveAnnotationsNotifier::changed, this, &DiveEquipmentSection::onNotifierChanged);
    // Another writer's change to a field the diver left alone shows as it lands.
    connect(&m_notifier, &DiveAnnotationsNotifier::takenFromStore, this, [this](const QStringList& fields) {
        // Before hydration there is nothing to update: maybeHydrate will read the whole
        // annotation, this change included.
        const auto& annotation = m_notifier.annotation();
        if (!m_hydrated || !annotation)
            return;
        for (Field& field : m_fields) {
            if (!fields.contains(QString::fromStdString(field.column), Qt::CaseInsensitive))
                continue;
            const std::optional<std::string>& value = (*annotation).*(field.value);
            field.edit->setText(value ? QString::fromStdString(*value) : QString());
        }
    });
    // After the constructor, as the first show would; the timer's context
    // drops the read when the section is gone by then.
    QTimer::singleShot(0, this, &DiveEquipmentSection::bootstrap);
}

DiveEquipmentSection::~DiveEquipmentSection()
{
    // Cuts the signals first, so that nothing the release below sets off can reach a section that
    // is being destroyed.
    disconnect(&m_notifier, nullptr, this, nullptr);
    m_notifier.releaseHeldBack(kWeightsField);
}

// Does what typing would have done. setText does not emit textEdited, so the holder has to be told
// here. A blank suggestion is stored as no value, and an index past the last field is ignored.
void DiveEquipmentSection::pickSuggestion(std::size_t index, const QString& suggestion)
{
    if (index >= m_fields.size())
        return;
    Field& field = m_fields[index];
    field.edit->setText(suggestion);
    // The suggestion as stored, untrimmed, unless it is blank.
    if (suggestion.trimmed().isEmpty())
        (m_notifier.*field.set)(std::nullopt);
    else
        (m_notifier.*field.set)(suggestion.toStdString());
}

void DiveEquipmentSection::bootstrap()
{
    // The lists are gathered apart from the fields, so a read that fails at the third column
    // leaves all four without suggestions rather than some of them filled.
    std::vector<std::vector<std::string>> lists;
    const bool read = runLogged("Equipment suggestions", [&] {
        for (const Field& field : m_fields)
            lists.push_back(m_annotations.distinctEquipmentValues(field.column));
    });
    // Set whether or not the read succeeded: it marks that the attempt is over, not that
    // suggestions exist.
    m_bootstrapped = true;
    if (read) {
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            m_fields[i].suggestions = lists[i];
            static_cast<QStringListModel*>(m_fields[i].completer->model())->setStringList(toQStringList(lists[i]));
        }
    }
    // Runs after a failed read too, since the stored texts do not depend on the suggestions.
    maybeHydrate();
}

// Fills the texts on the first call that finds an annotation and does nothing from then on, so a
// later changed signal cannot overwrite a text being typed.
void DiveEquipmentSection::maybeHydrate()
{
    const auto& annotation = m_notifier.annotation();
    if (m_hydrated || !annotation)
        return;
    for (Field& field : m_fields) {
        const std::optional<std::string>& value = (*annotation).*(field.value);
        field.edit->setText(value ? QString::fromStdString(*value) : QString());
        field.edit->deselect();
    }
    m_hydrated = true;
}

// Unlike the texts, the weights are handed to the editor on each notification, with an empty list
// when there is no annotation.
void DiveEquipmentSection::onNotifierChanged()
{
    maybeHydrate();
    const auto& annotation = m_notifier.annotation();
    m_weights->setWeights(annotation ? annotation->weights : std::vector<model::Weight>{});
}

} // namespace kb::ui
