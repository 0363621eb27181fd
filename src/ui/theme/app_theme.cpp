#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QVariant>
#include <QWidget>

#include <map>
#include <string>

#include "ui/components/component_style.h"

namespace kb::ui {

namespace {

// Dynamic property under which a themed widget or the application carries
// its ThemePalette.
constexpr const char* kPaletteProperty = "kbThemePalette";

// Corner radii in pixels: components 2, dialogs and bottom sheets 4.
constexpr int kRadius = 2;
constexpr int kDialogRadius = 4;

QString css(const ThemeColor& c)
{
    const QColor q = toQColor(c);
    if (q.alpha() == 255)
        return q.name(QColor::HexRgb).toUpper();
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(q.red()).arg(q.green()).arg(q.blue()).arg(q.alpha());
}

// Marks the application once its style fades the icons of disabled controls.
constexpr const char* kFadedIconsProperty = "kbFadedDisabledIcons";

// Icons of disabled controls fade as their labels do: the shared disabled
// look. Qt's own disabled icon is recoloured towards the window colour,
// which on a dark theme keeps a light icon light, so a disabled tool button
// looked enabled.
//
// And no control draws the style's own focus box: the keyboard's one mark
// is the ring round the control (a dotted box inside it, on a chip-styled
// button or a dialog's answer, would be a second).
class FadedDisabledIconStyle : public QProxyStyle {
public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_FrameFocusRect)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* option) const override
    {
        if (mode != QIcon::Disabled)
            return QProxyStyle::generatedIconPixmap(mode, pixmap, option);
        QPixmap faded(pixmap.size());
        faded.setDevicePixelRatio(pixmap.devicePixelRatio());
        faded.fill(Qt::transparent);
        QPainter painter(&faded);
        painter.setOpacity(kDisabledOpacity);
        painter.drawPixmap(0, 0, pixmap);
        return faded;
    }
};

// Once per application: a new style repolishes every widget.
void useFadedDisabledIcons()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || app->property(kFadedIconsProperty).toBool())
        return;
    app->setProperty(kFadedIconsProperty, true);
    QApplication::setStyle(new FadedDisabledIconStyle);
}

std::array<TextStyle, kTextRoleCount> textStylesFor(const ThemePalette& p)
{
    const QString inter = QString::fromLatin1(kTextFontFamily);
    const QColor primary = toQColor(p.textPrimary);
    const QColor secondary = toQColor(p.textSecondary);
    const QColor muted = toQColor(p.textMuted);
    return {{
        {inter, 28, 600, -0.5, primary}, // displayLarge
        {inter, 28, 600, -0.5, primary}, // displayMedium
        {inter, 20, 600, -0.3, primary}, // headlineLarge
        {inter, 20, 600, -0.3, primary}, // headlineMedium
        {inter, 16, 600, 0, primary}, // titleLarge
        {inter, 16, 600, 0, primary}, // titleMedium
        {inter, 14, 400, 0, primary}, // bodyLarge
        {inter, 14, 400, 0, primary}, // bodyMedium
        {inter, 11, 400, 0, secondary}, // bodySmall
        {inter, 12, 500, 0.6, secondary}, // labelLarge
        {inter, 12, 500, 0.6, secondary}, // labelMedium
        {inter, 11, 400, 0, muted}, // labelSmall
    }};
}

QPalette qtPaletteFor(const ThemePalette& p)
{
    QPalette q;
    const auto set = [&q](QPalette::ColorRole role, const ThemeColor& c) { q.setColor(role, toQColor(c)); };
    set(QPalette::Window, p.surfaceBg);
    set(QPalette::WindowText, p.textPrimary);
    set(QPalette::Base, p.surfaceCard);
    set(QPalette::AlternateBase, p.surfaceRaised);
    set(QPalette::ToolTipBase, p.surfaceRaised);
    set(QPalette::ToolTipText, p.textPrimary);
    set(QPalette::PlaceholderText, p.textMuted);
    set(QPalette::Text, p.textPrimary);
    set(QPalette::Button, p.surfaceCard);
    set(QPalette::ButtonText, p.textPrimary);
    set(QPalette::BrightText, ThemeColor::fromRgb(0xFFFFFF)); // text on the error colour
    set(QPalette::Light, p.surfaceRaised);
    set(QPalette::Midlight, p.surfaceRaised);
    set(QPalette::Mid, p.border);
    set(QPalette::Dark, p.border);
    set(QPalette::Shadow, ThemeColor::fromRgb(0x000000));
    set(QPalette::Highlight, p.accentPrimary);
    set(QPalette::HighlightedText, p.onAccent);
    set(QPalette::Link, p.accentPrimary);
    set(QPalette::LinkVisited, p.accentDim);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        q.setColor(QPalette::Disabled, role, toQColor(p.textMuted));
    return q;
}

QString styleSheetFor(const ThemePalette& p)
{
    const QString bg = css(p.surfaceBg);
    const QString card = css(p.surfaceCard);
    const QString raised = css(p.surfaceRaised);
    const QString border = css(p.border);
    const QString text = css(p.textPrimary);
    const QString secondary = css(p.textSecondary);
    const QString muted = css(p.textMuted);
    const QString accent = css(p.accentPrimary);
    const QString onAccent = css(p.onAccent);
    // The shared disabled look: a button's own colour, faded.
    const QString disabledText = css(p.accentPrimary.withOpacity(kDisabledOpacity));
    const QString disabledFill = css(p.accentPrimary.withOpacity(kDisabledFillOpacity));
    const QString r = QString::number(kRadius);
    const QString dr = QString::number(kDialogRadius);
    const QString font = QString::fromLatin1(kTextFontFamily);

    QString s;
    s += QStringLiteral("QWidget { font-family: \"%1\"; font-size: 14pt; }\n").arg(font);
    s += QStringLiteral("QMainWindow, QStackedWidget { background-color: %1; color: %2; }\n").arg(bg, text);
    // App bar: page background, no elevation.
    s += QStringLiteral("QToolBar { background-color: %1; color: %2; border: none; }\n").arg(bg, text);
    s += QStringLiteral("QLabel[kbRole=\"appBarTitle\"] { color: %1; font-size: 20pt; font-weight: 600; }\n").arg(text);
    // Tab bars and the bottom navigation: fixed labels, accent when selected.
    s += QStringLiteral("QTabBar { background-color: %1; }\n"
                        "QTabBar::tab { background-color: %1; color: %2; border: none; padding: 8px 12px; }\n"
                        "QTabBar::tab:selected { color: %3; }\n")
             .arg(bg, muted, accent);
    // The bottom navigation: only the selected item takes the accent and its
    // top rule; hover gets a faint wash, never that look, and the item that
    // keeps the keyboard focus after a click looks like any other.
    s += QStringLiteral("QWidget#shell-bottom-bar { background-color: %1; border-top: 1px solid %2; }\n")
             .arg(bg, border);
    s += QStringLiteral("QWidget#shell-bottom-bar QToolButton { background-color: transparent; color: %1; "
                        "border: none; border-top: 2px solid transparent; border-radius: 0px; padding: 4px 2px; }\n"
                        "QWidget#shell-bottom-bar QToolButton:hover { background-color: %2; }\n"
                        "QWidget#shell-bottom-bar QToolButton:checked { color: %3; border-top: 2px solid %3; }\n"
                        "QToolButton#shell-home { background-color: transparent; border: none; border-radius: %4px; }\n"
                        "QToolButton#shell-home:hover { background-color: %2; }\n")
             .arg(secondary, css(p.textPrimary.withOpacity(0.06)), accent, r);
    // The keyboard's mark is the focus ring alone, never the style's box.
    s += QStringLiteral("QAbstractButton { outline: none; }\n");
    // Filled buttons are the default push button.
    s += QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: %3px; "
                        "padding: 8px 16px; font-size: 12pt; font-weight: 500; }\n"
                        "QPushButton:disabled { background-color: %4; color: %5; }\n")
             .arg(accent, onAccent, r, disabledFill, disabledText);
    s += QStringLiteral("QPushButton[kbVariant=\"outlined\"] { background-color: transparent; color: %1; "
                        "border: 1px solid %1; }\n"
                        "QPushButton[kbVariant=\"outlined\"]:disabled { color: %2; border-color: %2; }\n")
             .arg(accent, disabledText);
    s += QStringLiteral("QPushButton[kbVariant=\"text\"], QToolButton[kbVariant=\"text\"] { background-color: "
                        "transparent; color: %1; border: none; border-radius: %2px; }\n"
                        "QPushButton[kbVariant=\"text\"]:disabled, QToolButton[kbVariant=\"text\"]:disabled "
                        "{ color: %3; }\n")
             .arg(accent, r, disabledText);
    // A flat button is the quiet answer of a dialog ("Cancel") beside the
    // filled one; a destructive answer is filled in the danger colour.
    s += QStringLiteral("QPushButton:flat { background-color: transparent; color: %1; }\n"
                        "QPushButton:flat:disabled { background-color: transparent; color: %2; }\n"
                        "QPushButton[kbVariant=\"danger\"] { background-color: %3; color: #FFFFFF; }\n"
                        "QPushButton[kbVariant=\"danger\"]:disabled { background-color: %4; color: %5; }\n")
             .arg(accent, disabledText, css(kStatusDanger), css(kStatusDanger.withOpacity(kDisabledFillOpacity)),
                  css(kStatusDanger.withOpacity(kDisabledOpacity)));
    // Cards: no elevation, margin or border.
    s += QStringLiteral("QFrame[kbRole=\"card\"] { background-color: %1; border: none; border-radius: %2px; "
                        "margin: 0px; }\n")
             .arg(card, r);
    s += QStringLiteral("QLabel[kbRole=\"chip\"], QPushButton[kbRole=\"chip\"] { background-color: %1; color: %2; "
                        "border: 1px solid %3; border-radius: %4px; padding: 0px 8px; font-size: 11pt; "
                        "font-weight: 400; }\n")
             .arg(card, text, border, r);
    // Filled text inputs with an outline that takes the accent on focus.
    s += QStringLiteral("QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox { background-color: %1; "
                        "color: %2; border: 1px solid %3; border-radius: %4px; padding: 6px 8px; "
                        "selection-background-color: %5; selection-color: %6; }\n"
                        "QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, "
                        "QComboBox:focus { border: 1px solid %5; }\n")
             .arg(card, text, border, r, accent, onAccent);
    // A field holding a refused value is framed in the red of its message,
    // focused or not.
    s += QStringLiteral("QLineEdit[kbRefused=\"true\"], QPlainTextEdit[kbRefused=\"true\"], "
                        "QAbstractSpinBox[kbRefused=\"true\"] { border: 1px solid %1; }\n")
             .arg(css(kStatusDanger));
    s += QStringLiteral("QLabel[kbRole=\"inputLabel\"] { color: %1; font-size: 11pt; font-weight: 400; }\n")
             .arg(secondary);
    // Raised surfaces: dialogs, bottom sheets, snack bars, menus, tooltips.
    s += QStringLiteral("QDialog { background-color: %1; border-radius: %2px; }\n").arg(raised, dr);
    s += QStringLiteral("QFrame[kbRole=\"bottomSheet\"] { background-color: %1; border-top-left-radius: %2px; "
                        "border-top-right-radius: %2px; border-bottom-left-radius: 0px; "
                        "border-bottom-right-radius: 0px; }\n")
             .arg(raised, dr);
    s += QStringLiteral("QFrame[kbRole=\"snackBar\"] { background-color: %1; border-radius: %2px; }\n"
                        "QFrame[kbRole=\"snackBar\"] QLabel { color: %3; font-size: 14pt; font-weight: 400; }\n"
                        "QFrame[kbRole=\"snackBar\"] QPushButton { background-color: transparent; color: %4; }\n")
             .arg(raised, r, text, accent);
    s += QStringLiteral("QMenu, QToolTip { background-color: %1; color: %2; border: 1px solid %3; }\n")
             .arg(raised, text, border);
    // A menu's lines say which one the keys are on (the combo lists' mark):
    // with a ground of its own the menu draws no mark unless told.
    s += QStringLiteral("QMenu { padding: 4px 0px; }\n"
                        "QMenu::item { background-color: transparent; color: %1; padding: 6px 24px 6px 16px; }\n"
                        "QMenu::item:selected { background-color: %2; color: %3; }\n"
                        "QMenu::item:disabled { color: %4; }\n"
                        "QMenu::separator { height: 1px; background-color: %5; margin: 4px 8px; }\n")
             .arg(text, accent, onAccent, muted, border);
    // Divider lines (HLine = 4, VLine = 5).
    s += QStringLiteral("QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { color: %1; background-color: %1; "
                        "border: none; max-height: 1px; }\n")
             .arg(border);
    return s;
}

// Marks a window whose style sheet a theme change put there, as against one
// the window set itself.
constexpr const char* kWindowSheetProperty = "kbThemeWindowSheet";

// A theme chosen while the application runs goes on its parentless windows,
// not on the application: a new application sheet repolishes every widget
// once for each of its ancestors, a window's sheet each widget once. The
// application keeps the sheet of the first theme under the windows' own.
// This keeper hands the sheet of the moment to every parentless window that
// appears later: a dialog, menu or tool tip as it is first polished, any
// other window when it is shown (a widget made without a parent and placed
// later is no window, and must not carry a sheet of its own into its place).
class WindowSheets : public QObject {
public:
    static WindowSheets* find(QApplication& app)
    {
        return app.findChild<WindowSheets*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly);
    }
    static WindowSheets& of(QApplication& app)
    {
        WindowSheets* found = find(app);
        return found ? *found : *new WindowSheets(app);
    }

    /// Puts `sheet` on every parentless window shown now; hidden ones take it
    /// when they are shown.
    void setSheet(const QString& sheet)
    {
        m_sheet = sheet;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (!window->parentWidget() && window->isVisible())
                give(*window);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::Polish && type != QEvent::Show && type != QEvent::ParentChange)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (type == QEvent::ParentChange) {
            // Placed inside another window: it takes that window's sheet.
            if (widget->parentWidget() && widget->property(kWindowSheetProperty).toBool()) {
                widget->setProperty(kWindowSheetProperty, QVariant());
                widget->setStyleSheet(QString());
            }
            return false;
        }
        if (widget->parentWidget())
            return false;
        const Qt::WindowType kind = widget->windowType();
        if (type == QEvent::Show || (kind != Qt::Widget && kind != Qt::Window))
            give(*widget);
        return false;
    }

private:
    static constexpr const char* kName = "kb-theme-window-sheets";

    explicit WindowSheets(QApplication& app)
        : QObject(&app)
    {
        setObjectName(QString::fromLatin1(kName));
        app.installEventFilter(this);
    }

    void give(QWidget& window) const
    {
        // A window with a sheet of its own keeps it.
        const bool ours = window.property(kWindowSheetProperty).toBool();
        if (!ours && !window.styleSheet().isEmpty())
            return;
        if (ours && window.styleSheet() == m_sheet)
            return;
        window.setProperty(kWindowSheetProperty, true);
        window.setStyleSheet(m_sheet);
    }

    QString m_sheet;
};

} // namespace

QFont TextStyle::font() const
{
    QFont f(family);
    f.setPointSizeF(pointSize);
    f.setWeight(static_cast<QFont::Weight>(weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QColor toQColor(const ThemeColor& c) { return QColor::fromRgba(c.toArgb32()); }

namespace AppTheme {

AppThemeData build(const ThemePalette& palette)
{
    AppThemeData data;
    data.palette = qtPaletteFor(palette);
    data.styleSheet = styleSheetFor(palette);
    data.textStyles = textStylesFor(palette);
    data.extension = palette;
    return data;
}

const AppThemeData& dataFor(const AppThemeDef& theme)
{
    static std::map<std::string, AppThemeData> cache;
    auto it = cache.find(theme.id);
    if (it == cache.end())
        it = cache.emplace(theme.id, build(theme.palette)).first;
    return it->second;
}

// The palette property is set first: the palette and style changes that
// follow reach every child at once, and a child that reads its tokens while
// handling them must already see the new palette.
void apply(QWidget& window, const AppThemeData& theme)
{
    useFadedDisabledIcons();
    window.setProperty(kPaletteProperty, theme.extension ? QVariant::fromValue(*theme.extension) : QVariant());
    window.setPalette(theme.palette);
    window.setStyleSheet(theme.styleSheet);
}

void apply(QApplication& app, const AppThemeData& theme)
{
    useFadedDisabledIcons();
    app.setProperty(kPaletteProperty, theme.extension ? QVariant::fromValue(*theme.extension) : QVariant());
    QApplication::setPalette(theme.palette);
    if (app.styleSheet().isEmpty()) {
        app.setStyleSheet(theme.styleSheet);
        return;
    }
    if (WindowSheets* sheets = WindowSheets::find(app))
        sheets->setSheet(theme.styleSheet);
    else if (app.styleSheet() != theme.styleSheet)
        WindowSheets::of(app).setSheet(theme.styleSheet);
}

} // namespace AppTheme

namespace PaletteContext {

ThemePalette palette(const QWidget* widget)
{
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        const QVariant v = w->property(kPaletteProperty);
        if (v.canConvert<ThemePalette>() && v.isValid())
            return v.value<ThemePalette>();
    }
    if (qApp != nullptr) {
        const QVariant v = qApp->property(kPaletteProperty);
        if (v.isValid() && v.canConvert<ThemePalette>())
            return v.value<ThemePalette>();
    }
    return AppThemes::wreckPalette();
}

} // namespace PaletteContext

} // namespace kb::ui
