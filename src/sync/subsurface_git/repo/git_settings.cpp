/*
 * Makes git read one wanted value for a setting in a config file, and parses that file and the
 * files it includes to tell where a setting is given. The write runs in a fixed order: the file's
 * bytes are kept, the entries are changed through libgit2, the value is read back from the disk,
 * and if it is not the wanted one the bytes go back and the reason becomes libgit2's last error.
 * That error is state the steps share, so its text is copied before a later library call can
 * replace it. The second half is a parser of its own: it turns config text into entries and
 * follows their include paths, which lets the messages name the file at fault. Throughout, the
 * last entry wins and an entry without "=" has no value, which is not the same as an empty one.
 */
#include "sync/subsurface_git/repo/git_settings.h"

#include "sync/subsurface_git/repo/clone_file_writer.h"
#include "sync/subsurface_git/repo/git_handles.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace kb::subsurface {
namespace git_settings {
namespace {

struct IteratorFree {
    void operator()(git_config_iterator* iterator) const { git_config_iterator_free(iterator); }
};

std::string lowered(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char can hold, as the bytes of UTF-8 text do.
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
    // An empty text is false: "key =" switches a setting off, while a bare "key" never comes here,
    // since effectiveBool answers true for it first.
    if (word == "false" || word == "no" || word == "off" || word == "0" || word.empty())
        return false;
    return std::nullopt;
}

// Leaves `message` as libgit2's last error, so a caller reads our text the way it reads the
// library's. The result is always negative: a `code` of 0 or more becomes -1, so a failure found
// by our own checks cannot pass for success.
int failWith(int code, const std::string& message)
{
    // libgit2 copies the text, so `message` may be a temporary, and one built from libraryText()
    // was complete before this call replaced the error it quotes.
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
    // The last dot parts key from section: "core.autocrlf" gives "core" and "autocrlf".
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
    // Only a header alone on its line matches. One with a quoted subsection, or with an entry
    // after the "]", does not, so the lines under it are all kept and a bare entry there is left
    // for writeSingleSetting to report.
    static const QRegularExpression header(QStringLiteral(R"(^\s*\[\s*([A-Za-z0-9.-]+)\s*\]\s*([#;].*)?$)"));
    const QRegularExpression bare(QStringLiteral(R"(^\s*%1\s*([#;].*)?$)").arg(QRegularExpression::escape(key)),
                                  QRegularExpression::CaseInsensitiveOption);
    QByteArray kept;
    bool inSection = false;
    bool removed = false;
    for (const QByteArray& line : content.split('\n')) {
        // Only the copy used for matching is trimmed; the line is kept with its own indentation
        // and any "\r", so the rest of the file stays byte for byte as it was.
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
    // Nothing matched, which is no failure: the file is not rewritten, and the caller finds the
    // bare entries still there when it reads again.
    if (!removed)
        return 0;
    // For "a\nb\n" split() gives "a", "b" and "", and the loop writes "a\nb\n\n"; dropping one
    // byte restores the ending. A file without a last newline keeps that ending too.
    kept.chop(1); // split() gave one line more than the file ends with
    QSaveFile rewritten(QString::fromStdString(configFile));
    // Without the fallback, open() fails where no temporary file can be made beside the config,
    // instead of writing over the config in place, where an interruption would leave it half
    // written.
    rewritten.setDirectWriteFallback(false);
    if (!rewritten.open(QIODevice::WriteOnly) || rewritten.write(kept) != kept.size() || !rewritten.commit())
        return -1;
    (void)makeFileDurable(QString::fromStdString(configFile));
    return 0;
}

} // namespace
} // namespace git_settings

// Collects the entries of `name` in the order libgit2 gives them, each with its value or none for
// a bare one. A setting that is not there is a success with an empty list; a negative result is a
// real read error, and `entries` may then hold only part of them.
int settingEntries(git_config* config, const char* name, std::vector<SettingEntry>& entries)
{
    entries.clear();
    git_config_iterator* raw = nullptr;
    // No pattern: a pattern is matched against each value, and a bare name
    // has none.
    if (int code = git_config_multivar_iterator_new(&raw, config, name, nullptr); code < 0) {
        if (code == GIT_ENOTFOUND) {
            // "Not found" is an answer here, so its error text is cleared and cannot turn up later
            // as the reason of another failure.
            git_error_clear();
            return 0;
        }
        return code;
    }
    // Frees the iterator on each way out below. The entries it hands out are its own and last only
    // until the next step, which is why the value is copied into a std::string.
    const std::unique_ptr<git_config_iterator, git_settings::IteratorFree> iterator(raw);
    git_config_entry* entry = nullptr;
    int code = 0;
    while ((code = git_config_next(&entry, iterator.get())) == 0)
        entries.push_back(SettingEntry{entry->value ? std::optional<std::string>(entry->value) : std::nullopt});
    // GIT_ITEROVER is the normal end of the loop; any other code means the reading broke off.
    if (code != GIT_ITEROVER)
        return code;
    git_error_clear();
    return 0;
}

// The value git acts on: the last entry's, with a bare entry read as "true". None means the
// setting is not there at all; an entry "key =" gives an empty string instead.
std::optional<std::string> effectiveValue(const std::vector<SettingEntry>& entries)
{
    if (entries.empty())
        return std::nullopt;
    return entries.back().value.value_or("true");
}

// None stands for two cases, no entry at all and a last entry that is no truth word, such as
// "input"; a caller that must tell them apart needs effectiveValue.
std::optional<bool> effectiveBool(const std::vector<SettingEntry>& entries)
{
    if (entries.empty())
        return std::nullopt;
    if (!entries.back().value)
        return true;
    return git_settings::boolWord(*entries.back().value);
}

namespace git_settings {

/// setSingleSetting's write, without the reading back.
int writeSingleSetting(git_config* local, const char* name, const char* wanted, const std::string& configFile)
{
    // The list is read up to twice, and each step below relies on what the last reading left:
    // first all entries, then those that remain once the bare lines are gone.
    std::vector<SettingEntry> entries;
    if (int code = settingEntries(local, name, entries); code < 0)
        return git_settings::failWith(
            code, "cannot read " + std::string(name) + " in " + configFile + ": " + git_settings::libraryText());
    // git reads the last entry: when that is the value wanted, the others
    // change nothing and the file is left as the diver has it.
    if (effectiveValue(entries) == wanted)
        return 0;
    // The comparison above is by text, so "yes" does not count as "true" and is rewritten, while a
    // bare last entry does count as "true" and stays.
    const bool bare = std::any_of(entries.begin(), entries.end(), [](const SettingEntry& e) { return !e.value; });
    // Bare entries among others: their lines go first, as git would remove
    // them, and the file is read afresh (libgit2 keeps what it read).
    ConfigPtr fresh;
    // A single bare entry needs none of this, since setting by name replaces it. `fresh` is
    // declared outside the block because `local` points into it until the function returns.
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
    // Removing the bare lines may be all that was needed. With "false" followed by a bare entry
    // and "false" wanted, git read "true" before; now the "false" line is the last one and nothing
    // more is written.
    if (effectiveValue(entries) == wanted)
        return 0;
    // Still several entries with a bare one among them: it sits where removeBareEntries does not
    // reach, such as an included file, a quoted subsection or a header's own line. The delete
    // below matches a pattern against values, which a bare entry lacks, so the diver is asked to
    // mend it.
    if (entries.size() > 1 &&
        std::any_of(entries.begin(), entries.end(), [](const SettingEntry& e) { return !e.value; }))
    {
        // Named where the entries are: an included file as well as the clone's own.
        std::string where;
        // An empty result falls back to the config file's own name in the message below.
        for (const std::string& file : filesSetting(configFile, name))
            where += (where.empty() ? "" : " and ") + file;
        return git_settings::failWith(-1,
                                      std::string(name) + " is set " + std::to_string(entries.size()) + " times in " +
                                          (where.empty() ? configFile : where) +
                                          ", at least once without a value; keep a single line \"" +
                                          std::string(name).substr(std::string(name).rfind('.') + 1) + " = " + wanted +
                                          "\" in its section there (or remove them all), then sync again");
    }
    // With several entries all are deleted and one is set anew; with none, the set adds it. A
    // failed delete skips the set, and setSingleSetting then puts the whole file back.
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


} // namespace git_settings

namespace git_settings {
namespace {

// The whole file as bytes, or none when it is missing, unreadable or not a regular file. An empty
// file gives an empty string, so callers can tell it from a missing one.
std::optional<std::string> fileBytes(const std::string& path)
{
    struct stat info { };
    // Only a file is read: a pipe would hold this read for ever.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Puts `bytes` back as the whole of `path`: a file of its own, flushed,
/// renamed over it.
bool restoreFile(const std::string& path, const std::string& bytes)
{
    QSaveFile file(QString::fromStdString(path));
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.commit())
        return false;
    (void)makeFileDurable(QString::fromStdString(path));
    return true;
}

/// What git reads for `name` in `configFile` (and what it includes), read
/// afresh from the disk.
std::optional<std::string> readBack(const std::string& configFile, const char* name, int& code)
{
    // Opened anew because the caller's config object may still hold what it read before the write.
    // `code` tells a failed reading from a setting that is not there: the result can be none in
    // both cases.
    git_config* raw = nullptr;
    code = git_config_open_ondisk(&raw, configFile.c_str());
    if (code < 0)
        return std::nullopt;
    const ConfigPtr config(raw);
    std::vector<SettingEntry> entries;
    code = settingEntries(config.get(), name, entries);
    return effectiveValue(entries);
}

/// Why git reads `name` as `read` (none: not at all) once it was written as
/// `wanted` at the end of `configFile`, and what to do.
std::string whyNotRead(const std::string& configFile, const std::string& before, const char* name,
                       const char* wanted, const std::optional<std::string>& read)
{
    const std::string shown = std::string(name) + " = " + wanted;
    // Line ends are dropped first so that a backslash ending the last line of text is found even
    // when newlines follow it.
    std::string trimmed = before;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r'))
        trimmed.pop_back();
    if (!read && !trimmed.empty() && trimmed.back() == '\\')
        return "the last line of " + configFile +
            " ends with a backslash, which carries the next line into its value: git would read what Keelbright "
            "adds there (" + shown + ") as part of that value. End that line without the backslash (or add an "
            "empty line after it), then sync again";
    // filesSetting lists the config file first and included files after it, so a last holder other
    // than `configFile` is an include that also gives the setting.
    const std::vector<std::string> holders = filesSetting(configFile, name);
    if (read && !holders.empty() && holders.back() != configFile)
        return "git reads " + std::string(name) + " as \"" + *read + "\" from " + holders.back() + ", which " +
            configFile + " includes after its own entry. Set it to " + wanted + " there (or remove it), then sync "
            "again";
    return "git would still read " + std::string(name) + (read ? " as \"" + *read + "\"" : " as not set") +
        " in " + configFile + " after Keelbright writes " + shown +
        " there (an entry it cannot change, such as one on its section's header line). Make it read \"" + wanted +
        "\" there by hand, then sync again";
}

} // namespace
} // namespace git_settings

// Sets `name` to `wanted` and succeeds only when a fresh reading of the file gives exactly that
// text. On failure the result is negative, libgit2's last error says what to do, and the file has
// its old bytes again unless the message says it could not be put back.
int setSingleSetting(git_config* local, const char* name, const char* wanted, const std::string& configFile)
{
    // The file as it was, restored whole when the write fails midway or git
    // would read the setting otherwise than written.
    const std::optional<std::string> before = git_settings::fileBytes(configFile);
    const int code = git_settings::writeSingleSetting(local, name, wanted, configFile);
    // Without the old bytes there is nothing to go back to, so the write's own result stands and
    // nothing is read back.
    if (!before)
        return code;
    // Copied now, since the reading back makes library calls of its own that can replace the
    // error.
    const std::string written = code < 0 ? git_settings::libraryText() : std::string();
    int readCode = 0;
    const std::optional<std::string> read = git_settings::readBack(configFile, name, readCode);
    // All three must hold: a write can succeed and yet be overruled, for example by an included
    // file that sets another value after it.
    if (code >= 0 && readCode >= 0 && read == wanted)
        return 0;
    // A setting an included file gives is that file's to change.
    std::string why;
    const std::vector<std::string> holders = filesSetting(configFile, name);
    if (!holders.empty() && holders.back() != configFile)
        why = "git reads " + std::string(name) + (read ? " as \"" + *read + "\"" : std::string()) + " from " +
            holders.back() + ", which " + configFile + " includes. Set it to " + wanted +
            " there (or remove it), then sync again";
    else if (code < 0)
        why = written;
    else if (readCode < 0)
        why = "cannot read " + configFile + " back after setting " + std::string(name) + ": " +
            git_settings::libraryText();
    else
        why = git_settings::whyNotRead(configFile, *before, name, wanted, read);
    // The bytes are compared first, so a file the failed write never touched is not replaced.
    if (git_settings::fileBytes(configFile) != before && !git_settings::restoreFile(configFile, *before))
        return git_settings::failWith(code < 0 ? code : -1,
                                      why + " (and " + configFile + " could not be put back as it was)");
    return git_settings::failWith(code < 0 ? code : -1, why);
}

} // namespace kb::subsurface

namespace kb::subsurface {
namespace config_text {
namespace {

/// git's deepest include; a deeper one fails its reading.
constexpr int kMaxIncludeDepth = 10;

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isKeyChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// A single pass over the text with one cursor, `m_at`, that only moves forward. Each helper starts
// at its first character and leaves the cursor behind what it took; the last header's section and
// subsection apply to the entries that follow it.
class Reader {
public:
    explicit Reader(const std::string& text)
        : m_text(text)
    {
    }
    std::vector<ConfigFileEntry> entries()
    {
        std::vector<ConfigFileEntry> found;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
                ++m_at;
            } else if (c == '#' || c == ';') {
                skipLine();
            } else if (c == '[') {
                // After a good header the loop goes on in the same line, so "[core] bare = true"
                // yields its entry as well.
                if (!header())
                    skipLine();
            } else if (isKeyChar(c) && !m_section.empty()) {
                // A key character begins an entry only once a section is known; each branch takes
                // at least one character, which is what ends the loop.
                found.push_back(entry());
            } else {
                skipLine(); // git refuses the file; nothing of it counts here
            }
        }
        return found;
    }

private:
    void skipLine()
    {
        while (m_at < m_text.size() && m_text[m_at] != '\n')
            ++m_at;
    }
    /// "[section]", "[section "sub"]" or "[section.sub]".
    bool header()
    {
        ++m_at;
        std::string name;
        while (m_at < m_text.size() && (isKeyChar(m_text[m_at]) || m_text[m_at] == '.'))
            name += m_text[m_at++];
        std::string sub;
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t'))
            ++m_at;
        if (m_at < m_text.size() && m_text[m_at] == '"') {
            ++m_at;
            while (m_at < m_text.size() && m_text[m_at] != '"' && m_text[m_at] != '\n') {
                // A backslash in a quoted subsection is dropped and the next character taken as it
                // is, so an escaped quote does not end the name.
                if (m_text[m_at] == '\\' && m_at + 1 < m_text.size())
                    ++m_at;
                sub += m_text[m_at++];
            }
            if (m_at < m_text.size() && m_text[m_at] == '"')
                ++m_at;
        } else if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
            // The dotted form ignores case and the quoted one keeps it: [Branch.Main] gives the
            // subsection "main", [branch "Main"] gives "Main".
            sub = lowerCase(name.substr(dot + 1));
            name.resize(dot);
        }
        // The section is changed only after the "]" is seen, so a header that breaks off sets
        // nothing.
        if (m_at >= m_text.size() || m_text[m_at] != ']' || name.empty())
            return false;
        ++m_at;
        m_section = lowerCase(name);
        m_subsection = sub;
        return true;
    }
    ConfigFileEntry entry()
    {
        ConfigFileEntry found{m_section, m_subsection, {}, std::nullopt};
        while (m_at < m_text.size() && isKeyChar(m_text[m_at]))
            found.key += m_text[m_at++];
        found.key = lowerCase(found.key);
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t'))
            ++m_at;
        // No "=" after the key makes a bare entry, whose value stays none. "key =" goes on to
        // value() and gets an empty string.
        if (m_at >= m_text.size() || m_text[m_at] != '=') {
            skipLine();
            return found;
        }
        ++m_at;
        found.value = value();
        return found;
    }
    // Reads from behind the "=" to the end of the value. Spaces before it are dropped, and those
    // inside wait in `pendingSpace` until another character follows, so trailing ones are lost: "
    // a  b  # x" gives "a  b". The "\r" of a CRLF line end goes the same way. Inside quotes,
    // spaces, "#" and ";" are plain text.
    std::string value()
    {
        std::string out;
        std::string pendingSpace;
        bool quoted = false;
        bool started = false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '\n')
                break; // inside quotes git refuses the file; taken as ended
            if (!quoted && (c == '#' || c == ';')) {
                skipLine();
                break;
            }
            if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
                if (started)
                    pendingSpace += c;
                continue;
            }
            out += pendingSpace;
            pendingSpace.clear();
            if (c == '"') {
                quoted = !quoted;
                // An opening quote counts as the start of the value, so a space after an empty
                // pair of quotes is kept if more text follows.
                started = true;
                continue;
            }
            if (c == '\\') {
                if (m_at >= m_text.size())
                    break;
                const char next = m_text[m_at++];
                if (next == '\n')
                    continue; // carried on to the next line
                // The same carry-on for a file with CRLF line ends, where the backslash stands
                // before two characters.
                if (next == '\r' && m_at < m_text.size() && m_text[m_at] == '\n') {
                    ++m_at;
                    continue;
                }
                out += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next;
                started = true;
                continue;
            }
            out += c;
            started = true;
        }
        return out;
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string& m_text;
    std::size_t m_at = 0;
    std::string m_section;
    std::string m_subsection;
};

std::optional<std::string> readWhole(const std::string& path) { return git_settings::fileBytes(path); }

// The path as the includer means it: "extra" in "/c/.git/config" becomes "/c/.git/extra", an
// absolute path stays, and "~/x" becomes $HOME followed by "/x". The result is not checked for
// existence.
std::string resolvedInclude(const std::string& includer, const std::string& path)
{
    if (path.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        return std::string(home ? home : "") + path.substr(1);
    }
    if (!path.empty() && path.front() == '/')
        return path;
    const std::size_t slash = includer.rfind('/');
    return (slash == std::string::npos ? std::string() : includer.substr(0, slash + 1)) + path;
}

// The reader has put section and key in lower case, so "includeIf" is compared as "includeif". Its
// condition is not evaluated: such an include is followed whether or not it applies just now.
bool isInclude(const ConfigFileEntry& entry)
{
    return entry.key == "path" && entry.value && !entry.value->empty() &&
        ((entry.section == "include" && entry.subsection.empty()) || entry.section == "includeif");
}

/// Visits `file`'s includes depth first, in order; `visit` gets the
/// includer and the included path (not read yet) and says whether to read on.
template <typename Visit>
void walkIncludes(const std::string& file, int depth, std::set<std::string>& seen, const Visit& visit)
{
    // The first file counts as depth 1. Paths named in a file at depth 10 still reach `visit`, but
    // are not read.
    if (depth > kMaxIncludeDepth)
        return;
    const std::optional<std::string> text = readWhole(file);
    if (!text)
        return;
    for (const ConfigFileEntry& entry : parseConfigText(*text)) {
        if (!isInclude(entry))
            continue;
        const std::string target = resolvedInclude(file, *entry.value);
        // A false skips this one target; the includer's other entries are still visited.
        if (!visit(file, target))
            continue;
        // `seen` holds resolved paths, so two files that include each other, or one reached
        // through a link, are read once and the walk ends. A path included twice still reaches
        // `visit` twice. realpath allocates its result, hence std::free.
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
        if (real && seen.insert(real.get()).second)
            walkIncludes(target, depth + 1, seen, visit);
    }
}

// For the text of includeProblem, which has ruled out a regular file; what matches none of the
// three tests is called a device.
std::string kindOf(const struct stat& info)
{
    return S_ISFIFO(info.st_mode) ? "a named pipe" : S_ISDIR(info.st_mode) ? "a folder"
        : S_ISSOCK(info.st_mode)  ? "a socket"
                                  : "a device";
}

} // namespace
} // namespace config_text

std::vector<ConfigFileEntry> parseConfigText(const std::string& text) { return config_text::Reader(text).entries(); }

// The included files in the order they are met, each before its own includes; `configFile` itself
// is not put in front.
std::vector<std::string> includedConfigFiles(const std::string& configFile)
{
    std::vector<std::string> files;
    std::set<std::string> seen;
    // The starting file is marked as read, so an include that leads back to it does not walk it
    // again.
    if (std::unique_ptr<char, decltype(&std::free)> real(::realpath(configFile.c_str(), nullptr), &std::free); real)
        seen.insert(real.get());
    config_text::walkIncludes(configFile, 1, seen, [&files](const std::string&, const std::string& target) {
        struct stat info { };
        // A missing target is left out, as git passes over an include that is not there.
        if (::stat(target.c_str(), &info) != 0)
            return false;
        files.push_back(target);
        return true;
    });
    return files;
}

// Finds the first include, at whatever depth, that points at something other than a file, and
// returns the text to show for it. None when there is no such include; a missing target is not
// one.
std::optional<std::string> includeProblem(const std::string& configFile)
{
    std::optional<std::string> problem;
    std::set<std::string> seen;
    if (std::unique_ptr<char, decltype(&std::free)> real(::realpath(configFile.c_str(), nullptr), &std::free); real)
        seen.insert(real.get());
    config_text::walkIncludes(configFile, 1, seen,
                              [&problem](const std::string& includer, const std::string& target) {
                                  struct stat info { };
                                  // Once a problem is found, each later visit ends here, so the
                                  // first one is kept and no further include is read.
                                  if (problem || ::stat(target.c_str(), &info) != 0)
                                      return false;
                                  if (S_ISREG(info.st_mode))
                                      return true;
                                  problem = includer + " includes " + target + ", which is " +
                                      config_text::kindOf(info) +
                                      ", not a file; Keelbright reads nothing through it. Remove that include from " +
                                      includer + " (or point it at a file), then sync again.";
                                  return false;
                              });
    return problem;
}

// The files that give `name` an entry, the config file first and then its includes in walk order.
// Callers look at the last element to see whether an include gives the setting too.
std::vector<std::string> filesSetting(const std::string& configFile, const std::string& name)
{
    const std::size_t dot = name.rfind('.');
    const std::size_t first = name.find('.');
    if (dot == std::string::npos)
        return {};
    const std::string section = config_text::lowerCase(name.substr(0, first));
    // The subsection is all that lies between the first and the last dot, and keeps its case:
    // "branch.a.b.remote" has dots at 6 and 10, so three characters from 7 give "a.b". With a
    // single dot it is empty.
    const std::string subsection = first == dot ? std::string() : name.substr(first + 1, dot - first - 1);
    const std::string key = config_text::lowerCase(name.substr(dot + 1));
    std::vector<std::string> files;
    std::vector<std::string> all{configFile};
    for (const std::string& included : includedConfigFiles(configFile))
        all.push_back(included);
    for (const std::string& file : all) {
        const std::optional<std::string> text = config_text::readWhole(file);
        if (!text)
            continue;
        for (const ConfigFileEntry& entry : parseConfigText(*text)) {
            if (entry.section == section && entry.subsection == subsection && entry.key == key) {
                files.push_back(file);
                // One matching entry is enough: a file that sets the name several times is listed
                // once for each time it stands in `all`.
                break;
            }
        }
    }
    return files;
}

} // namespace kb::subsurface
