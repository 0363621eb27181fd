// The dialog in which the user picks the analyzer's serial port: the ranked
// ports in a drop-down with the likely one preselected, a refresh button for
// a port plugged in meanwhile, and Connect once a port is chosen.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

#include "analyzer/transport/serial_port_list.h"

class QComboBox;
class QLabel;
class QToolButton;
class QPushButton;

namespace kb::ui {

class AccentButton;

class SerialPortPickerDialog : public QDialog {
    Q_OBJECT

public:
    SerialPortPickerDialog(analyzer::SerialPortLister lister, std::optional<QString> initialPort,
                           QWidget* parent = nullptr);

    [[nodiscard]] const QStringList& ports() const { return m_ports; }
    [[nodiscard]] const std::optional<QString>& selectedPort() const { return m_selected; }
    /// Lists the ports again; the selection survives while its port is there.
    void reload();

private:
    void select(std::optional<QString> port);
    void rebuildRow();

    analyzer::SerialPortLister m_lister;
    std::optional<QString> m_initialPort;
    QStringList m_ports;
    std::optional<QString> m_selected;
    QLabel* m_none = nullptr;
    QComboBox* m_dropdown = nullptr;
    AccentButton* m_connect = nullptr;
};

/// Shows the picker as a modal dialog; the chosen port, or none when it was
/// cancelled or dismissed.
QCoro::Task<std::optional<QString>> showSerialPortPicker(QWidget* parent, std::optional<QString> initialPort,
                                                         analyzer::SerialPortLister lister);

} // namespace kb::ui
