/*
 * Hands the print service what it needs as callbacks, which look up the printer id and the 1.4
 * rule when they are called instead of fixing them here.
 */
#include "ui/labels/label_printing.h"

#include <QPointer>

#include "label_printer/phomemo_ble_printer.h"
#include "label_printer/phomemo_ble_scanner.h"
#include "platform/ble/ble_central.h"
#include "platform/settings/settings_notifier.h"
#include "ui/labels/cylinder_label_renderer.h"

namespace kb::ui {

label_printer::LabelPrintService* makeLabelPrintService(SettingsNotifier& settings,
                                                        std::shared_ptr<platform::BleCentral> central,
                                                        QObject* parent)
{
    // The callbacks outlive this call and perhaps the settings too; with those gone, no printer id
    // is given and the 1.4 rule reads as off.
    QPointer<SettingsNotifier> store(&settings);
    // This gets a bare reference; the printer callback's copy of the shared pointer is what holds
    // the central.
    auto scanner = std::make_shared<label_printer::PhomemoBleScanner>(*central);
    return new label_printer::LabelPrintService(
        std::move(scanner), label_printer::LabelPrintService::kConnectLimit,
        [](const labels::CylinderLabel& label) { return renderCylinderLabel(label); },
        [central](const QString& id) -> std::unique_ptr<label_printer::LabelPrinter> {
            return std::make_unique<label_printer::PhomemoBlePrinter>(*central, id);
        },
        [store]() -> std::optional<QString> { return store ? store->labelPrinterId() : std::nullopt; },
        [store] { return store && store->labelUse14ForDeeperMixes(); },
        [] { return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()); },
        parent);
}

} // namespace kb::ui
