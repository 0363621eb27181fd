// A widget benchmark's application with the bundled fonts and the default
// theme, so that what it paints is what the diver sees.
#pragma once

#include <QApplication>

#include "qt_bench_app.h"
#include "ui/theme/app_theme.h"
#include "platform/theme/app_themes.h"
#include "ui/theme/bundled_fonts.h"

inline QApplication& themedBenchApplication()
{
    QApplication& app = benchApplication<QApplication>();
    static const bool themed = [&app] {
        (void)kb::ui::registerBundledFonts();
        kb::ui::AppTheme::apply(app, kb::ui::AppTheme::dataFor(kb::AppThemes::byId("wreck")));
        return true;
    }();
    (void)themed;
    return app;
}
