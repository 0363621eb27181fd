// A top-level window themed like the application's, holding one widget under
// test with some margin, for widget tests that look at pixels and save
// screenshots.
#pragma once

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <string>

#include "platform/theme/app_themes.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/bundled_fonts.h"

namespace kb::test {

class ThemedHost : public QWidget {
public:
    explicit ThemedHost(const std::string& themeId = "wreck", int margin = 16)
    {
        (void)ui::registerBundledFonts();
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(margin, margin, margin, margin);
        m_layout->setSpacing(8);
        setAutoFillBackground(true);
        setTheme(themeId);
    }

    void setTheme(const std::string& themeId)
    {
        ui::AppTheme::apply(*this, ui::AppTheme::dataFor(AppThemes::byId(themeId)));
    }

    /// Adds `widget` (the host takes it over) and returns it.
    template <typename W>
    W* hold(W* widget)
    {
        m_layout->addWidget(widget);
        return widget;
    }

    /// Shows the window at `size` (or its own size) and waits until it is exposed.
    void showAt(QSize size = {})
    {
        if (size.isValid())
            resize(size);
        else
            adjustSize();
        show();
        (void)QTest::qWaitForWindowExposed(this);
    }

    QVBoxLayout* layout() const { return m_layout; }

private:
    QVBoxLayout* m_layout = nullptr;
};

} // namespace kb::test
