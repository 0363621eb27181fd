// What a test of the whole composed window needs around it: a home and data
// folder of its own, no outside service named by the environment, and no
// screen saver to hold.
#pragma once

#include "platform/keep_awake/keep_awake.h"

#include <QByteArray>
#include <QtGlobal>

#include <filesystem>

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

} // namespace kb::test
