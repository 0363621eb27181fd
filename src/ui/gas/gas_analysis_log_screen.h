// The log of stored gas analyses, newest first under day headers: all
// cylinders as the Gas section's Log tab, or one cylinder as a page of its
// own. From here an analysis is corrected, signed off or deleted in the
// edit sheet, deleted by a swipe, its label reprinted, and the shown
// analyses exported as CSV. The list follows every change of the table
// another writer made; the screen's own writes (the sheet's saves, deletes)
// run without echo and it takes the written analysis in place, so its own
// commit never reads the log again.
#pragma once

#include <QDate>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "data/models/gas_analysis.h"
#include "ui/gas/analysis_edit_sheet.h"

class QLabel;
class QStackedWidget;
class QToolButton;

namespace kb::db {
class GasAnalysesDao;
class SyncWatch;
} // namespace kb::db
namespace kb::label_printer {
class LabelPrintService;
}
namespace kb::repair {
class ShareService;
}

namespace kb::ui {

class BlendNotifier;
class FlowLayout;
class GasAnalysisLogModel;
class GasAnalysisLogView;
class PageAppBar;

/// Hands a CSV text on under a file name, anchored at an optional origin
/// rectangle (global coordinates); completes once it was handed over and
/// throws what failed.
using ShareCsvOperation =
    std::function<QCoro::Task<void>(QString csv, QString fileName, std::optional<QRect> origin)>;

/// Writes the text as UTF-8 under `fileName` into a new private temporary
/// folder (so no other user's link can redirect it) and offers that one
/// file through `share` with the subject "Keelbright gas analyses". The
/// folder is removed once the share returns. Throws on any failure: a bad
/// name, the folder, the write or the share's own error.
QCoro::Task<void> shareCsvFile(repair::ShareService& share, QString csv, QString fileName,
                               std::optional<QRect> origin = std::nullopt);

class GasAnalysisLogScreen : public QWidget {
    Q_OBJECT
public:
    using Today = std::function<QDate()>;

    /// `dao`, `print` and `blend` belong to the shell. `cylinderId` limits
    /// the log to one cylinder; `cylinderLabel` names it in the page title.
    /// Embedded (the Gas section's tab) the screen has no app bar.
    GasAnalysisLogScreen(db::GasAnalysesDao& dao, std::optional<std::string> cylinderId,
                         std::optional<QString> cylinderLabel, ShareCsvOperation share,
                         label_printer::LabelPrintService* print, bool embedded, BlendNotifier* blend,
                         Today today = {}, QWidget* parent = nullptr);
    ~GasAnalysisLogScreen() override;

    /// "Analysis log", or "Analyses · " and the label ("Cylinder" while none).
    [[nodiscard]] QString title() const;
    [[nodiscard]] const std::optional<std::vector<model::GasAnalysis>>& loaded() const { return m_loaded; }
    [[nodiscard]] bool signoffFilter() const { return m_signoffFilter; }
    [[nodiscard]] const std::set<std::string>& printing() const { return m_printing; }
    [[nodiscard]] GasAnalysisLogModel& model() const { return *m_model; }
    [[nodiscard]] GasAnalysisLogView& view() const { return *m_view; }
    [[nodiscard]] PageAppBar* appBar() const { return m_appBar; }

    /// With the filter on, the analyses that need sign-off (all of them
    /// when none does); otherwise the list itself.
    [[nodiscard]] static std::vector<model::GasAnalysis> shownOf(const std::vector<model::GasAnalysis>& list,
                                                                 bool signoffFilter);

    /// Reads the list again and shows it; the filter goes off when nothing
    /// needs sign-off. Throws the read's failure, keeping what was shown.
    std::vector<model::GasAnalysis> reload();
    void setSignoffFilter(bool on);

    /// The swipe: the row goes at once, the analysis is soft-deleted and
    /// "Deleted <mix> analysis." shown; a failed delete brings the row back
    /// and shows "Delete failed: …".
    void deleteAnalysis(const std::string& id);
    /// A tap on a tile: the edit sheet, then what its outcome asks for.
    QCoro::Task<void> edit(model::GasAnalysis analysis);
    /// The print button: copies, re-read, sign-off check, the mismatch
    /// question while the grade is hard, then printing with feedback.
    QCoro::Task<void> reprint(model::GasAnalysis analysis);
    /// Writes the shown analyses as "gas-analyses-<today>.csv" through the
    /// share operation; a failure shows "Export failed: …".
    QCoro::Task<void> exportCsv();
    /// Shows "Sign off this analysis before printing it." for one that needs
    /// sign-off and says so; false otherwise.
    bool refuseUnsigned(const model::GasAnalysis& analysis);

Q_SIGNALS:
    /// The page's back arrow.
    void backRequested();

private:
    void refresh(bool listChanged);
    void rebuildChips();
    void regionTapped(int row, const QString& key, QPoint globalPos);
    void showRowMenu(int row, QPoint globalPos);
    void printTapped(const model::GasAnalysis& analysis);
    void launch(const char* step, QCoro::Task<void> task);
    QCoro::Task<AnalysisEditOutcome> openEditSheet(model::GasAnalysis analysis);
    QCoro::Task<void> reprintSteps(model::GasAnalysis analysis);
    /// The analysis as stored now, read alone and put in its place in the
    /// list (or taken out when the log would not show it); the list is
    /// shown again. A failed read is passed on, keeping the list.
    [[nodiscard]] std::optional<model::GasAnalysis> stored(const std::string& id);
    /// Runs one of this screen's writes so its commit does not tick the log.
    void runWithoutEcho(const std::function<void()>& write);
    [[nodiscard]] std::optional<QString> suggestedAnalysedBy() const;
    [[nodiscard]] bool canPrint() const;
    void announceDeleted(const model::GasAnalysis& analysis);
    void useBlendTarget(const std::optional<model::GasAnalysis>& analysis);
    void setPrinting(const std::string& id, bool on);

    db::GasAnalysesDao& m_dao;
    std::optional<std::string> m_cylinderId;
    std::optional<QString> m_cylinderLabel;
    ShareCsvOperation m_share;
    QPointer<label_printer::LabelPrintService> m_print;
    bool m_embedded;
    QPointer<BlendNotifier> m_blend;
    Today m_today;

    std::optional<std::vector<model::GasAnalysis>> m_loaded;
    std::unique_ptr<db::SyncWatch> m_watch;
    std::set<std::string> m_printing;
    bool m_signoffFilter = false;

    PageAppBar* m_appBar = nullptr;
    QWidget* m_tools = nullptr;
    QWidget* m_chips = nullptr;
    FlowLayout* m_chipFlow = nullptr;
    QToolButton* m_export = nullptr;
    QStackedWidget* m_body = nullptr;
    QLabel* m_empty = nullptr;
    GasAnalysisLogModel* m_model = nullptr;
    GasAnalysisLogView* m_view = nullptr;
};

} // namespace kb::ui
