/*
 * Checks the way from a colour palette to what a widget shows. AppTheme::build turns a palette
 * into a Qt palette, a style sheet and text styles, dataFor keeps that result per theme, and apply
 * puts it on a window or on the application, where PaletteContext finds it again.
 * ActiveThemeBuilder drives this from the stored theme id. The application's palette, sheet and
 * theme property are shared by all tests in the process, so what one test leaves there can change
 * what the next one sees.
 */
#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "data/preferences_store.h"
#include "platform/settings/settings_notifier.h"
#include "support/temp_dir.h"
#include "ui/components/theme_follower.h"
#include "ui/shell/message_bar.h"
#include "ui/theme/active_theme_builder.h"

using namespace kb;
using namespace kb::ui;

namespace {

// fromRgb ignores the alpha byte and gives an opaque colour, so six-digit constants are enough.
QColor rgb(std::uint32_t v) { return QColor::fromRgb(v); }

} // namespace

TEST(AppThemeTest, ColourRolesFollowThePalette)
{
    // The expected values are written out as numbers and not read from the palette, so a role
    // wired to the wrong token shows up.
    const AppThemeData data = AppTheme::build(AppThemes::byId("catppuccin").palette);
    const QPalette& q = data.palette;
    EXPECT_EQ(q.color(QPalette::Window), rgb(0x1E1E2E)); // surfaceBg
    EXPECT_EQ(q.color(QPalette::Base), rgb(0x313244)); // surfaceCard
    EXPECT_EQ(q.color(QPalette::AlternateBase), rgb(0x45475A));
    EXPECT_EQ(q.color(QPalette::WindowText), rgb(0xCDD6F4)); // textPrimary
    EXPECT_EQ(q.color(QPalette::Text), rgb(0xCDD6F4));
    EXPECT_EQ(q.color(QPalette::Highlight), rgb(0x89B4FA)); // accentPrimary
    EXPECT_EQ(q.color(QPalette::HighlightedText), rgb(0x1E1E2E)); // onAccent
    EXPECT_EQ(q.color(QPalette::Mid), rgb(0x585B70)); // border
    EXPECT_EQ(q.color(QPalette::PlaceholderText), rgb(0x7B7F97)); // lifted textMuted
    EXPECT_EQ(q.color(QPalette::LinkVisited), rgb(0x546994)); // accentDim
    EXPECT_EQ(q.color(QPalette::Disabled, QPalette::Text), rgb(0x7B7F97));
    // The extension is optional and is dereferenced on the next line, so a missing one has to stop
    // the test here.
    ASSERT_TRUE(data.extension.has_value());
    EXPECT_EQ(*data.extension, AppThemes::byId("catppuccin").palette);
}

TEST(AppThemeTest, StyleSheetCarriesTheComponentColoursAndRadii)
{
    // The checks below match literal pieces of the sheet, so spacing, property order and
    // upper-case hex digits count as well as the values.
    const QString css = AppTheme::build(AppThemes::wreckPalette()).styleSheet;
    EXPECT_TRUE(css.contains("QPushButton { background-color: #C97B3A; color: #0A1518; border: none; "
                             "border-radius: 2px;"));
    EXPECT_TRUE(css.contains("QDialog { background-color: #1F2E38; border-radius: 4px; }"));
    EXPECT_TRUE(css.contains("QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, "
                             "QComboBox:focus { border: 1px solid #C97B3A; }"));
    EXPECT_TRUE(css.contains("QFrame[kbRole=\"card\"] { background-color: #142028; border: none; "
                             "border-radius: 2px;"));
    EXPECT_TRUE(css.contains("font-family: \"Inter\""));
}

TEST(AppThemeTest, TextStyles)
{
    const AppThemeData data = AppTheme::build(AppThemes::wreckPalette());
    // One expected text style; colour is a plain RGB number that goes through rgb().
    struct Row {
        TextRole role;
        double size;
        int weight;
        double spacing;
        std::uint32_t colour;
    };
    const Row rows[] = {
        {TextRole::displayLarge, 28, 600, -0.5, 0xE0E8EC}, {TextRole::headlineMedium, 20, 600, -0.3, 0xE0E8EC},
        {TextRole::titleLarge, 16, 600, 0, 0xE0E8EC},      {TextRole::bodyMedium, 14, 400, 0, 0xE0E8EC},
        {TextRole::bodySmall, 11, 400, 0, 0xA0AEB6},       {TextRole::labelLarge, 12, 500, 0.6, 0xA0AEB6},
        {TextRole::labelSmall, 11, 400, 0, 0x6B7D88},
    };
    // The trace prints the role's number, which tells the rows apart when one fails.
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.role));
        const TextStyle& s = data.textStyle(r.role);
        EXPECT_EQ(s.family, "Inter");
        EXPECT_EQ(s.pointSize, r.size);
        EXPECT_EQ(s.weight, r.weight);
        EXPECT_EQ(s.letterSpacing, r.spacing);
        EXPECT_EQ(s.color, rgb(r.colour));
        // The weight has to survive the step into a QFont too, not just sit in the style.
        EXPECT_EQ(s.font().weight(), r.weight);
    }
}

TEST(AppThemeTest, ThemeDataIsBuiltOncePerTheme)
{
    // Both results are held by reference, since the point is the address: two calls for one theme
    // must give the same object, not two equal ones.
    const auto& a = AppTheme::dataFor(AppThemes::byId("hackerman"));
    const auto& b = AppTheme::dataFor(AppThemes::byId("hackerman"));
    EXPECT_EQ(&a, &b);
    EXPECT_NE(&a, &AppTheme::dataFor(AppThemes::byId("miasma")));
}

TEST(PaletteContextTest, ViewsReadTheAttachedPaletteOrWreck)
{
    QWidget window;
    auto* child = new QLabel(&window);
    // A loose widget also picks up a palette attached to the application, as the application
    // builder test below shows, so this line needs the application to carry none.
    EXPECT_EQ(PaletteContext::palette(child), AppThemes::wreckPalette()); // nothing attached anywhere
    EXPECT_EQ(PaletteContext::palette(nullptr), AppThemes::wreckPalette());

    AppTheme::apply(window, AppTheme::dataFor(AppThemes::byId("retro82")));
    EXPECT_EQ(PaletteContext::palette(child), AppThemes::byId("retro82").palette);
    // The child was never themed itself; it inherits the window's Qt palette.
    EXPECT_EQ(child->palette().color(QPalette::Window), rgb(0x05182E));

    // A theme that carries no palette: views still get the wreck colours.
    AppThemeData bare = AppTheme::build(AppThemes::byId("miasma").palette);
    // The window still has retro82 from the step above, so applying data with no extension must
    // also take the old palette away, or the child would go on reading it.
    bare.extension.reset();
    AppTheme::apply(window, bare);
    EXPECT_EQ(PaletteContext::palette(child), AppThemes::wreckPalette());
}

TEST(ActiveThemeBuilderTest, FollowsTheStoredThemeId)
{
    test::TempDir dir;
    // The folder is new and holds no preferences file, so the first build below shows the default
    // theme.
    PreferencesStore store(QString::fromStdString(dir.file("p.json").string()));
    SettingsNotifier settings(store);
    (void)settings.load();

    std::vector<const AppThemeData*> built;
    // The callback keeps addresses, not copies. They can be read after the callback returns
    // because the builder hands out data that stays cached per theme, which the last check of this
    // test relies on.
    ActiveThemeBuilder builder(settings, [&](const AppThemeData& d) { built.push_back(&d); });
    // The builder has already called back once from its constructor, before any setting changed.
    ASSERT_EQ(built.size(), 1U);
    EXPECT_EQ(built.back()->extension, AppThemes::wreckPalette());

    (void)settings.setThemeId(QStringLiteral("ethereal"));
    ASSERT_EQ(built.size(), 2U);
    EXPECT_EQ(built.back()->extension, AppThemes::byId("ethereal").palette);

    // Any notification rebuilds, with the same cached data for the same theme.
    (void)settings.setBailoutSacDeco(33);
    ASSERT_EQ(built.size(), 3U);
    // This compares pointers: the third build handed over the same object as the second.
    EXPECT_EQ(built[2], built[1]);
}

TEST(ActiveThemeBuilderTest, ApplicationBuilderThemesTheApplication)
{
    // The test changes the application itself, so palette and sheet are kept here and put back at
    // the end.
    const QPalette before = QApplication::palette();
    const QString sheetBefore = qApp->styleSheet();
    ActiveThemeBuilder::applyToApplication()(AppTheme::dataFor(AppThemes::byId("miasma")));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), rgb(0x222222));
    QWidget loose;
    EXPECT_EQ(PaletteContext::palette(&loose), AppThemes::byId("miasma").palette);
    QApplication::setPalette(before);
    qApp->setStyleSheet(sheetBefore);
    // An invalid QVariant removes the dynamic property, so later tests find no palette attached to
    // the application.
    qApp->setProperty("kbThemePalette", QVariant());
}

// A theme chosen after the first goes on the parentless windows, not on the
// application: every window shown takes it at once, and a window shown or a
// dialog or menu made after takes the theme of the moment. A window with a
// sheet of its own keeps it; a widget shown alone and placed in a window
// later takes its window's sheet.
TEST(AppThemeSwitchTest, ALaterThemeGoesOnEveryWindowAndOnWindowsMadeAfter)
{
    const AppThemeData& wreck = AppTheme::dataFor(AppThemes::byId("wreck"));
    const AppThemeData& miasma = AppTheme::dataFor(AppThemes::byId("miasma"));
    const AppThemeData& catppuccin = AppTheme::dataFor(AppThemes::byId("catppuccin"));
    // An empty application sheet makes the apply below the first theme; a sheet left by an earlier
    // test would send it to the windows instead.
    qApp->setStyleSheet(QString());
    AppTheme::apply(*qApp, wreck);
    EXPECT_EQ(qApp->styleSheet(), wreck.styleSheet); // the first theme: the application's

    QWidget shown;
    auto* button = new QPushButton(QStringLiteral("Go"), &shown);
    // A fixed size keeps the sampled pixel on the button's face: for a height of 30 it is (4, 15),
    // near the left edge and clear of the centred text.
    button->setGeometry(10, 10, 80, 30);
    shown.resize(200, 100);
    shown.show();
    QWidget own;
    const QString ownSheet = QStringLiteral("QWidget { background-color: #FF0000; }");
    own.setStyleSheet(ownSheet);
    own.show();
    QWidget hidden;
    // These two labels have no parent yet. One is shown and so counts as a window of its own; the
    // other is only polished, which must not make it one.
    auto* loose = new QLabel(QStringLiteral("alone"));
    loose->show();
    auto* unplaced = new QLabel(QStringLiteral("unplaced"));
    unplaced->ensurePolished();
    // Grabbing renders the widget, so this reads the colour really painted and not the one a sheet
    // asks for.
    const auto accentOf = [](QWidget* w) { return w->grab().toImage().pixelColor(4, w->height() / 2); };
    EXPECT_EQ(accentOf(button), toQColor(AppThemes::byId("wreck").palette.accentPrimary));
    // What keeps colours of its own follows at once: a message bar, and a
    // view that reads its tokens when told of a change, in a window that
    // keeps its own sheet too.
    MessageBar* bar = MessageBar::show(&shown, QStringLiteral("Saved"), 0);
    // The bar is used through this pointer in barColour below, so a null one ends the test.
    ASSERT_NE(bar, nullptr);
    auto* ownChild = new QLabel(&own);
    ThemeColor followed;
    // The label's window keeps its own red sheet, so the callback is what has to bring the new
    // accent to followed.
    followTheme(ownChild, QStringLiteral("test"), [&] { followed = PaletteContext::palette(ownChild).accentPrimary; });
    // Pending events run first, so that updates still queued reach the bar before it is rendered.
    // Its background is the theme's primary text colour.
    const auto barColour = [&] {
        QCoreApplication::processEvents();
        return bar->grab().toImage().pixelColor(8, bar->height() / 2);
    };
    EXPECT_EQ(barColour(), toQColor(AppThemes::byId("wreck").palette.textPrimary));

    AppTheme::apply(*qApp, miasma);
    EXPECT_EQ(qApp->styleSheet(), wreck.styleSheet); // left alone: restyling it costs a polish per ancestor
    EXPECT_EQ(shown.styleSheet(), miasma.styleSheet);
    EXPECT_EQ(loose->styleSheet(), miasma.styleSheet);
    EXPECT_EQ(own.styleSheet(), ownSheet);
    EXPECT_TRUE(hidden.styleSheet().isEmpty()); // until shown
    EXPECT_TRUE(unplaced->styleSheet().isEmpty()); // no window, polished or not
    EXPECT_EQ(accentOf(button), toQColor(AppThemes::byId("miasma").palette.accentPrimary));
    // The sheet stayed with the application's first theme, but the application's palette does move
    // on.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), toQColor(AppThemes::byId("miasma").palette.surfaceBg));
    EXPECT_EQ(PaletteContext::palette(button), AppThemes::byId("miasma").palette);
    EXPECT_EQ(barColour(), toQColor(AppThemes::byId("miasma").palette.textPrimary));
    EXPECT_EQ(followed, AppThemes::byId("miasma").palette.accentPrimary);

    // Showing the window is what gives it the theme of the moment; no further apply is called.
    hidden.show();
    EXPECT_EQ(hidden.styleSheet(), miasma.styleSheet);
    QDialog dialog;
    // Polishing is enough for a dialog or a menu, unlike for the plain label above.
    dialog.ensurePolished();
    EXPECT_EQ(dialog.styleSheet(), miasma.styleSheet);
    QMenu menu;
    menu.ensurePolished();
    EXPECT_EQ(menu.styleSheet(), miasma.styleSheet);
    // Placed, the widgets take the sheet of the window they are in.
    loose->setParent(&shown);
    // From here both labels belong to shown and are deleted with it. Their own sheets must be
    // gone, or they would override the window's and stay on miasma after the next switch.
    unplaced->setParent(&shown);
    EXPECT_TRUE(loose->styleSheet().isEmpty());
    EXPECT_TRUE(unplaced->styleSheet().isEmpty());

    AppTheme::apply(*qApp, catppuccin);
    EXPECT_EQ(shown.styleSheet(), catppuccin.styleSheet);
    EXPECT_EQ(hidden.styleSheet(), catppuccin.styleSheet);
    EXPECT_EQ(own.styleSheet(), ownSheet);
    EXPECT_EQ(accentOf(button), toQColor(AppThemes::byId("catppuccin").palette.accentPrimary));
    EXPECT_EQ(dialog.styleSheet(), miasma.styleSheet); // hidden: it takes the theme when shown
    dialog.show();
    EXPECT_EQ(dialog.styleSheet(), catppuccin.styleSheet);
}
