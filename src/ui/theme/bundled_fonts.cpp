#include "ui/theme/bundled_fonts.h"

#include <QDir>
#include <QFont>
#include <QFontDatabase>

#include "ui/theme/app_theme.h"

namespace kb::ui {

namespace {

// The font files carry the family name "JetBrains Mono" (with a space); the
// code names the family without it, so a substitution maps one to the other.
constexpr const char* kRegisteredMonoFamily = "JetBrains Mono";
// Where the generated font resource puts the files (licence texts live in a
// sub-folder and are not fonts).
constexpr const char* kFontResourceDir = ":/fonts";

BundledFontsResult registerNow()
{
    BundledFontsResult result;
    const QDir dir(QString::fromLatin1(kFontResourceDir));
    const QStringList files =
        dir.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        result.failures << QString::fromLatin1(kFontResourceDir);
    for (const QString& name : files) {
        const QString path = dir.filePath(name);
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            result.failures << path;
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!result.families.contains(family))
                result.families << family;
    }
    QFont::insertSubstitution(QString::fromLatin1(kNumberFontFamily), QString::fromLatin1(kRegisteredMonoFamily));
    return result;
}

} // namespace

BundledFontsResult registerBundledFonts()
{
    static const BundledFontsResult result = registerNow();
    return result;
}

} // namespace kb::ui
