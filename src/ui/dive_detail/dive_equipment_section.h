// What the diver wore and carried on a dive: suit, undersuit, DPV and camera
// as free texts with suggestions of the values stored on earlier dives, and
// the weights. Every edit goes to the annotation holder; nothing is saved
// here. While a weight's kilograms are refused the holder keeps the stored
// weights and refuses to save.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "data/models/dive_annotation.h"

class QCompleter;
class QLineEdit;

namespace kb::db {
class DiveAnnotationsDao;
}

namespace kb::ui {

class DiveAnnotationsNotifier;
class WeightsEditor;

class DiveEquipmentSection : public QWidget {
    Q_OBJECT

public:
    /// The suggestions are read after the constructor returns, once.
    DiveEquipmentSection(DiveAnnotationsNotifier& notifier, db::DiveAnnotationsDao& annotations,
                         QWidget* parent = nullptr);
    /// Weights refused as typed go with the section; the holder keeps the
    /// stored ones it was given back.
    ~DiveEquipmentSection() override;

    /// The four fields in display order: suit, undersuit, DPV, camera.
    struct Field {
        QString label;
        QString hint;
        std::string column;
        void (DiveAnnotationsNotifier::*set)(const std::optional<std::string>&);
        std::optional<std::string> model::DiveAnnotation::*value;
        QLineEdit* edit = nullptr;
        QCompleter* completer = nullptr;
        std::vector<std::string> suggestions;
    };

    [[nodiscard]] const std::vector<Field>& fields() const { return m_fields; }
    [[nodiscard]] WeightsEditor* weightsEditor() const { return m_weights; }
    [[nodiscard]] bool hydrated() const { return m_hydrated; }
    [[nodiscard]] bool bootstrapped() const { return m_bootstrapped; }
    /// What choosing a suggestion of field `index` does.
    void pickSuggestion(std::size_t index, const QString& suggestion);

private:
    void bootstrap();
    void maybeHydrate();
    void onNotifierChanged();

    DiveAnnotationsNotifier& m_notifier;
    db::DiveAnnotationsDao& m_annotations;
    std::vector<Field> m_fields;
    WeightsEditor* m_weights = nullptr;
    bool m_hydrated = false;
    bool m_bootstrapped = false;
};

} // namespace kb::ui
