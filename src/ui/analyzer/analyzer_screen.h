// The Analyse tab of the Gas section: the live analyzer link (connection
// strip and notices, read-out band, planning grid, trend) and, below it on a
// narrow page or beside it from 840 px, the save card and action bar that
// turn a reading into a stored gas analysis. Every notification of the
// session, the settings or the blend holder updates the widgets in place;
// the same card and bar move between the two layouts so what was typed,
// the focus and the bar's pulse survive a resize.
#pragma once

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace kb {
class SettingsNotifier;
}

namespace kb::ui {

class AnalysisActionBar;
class AnalysisSaveCard;
class AnalysisSaveController;
class AnalyzerSession;
class BlendNotifier;
class ConnectionNotices;
class ConnectionStrip;
class PlanningGrid;
class ReadoutBand;
class TrendRow;

class AnalyzerScreen : public QWidget {
    Q_OBJECT
public:
    /// From this width on the page shows its wide layout.
    static constexpr int kWideFrom = 840;

    /// All three must outlive the page.
    AnalyzerScreen(SettingsNotifier& settings, AnalyzerSession& session, BlendNotifier& blend,
                   QWidget* parent = nullptr);
    ~AnalyzerScreen() override;

    /// The save card (and the bar, and the save controller) are shown
    /// unless the source is the demo: the demo flag of the running
    /// connection while a reading is held, else the selected option's.
    [[nodiscard]] bool showsSaveCard() const;
    [[nodiscard]] bool isWide() const { return m_wide; }

    [[nodiscard]] ConnectionStrip* strip() const { return m_strip; }
    [[nodiscard]] ConnectionNotices* notices() const { return m_notices; }
    [[nodiscard]] ReadoutBand* band() const { return m_band; }
    [[nodiscard]] PlanningGrid* grid() const { return m_grid; }
    [[nodiscard]] TrendRow* trend() const { return m_trend; }
    /// None while the save card is not shown.
    [[nodiscard]] AnalysisSaveController* saveController() const;
    [[nodiscard]] AnalysisSaveCard* saveCard() const;
    [[nodiscard]] AnalysisActionBar* actionBar() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void syncSaveController();
    void retireSaveController();
    void applyLayout(bool wide);
    void refreshPlanning();
    [[nodiscard]] bool canStartLogOnOk() const;
    void openPrinterSettings();
    /// The narrow layout's box kept clear of the watermark: from the card's
    /// top (or the scrolled view's, above it) down through the Save bar;
    /// empty in the wide layout or without a card.
    [[nodiscard]] QRect narrowSaveBox() const;

    SettingsNotifier& m_settings;
    AnalyzerSession& m_session;
    BlendNotifier& m_blend;
    bool m_wide = false;
    bool m_laidOut = false;

    ConnectionStrip* m_strip = nullptr;
    ConnectionNotices* m_notices = nullptr;
    ReadoutBand* m_band = nullptr;
    PlanningGrid* m_grid = nullptr;
    TrendRow* m_trend = nullptr;
    QWidget* m_demoNote = nullptr;

    QWidget* m_signal = nullptr;
    QVBoxLayout* m_signalColumn = nullptr;
    QVBoxLayout* m_root = nullptr;
    QScrollArea* m_mainScroll = nullptr;
    QVBoxLayout* m_mainColumn = nullptr;
    QWidget* m_wideRow = nullptr;
    QWidget* m_saveSide = nullptr;
    QScrollArea* m_saveScroll = nullptr;
    QVBoxLayout* m_saveColumn = nullptr;
    QVBoxLayout* m_saveSideColumn = nullptr;

    QPointer<AnalysisSaveController> m_saveController;
    QPointer<AnalysisSaveCard> m_card;
    QPointer<AnalysisActionBar> m_bar;
};

} // namespace kb::ui
