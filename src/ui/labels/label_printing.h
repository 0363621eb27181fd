// The window's label print service, wired as the shell hands it out: a
// scanner and printers over the given Bluetooth LE central, the 25-second
// connect limit, the cylinder label renderer, and the printer id and 1.4
// rule read from the settings when each job runs.
#pragma once

#include <QObject>

#include <memory>

#include "label_printer/label_print_service.h"

namespace kb {
class SettingsNotifier;
}
namespace kb::platform {
class BleCentral;
}

namespace kb::ui {

/// `central` is kept alive by the service.
[[nodiscard]] label_printer::LabelPrintService* makeLabelPrintService(SettingsNotifier& settings,
                                                                      std::shared_ptr<platform::BleCentral> central,
                                                                      QObject* parent);

} // namespace kb::ui
