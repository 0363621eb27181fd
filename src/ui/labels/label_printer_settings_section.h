// The label printer block of the Gas settings tab (and of its own page,
// opened from the analyzer's save card): the remembered printer, "Find
// printer", a test print, "Forget printer" and the 1.4 rule of the label.
// It is rebuilt whenever the settings change.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>

#include "label_printer/label_printer.h"

class QPushButton;
class QVBoxLayout;
class QLabel;

namespace kb {
class SettingsNotifier;
}
namespace kb::label_printer {
class LabelPrintService;
}

namespace kb::ui {

class LabelPrinterSettingsSection : public QWidget {
    Q_OBJECT
public:
    LabelPrinterSettingsSection(SettingsNotifier& settings, label_printer::LabelPrintService& service,
                                QWidget* parent = nullptr);

    [[nodiscard]] bool testPrintRunning() const { return m_testBusy; }

private:
    void rebuild();
    QCoro::Task<> printTestLabel();
    QCoro::Task<> findPrinter();

    SettingsNotifier& m_settings;
    QPointer<label_printer::LabelPrintService> m_service;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    bool m_testBusy = false;
};

/// The section on a page of its own, titled "Label printer" unless the page
/// it sits in already says so (an app bar with that title).
class LabelPrinterSettingsScreen : public QWidget {
    Q_OBJECT
public:
    enum class Title { shown, leftToThePage };
    LabelPrinterSettingsScreen(SettingsNotifier& settings, label_printer::LabelPrintService& service,
                               QWidget* parent = nullptr, Title title = Title::shown);
};

/// "Find printer": scans while it is open and lists what it finds; closing
/// it ends the scan.
class FindPrinterDialog : public QDialog {
    Q_OBJECT
public:
    explicit FindPrinterDialog(label_printer::LabelPrinterScanner& scanner, QWidget* parent = nullptr);
    ~FindPrinterDialog() override;

    [[nodiscard]] const std::optional<label_printer::FoundLabelPrinter>& chosen() const { return m_chosen; }
    [[nodiscard]] bool searching() const { return m_searching; }

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void refresh();
    void stopScan();

    QPointer<label_printer::LabelPrinterScanner> m_scanner;
    QList<QMetaObject::Connection> m_subscription;
    QList<label_printer::FoundLabelPrinter> m_found;
    bool m_started = false;
    bool m_searching = true;
    std::optional<QString> m_error;
    std::optional<label_printer::FoundLabelPrinter> m_chosen;
    QVBoxLayout* m_list = nullptr;
    QWidget* m_content = nullptr;
    /// "Cancel" while the search runs, "Close" once it has ended.
    QPushButton* m_dismiss = nullptr;
};

/// Opens the dialog over `context`; the chosen printer, or none.
QCoro::Task<std::optional<label_printer::FoundLabelPrinter>>
showFindPrinterDialog(QWidget* context, label_printer::LabelPrinterScanner& scanner);

} // namespace kb::ui
