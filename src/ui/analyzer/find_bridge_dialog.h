// The "Find bridge" dialog: scans for analyzer bridges while it is open and
// returns the one the user picks. While searching it shows a small spinner,
// then either the bridges found, "No bridge found. Switch it on and keep it
// close." or the scan's error; without a Bluetooth adapter, or with it off,
// it says so at once and points to USB and Demo. Its one button says
// "Cancel" while the search runs and "Close" once it has ended; closing it
// in any way stops the scan.
#pragma once

#include <QDialog>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "analyzer/bridge/bridge_scan.h"

class QPushButton;
class QVBoxLayout;

namespace kb::platform {
class BleCentral;
}

namespace kb::ui {

class FindBridgeDialog : public QDialog {
    Q_OBJECT
public:
    explicit FindBridgeDialog(platform::BleCentral& central, analyzer::BridgeScanOptions options = {},
                              QWidget* parent = nullptr);
    ~FindBridgeDialog() override;

    [[nodiscard]] const std::optional<analyzer::FoundBridge>& chosen() const { return m_chosen; }
    [[nodiscard]] bool searching() const { return m_searching; }
    [[nodiscard]] const std::optional<QString>& errorText() const { return m_error; }
    /// "No Bluetooth adapter found on this computer" or "Bluetooth is off";
    /// none while the adapter is on.
    [[nodiscard]] std::optional<QString> adapterProblem() const;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void refresh();
    void fitToContent();
    void startScan();
    void stopScan();

    QPointer<platform::BleCentral> m_central;
    analyzer::BridgeScanOptions m_options;
    std::shared_ptr<analyzer::BridgeScanRun> m_run;
    QList<analyzer::FoundBridge> m_found;
    bool m_searching = true;
    std::optional<QString> m_error;
    std::optional<analyzer::FoundBridge> m_chosen;
    QVBoxLayout* m_list = nullptr;
    /// "Cancel" while the search runs, "Close" once it has ended.
    QPushButton* m_dismiss = nullptr;
};

/// Opens the dialog over `parent`; the chosen bridge, or none when it was
/// cancelled or closed.
QCoro::Task<std::optional<analyzer::FoundBridge>> showFindBridgeDialog(QWidget* parent, platform::BleCentral& central,
                                                                       analyzer::BridgeScanOptions options = {});

} // namespace kb::ui
