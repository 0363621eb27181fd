// What a test of the composed window starts from: a home and data folder of
// its own, start-up and composition as main runs them over the simulated
// dive computer, and a shutdown at the end. Each test runs in its own
// process (the data folder is resolved once per process).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/debug_lines.h"
#include "support/qt/composed_app_env.h"
#include "support/qt/memory_key_store.h"
#include "support/qt/run_task.h"
#include "support/temp_dir.h"
#include "ui/app/app_composition.h"
#include "ui/app/selkar_app.h"

namespace kb::test {

class ComposedAppFixture : public testing::Test {
protected:
    void SetUp() override { useComposedAppEnvironment(home.path(), local.path()); }
    void TearDown() override
    {
        if (app)
            app->shutdown();
    }

    /// The window as the diver gets it; a start-up failure fails the test.
    ui::AppComposition& start()
    {
        ui::StartupOptions startup;
        startup.keyStore = std::make_shared<MemoryKeyStore>();
        app = std::make_unique<ui::KeelbrightApplication>(
            std::move(startup), composedAppOptions(),
            [](const ui::StartupFailure& failure) { ADD_FAILURE() << failure.what(); });
        runTask(app->start());
        if (!app->composition())
            throw std::runtime_error("no window");
        return *app->composition();
    }

    DebugLines debug; // first in, last out: it outlives the window
    TempDir home;
    TempDir local;
    std::unique_ptr<ui::KeelbrightApplication> app;
};

} // namespace kb::test
