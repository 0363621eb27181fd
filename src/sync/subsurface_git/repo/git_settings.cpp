#include "sync/subsurface_git/repo/git_settings.h"

#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/git_handles.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kb::subsurface {
namespace git_settings {
namespace {

struct IteratorFree {
    void operator()(git_config_iterator* iterator) const { git_config_iterator_free(iterator); }
};

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

/// git's words for true and false; none for any other text.
std::optional<bool> boolWord(const std::string& value)
{
    const std::string word = lowered(value);
    if (word == "true" || word == "yes" || word == "on" || word == "1")
        return true;
    if (word == "false" || word == "no" || word == "off" || word == "0" || word.empty())
        return false;
    return std::nullopt;
}

int failWith(int code, const std::string& message)
{
    git_error_set_str(GIT_ERROR_CONFIG, message.c_str());
    return code < 0 ? code : -1;
}

std::string libraryText()
{
    const git_error* error = git_error_last();
    return error && error->message ? error->message : "unknown error";
}

/// The config file's lines that hold `key` alone (no "=", a comment at
/// most) inside a plain "[section]", removed: the bare entries of
/// `section`.`key`, which libgit2 cannot delete among others. Written as the
/// attributes file is: a file of its own, flushed, renamed over the old
/// one. 0, or a libgit2 error code.
int removeBareEntries(const std::string& configFile, const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return -1;
    const QString section = QString::fromStdString(name.substr(0, dot));
    const QString key = QString::fromStdString(name.substr(dot + 1));
    QFile file(QString::fromStdString(configFile));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray content = file.readAll();
    file.close();
    static const QRegularExpression header(QStringLiteral(R"(^\s*\[\s*([A-Za-z0-9.-]+)\s*\]\s*([#;].*)?$)"));
    const QRegularExpression bare(QStringLiteral(R"(^\s*%1\s*([#;].*)?$)").arg(QRegularExpression::escape(key)),
                                  QRegularExpression::CaseInsensitiveOption);
    QByteArray kept;
    bool inSection = false;
    bool removed = false;
    for (const QByteArray& line : content.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.startsWith(QLatin1Char('['))) {
            const QRegularExpressionMatch match = header.match(text);
            inSection = match.hasMatch() && match.captured(1).compare(section, Qt::CaseInsensitive) == 0;
        } else if (inSection && bare.match(text).hasMatch()) {
            removed = true;
            continue;
        }
        kept += line + '\n';
    }
    if (!removed)
        return 0;
    kept.chop(1); // split() gave one line more than the file ends with
    QSaveFile rewritten(QString::fromStdString(configFile));
    rewritten.setDirectWriteFallback(false);
    if (!rewritten.open(QIODevice::WriteOnly) || rewritten.write(kept) != kept.size() || !rewritten.commit())
        return -1;
    (void)makeFileDurable(QString::fromStdString(configFile));
    return 0;
}

} // namespace
} // namespace git_settings

int settingEntries(git_config* config, const char* name, std::vector<SettingEntry>& entries)
{
    entries.clear();
    git_config_iterator* raw = nullptr;
    // No pattern: a pattern is matched against each value, and a bare name
    // has none.
    if (int code = git_config_multivar_iterator_new(&raw, config, name, nullptr); code < 0) {
        if (code == GIT_ENOTFOUND) {
            git_error_clear();
            return 0;
        }
        return code;
    }
    const std::unique_ptr<git_config_iterator, git_settings::IteratorFree> iterator(raw);
    git_config_entry* entry = nullptr;
    int code = 0;
    while ((code = git_config_next(&entry, iterator.get())) == 0)
        entries.push_back(SettingEntry{entry->value ? std::optional<std::string>(entry->value) : std::nullopt});
    if (code != GIT_ITEROVER)
        return code;
    git_error_clear();
    return 0;
}

std::optional<std::string> effectiveValue(const std::vector<SettingEntry>& entries)
{
    if (entries.empty())
        return std::nullopt;
    return entries.back().value.value_or("true");
}

std::optional<bool> effectiveBool(const std::vector<SettingEntry>& entries)
{
    if (entries.empty())
        return std::nullopt;
    if (!entries.back().value)
        return true;
    return git_settings::boolWord(*entries.back().value);
}

int setSingleSetting(git_config* local, const char* name, const char* wanted, const std::string& configFile)
{
    std::vector<SettingEntry> entries;
    if (int code = settingEntries(local, name, entries); code < 0)
        return git_settings::failWith(
            code, "cannot read " + std::string(name) + " in " + configFile + ": " + git_settings::libraryText());
    // git reads the last entry: when that is the value wanted, the others
    // change nothing and the file is left as the diver has it.
    if (effectiveValue(entries) == wanted)
        return 0;
    const bool bare = std::any_of(entries.begin(), entries.end(), [](const SettingEntry& e) { return !e.value; });
    // Bare entries among others: their lines go first, as git would remove
    // them, and the file is read afresh (libgit2 keeps what it read).
    ConfigPtr fresh;
    if (entries.size() > 1 && bare && git_settings::removeBareEntries(configFile, name) == 0) {
        git_config* raw = nullptr;
        if (git_config_open_ondisk(&raw, configFile.c_str()) == 0) {
            fresh.reset(raw);
            local = fresh.get();
            if (settingEntries(local, name, entries) < 0)
                entries.clear();
        }
        git_error_clear();
    }
    if (effectiveValue(entries) == wanted)
        return 0;
    if (entries.size() > 1 &&
        std::any_of(entries.begin(), entries.end(), [](const SettingEntry& e) { return !e.value; }))
        return git_settings::failWith(-1,
                                      std::string(name) + " is set " + std::to_string(entries.size()) + " times in " +
                                          configFile + ", at least once without a value; keep a single line \"" +
                                          std::string(name).substr(std::string(name).rfind('.') + 1) + " = " + wanted +
                                          "\" in its section there (or remove them all), then sync again");
    int code = 0;
    // Several values, none bare: every one matches the pattern, so none is
    // left out and none is read without a value.
    if (entries.size() > 1)
        code = git_config_delete_multivar(local, name, ".*");
    // A single entry, bare or not, is replaced in place by its name.
    if (code >= 0)
        code = git_config_set_string(local, name, wanted);
    if (code < 0)
        return git_settings::failWith(code,
                                      "cannot set " + std::string(name) + " to " + wanted + " in " + configFile + ": " +
                                          git_settings::libraryText());
    // libgit2 renames the new file into place without flushing it: flushed
    // here, a power cut leaves the old file or the new one, never an empty one.
    (void)makeFileDurable(QString::fromStdString(configFile));
    return 0;
}

} // namespace kb::subsurface
