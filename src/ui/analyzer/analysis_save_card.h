// The form on the analyzer page in which the next gas analysis is prepared:
// wanted mix, role, cylinder, fill pressure, analyst, recipient and notes.
// While log-on-OK runs it also shows print-on-OK and the outcome of the
// last OK press with Edit. It holds no data of its own: every value lives
// in the save controller, and the card follows its changes. Saving starts
// from the action bar.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "data/models/gas_analysis.h"
#include "data/models/gas_analysis_enums.h"
#include "ui/components/app_icons.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kb::analyzer {
struct OkLogResult;
}

namespace kb::ui {

class AnalysisFieldBox;
class AnalysisSaveController;
class AnalysisVerdict;
class CopiesStepper;
class DesiredMixPicker;
class SectionHeader;
class SettingsSwitch;

/// What the card shows for the last OK result: text, icon and status colour.
struct OkResultLook {
    enum class Glyph { print, checkCircle, warning, information, error };

    QString text;
    Glyph glyph = Glyph::information;
    /// A fixed status colour; none for the theme's muted text colour.
    std::optional<QColor> colour;

    bool operator==(const OkResultLook&) const = default;
};

/// The row of the result table that applies first.
[[nodiscard]] OkResultLook okResultLook(const analyzer::OkLogResult& result);

/// One segment of the role selector: a check mark before the label while
/// it is the explicitly chosen role.
class RoleSegment : public QAbstractButton {
    Q_OBJECT
public:
    RoleSegment(const QString& label, bool leftEdge, QWidget* parent = nullptr);
    void setSelected(bool selected, bool showCheck);
    [[nodiscard]] bool selected() const { return m_selected; }
    [[nodiscard]] bool showsCheck() const { return m_check; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_leftEdge;
    bool m_selected = false;
    bool m_check = false;
};

class AnalysisSaveCard : public QWidget {
    Q_OBJECT
public:
    /// `openPrinterSettings` opens the label printer settings page;
    /// `offersLogOnOk` shows the "Log on OK" start button, which
    /// `startLogOnOk` runs (none disables it).
    AnalysisSaveCard(AnalysisSaveController* controller, std::function<void()> openPrinterSettings,
                     bool offersLogOnOk, std::function<void()> startLogOnOk = {}, QWidget* parent = nullptr);

    /// The page passes these on each of its rebuilds.
    void setOffersLogOnOk(bool offers);
    void setStartLogOnOk(std::function<void()> start);

    /// Rebuilds from the controller (done on each of its changes).
    void refresh();

    [[nodiscard]] AnalysisSaveController* controller() const { return m_controller; }
    /// The look of the OK result row as last built; none while hidden.
    [[nodiscard]] const std::optional<OkResultLook>& okResultShown() const { return m_resultLook; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    /// Shown again (back from Equipment, or the Gas tab chosen): the
    /// cylinders are read again, so ones added meanwhile can be chosen.
    void showEvent(QShowEvent* event) override;

private:
    class ResultRow;
    class GlyphView;
    class StartButton;

    void buildHeader(QLayout* layout);
    void buildMixSection(QLayout* layout);
    void buildRole(QLayout* layout);
    void buildFields(QLayout* layout);
    void buildOkRows(QLayout* layout);
    void refreshCylinders();
    void refreshResult();
    void syncText(QLineEdit* field, const QString& text);
    void syncNotes();
    void roleTapped(model::GasRole tapped);

    QPointer<AnalysisSaveController> m_controller;
    std::function<void()> m_openPrinterSettings;
    bool m_offersLogOnOk;
    std::function<void()> m_startLogOnOk;

    SectionHeader* m_loggingHeader = nullptr;
    StartButton* m_startButton = nullptr;
    QWidget* m_mixSection = nullptr;
    DesiredMixPicker* m_picker = nullptr;
    AnalysisVerdict* m_verdict = nullptr;
    RoleSegment* m_diluent = nullptr;
    RoleSegment* m_bailout = nullptr;
    QComboBox* m_cylinder = nullptr;
    std::vector<model::CylinderChoice> m_shownChoices;
    QLineEdit* m_fill = nullptr;
    AnalysisFieldBox* m_fillBox = nullptr;
    QLabel* m_fillError = nullptr;
    QLineEdit* m_diver = nullptr;
    QLineEdit* m_forWhom = nullptr;
    AnalysisFieldBox* m_notesBox = nullptr;
    QPlainTextEdit* m_notes = nullptr;
    QWidget* m_links = nullptr;
    QAbstractButton* m_addNote = nullptr;
    QWidget* m_linkGap = nullptr;
    QAbstractButton* m_setupPrinter = nullptr;
    QWidget* m_unstableHint = nullptr;
    QLabel* m_unstableText = nullptr;
    QWidget* m_printOnOkRow = nullptr;
    CopiesStepper* m_printCopies = nullptr;
    SettingsSwitch* m_printSwitch = nullptr;
    ResultRow* m_resultRow = nullptr;
    GlyphView* m_resultIcon = nullptr;
    QLabel* m_resultText = nullptr;
    QAbstractButton* m_resultEdit = nullptr;
    QWidget* m_resultEndGap = nullptr;
    QLabel* m_keepOpen = nullptr;
    std::optional<OkResultLook> m_resultLook;
    bool m_notesWereShown = false;
    bool m_syncing = false;
};

} // namespace kb::ui
