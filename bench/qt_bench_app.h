// The Qt application of a UI benchmark: made once, offscreen unless the
// caller chose a platform, and never destroyed, because a static one would
// be torn down at exit after the thread storage its destructor still uses.
#pragma once

#include <QCoreApplication>

template <typename Application>
Application& benchApplication()
{
    static int argc = 1;
    static char name[] = "keelbright-bench";
    static char* argv[] = {name, nullptr};
    static Application* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new Application(argc, argv);
    }();
    return *app;
}
