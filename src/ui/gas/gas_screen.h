// The Gas section, third tab of the shell: Blend, Analyse and Log under one
// top bar. The three pages live as long as the section, so each keeps its
// state and scroll position while another is shown. The Analyse header
// carries a dot while the analyzer is connected, as the section's bottom
// navigation item does while another section is shown.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/components/app_icons.h"
#include "ui/components/component_style.h"
#include "ui/gas/gas_analysis_log_screen.h"

class QStackedWidget;

namespace kb {
class SettingsNotifier;
}
namespace kb::db {
class GasAnalysesDao;
}
namespace kb::label_printer {
class LabelPrintService;
}

namespace kb::ui {

class AnalyzerScreen;
class AnalyzerSession;
class BlendNotifier;
class BlendScreen;
class StatusDot;
class TabTopBar;

/// The dot of a live analyzer link: the accent while an OK logger is
/// active, else green.
[[nodiscard]] ColorRef connectionDotColor(bool okLoggingActive);

/// The section's bottom navigation item.
struct GasNavItem {
    QString label;
    AppIcon icon;
    AppIcon activeIcon;
    /// An 8 px badge ("nav-gas-dot") while connected and another section is
    /// shown; none otherwise.
    std::optional<ColorRef> dot;
};
[[nodiscard]] GasNavItem gasNavItem(bool connected, bool okLoggingActive, bool gasSelected);

/// One tab header: an 18 px icon, the label (cut with an ellipsis) and an
/// optional 8 px dot, in the accent while selected, muted otherwise.
class GasTab : public QWidget {
    Q_OBJECT
public:
    GasTab(AppIcon icon, const QString& label, QWidget* parent = nullptr);

    void setSelected(bool selected);
    void setDot(std::optional<ColorRef> colour);
    [[nodiscard]] StatusDot* dot() const { return m_dot; }
    [[nodiscard]] const QString& label() const { return m_label; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    [[nodiscard]] double contentWidth() const;
    void placeDot();

    AppIcon m_icon;
    QString m_label;
    bool m_selected = false;
    std::optional<ColorRef> m_dotColour;
    StatusDot* m_dot = nullptr;
};

class GasScreen : public QWidget {
    Q_OBJECT
public:
    enum Tab { Blend = 0, Analyse, Log };

    /// Everything handed in must outlive the section. Without `share` the
    /// log's CSV export goes through the desktop's save dialog.
    GasScreen(BlendNotifier& blend, SettingsNotifier& settings, AnalyzerSession& session, std::function<void()> onHome,
              db::GasAnalysesDao& analyses, label_printer::LabelPrintService& printService,
              ShareCsvOperation share = {}, QWidget* parent = nullptr);

    [[nodiscard]] int currentTab() const;
    void setCurrentTab(int index);
    [[nodiscard]] TabTopBar* topBar() const { return m_topBar; }
    [[nodiscard]] GasTab* tabHeader(int index) const;
    [[nodiscard]] BlendScreen* blendPage() const { return m_blendPage; }
    [[nodiscard]] AnalyzerScreen* analyzerPage() const { return m_analyzerPage; }
    [[nodiscard]] GasAnalysisLogScreen* logPage() const { return m_logPage; }

private:
    void refreshAnalyseDot();
    void onTabChanged(int index);

    AnalyzerSession& m_session;
    TabTopBar* m_topBar = nullptr;
    QStackedWidget* m_pages = nullptr;
    BlendScreen* m_blendPage = nullptr;
    AnalyzerScreen* m_analyzerPage = nullptr;
    GasAnalysisLogScreen* m_logPage = nullptr;
};

} // namespace kb::ui
