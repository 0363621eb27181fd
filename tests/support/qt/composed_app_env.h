// What a test of the whole composed window needs around it: a home and data
// folder of its own, no outside service named by the environment, no screen
// saver to hold, and the simulated dive computer over simulated Bluetooth.
#pragma once

#include "platform/keep_awake/keep_awake.h"
#include "shearwater/ble/mock_ble_transport.h"
#include "shearwater/ble/simulated_ble_central.h"
#include "shearwater/import/import_notifier.h"
#include "support/qt/imported_dives_fixture.h"
#include "ui/app/app_composition.h"

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <memory>

namespace kb::test {

// Holds nothing: no screen saver to ask here.
class NoKeepAwake : public platform::KeepAwake {
public:
    QCoro::Task<void> enable() override { co_return; }
    QCoro::Task<void> disable() override { co_return; }
    [[nodiscard]] bool isHeld() const override { return false; }
};

/// Points HOME and LOCALAPPDATA at the test's folders and unsets every
/// address a developer's shell may carry, so the window reaches no service;
/// the Subsurface host names a loopback port nothing answers on.
inline void useComposedAppEnvironment(const std::filesystem::path& home, const std::filesystem::path& local)
{
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("LOCALAPPDATA", QByteArray::fromStdString(local.string()));
    for (const char* name : {"KEELBRIGHT_BACKEND_URL", "KEELBRIGHT_BACKEND_KEY", "KEELBRIGHT_CRASH_DSN",
                             "KEELBRIGHT_FAVICON_URL", "KEELBRIGHT_SIMULATED_DC", "KEELBRIGHT_TILES_URL",
                             "KEELBRIGHT_SATELLITE_TILES_URL"})
        qunsetenv(name);
    qputenv("KEELBRIGHT_SUBSURFACE_GIT_HOST", "127.0.0.1:9");
}

/// The window over simulated Bluetooth centrals whose adapter is on, with no
/// screen saver to hold and the simulated dive computer offered by the
/// import, without pauses. A test sets what it needs differently on top.
inline ui::AppCompositionOptions composedAppOptions()
{
    ui::AppCompositionOptions options;
    options.importCentral = std::make_shared<shearwater::SimulatedBleCentral>();
    options.printerCentral = [] { return std::make_shared<shearwater::SimulatedBleCentral>(); };
    options.keepAwake = [] { return std::make_shared<NoKeepAwake>(); };
    options.importFlow = [](shearwater::ImportNotifierOptions& flow) {
        flow.offerSimulatedDevice = true;
        flow.makeMockTransport = [] {
            return std::make_shared<shearwater::MockBleTransport>(std::chrono::milliseconds(0),
                                                                  ImportedDivesFixture::simulatedAssetRoot());
        };
    };
    return options;
}

} // namespace kb::test
