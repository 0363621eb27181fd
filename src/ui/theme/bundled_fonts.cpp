#include "ui/theme/bundled_fonts.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>

#include <vector>

#include "ui/theme/app_theme.h"
#include "util/background_once.h"

namespace kb::ui {

namespace {

// The font files carry the family name "JetBrains Mono" (with a space); the
// code names the family without it, so a substitution maps one to the other.
constexpr const char* kRegisteredMonoFamily = "JetBrains Mono";
// Where the generated font resource puts the files (licence texts live in a
// sub-folder and are not fonts).
constexpr const char* kFontResourceDir = ":/fonts";

struct BundledFontFile {
    QString path;
    QByteArray data; ///< empty when the file could not be read
};

// The files are packed in the resources: unpacking them is most of what
// registering costs, and it needs neither the font database nor the UI
// thread.
std::vector<BundledFontFile> readBundledFontFiles()
{
    std::vector<BundledFontFile> read;
    const QDir dir(QString::fromLatin1(kFontResourceDir));
    const QStringList files =
        dir.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        BundledFontFile file{dir.filePath(name), {}};
        QFile source(file.path);
        if (source.open(QIODevice::ReadOnly))
            file.data = source.readAll();
        read.push_back(std::move(file));
    }
    return read;
}

util::BackgroundOnce<std::vector<BundledFontFile>>& bundledFontRead()
{
    static util::BackgroundOnce<std::vector<BundledFontFile>> read;
    return read;
}

BundledFontsResult registerNow()
{
    BundledFontsResult result;
    const std::vector<BundledFontFile> files = bundledFontRead().resultOr(readBundledFontFiles);
    if (files.empty())
        result.failures << QString::fromLatin1(kFontResourceDir);
    for (const BundledFontFile& file : files) {
        const QString& path = file.path;
        const int id = file.data.isEmpty() ? -1 : QFontDatabase::addApplicationFontFromData(file.data);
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

void waitForBundledFontRead() { bundledFontRead().wait(); }

void preloadBundledFonts() { bundledFontRead().start(readBundledFontFiles); }

} // namespace kb::ui
