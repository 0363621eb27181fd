/*
 * Loads one JSON object into memory at construction, answers typed lookups from it and rewrites
 * the whole file after each change. The getters go through find(); the setters change the object
 * through set(), which ends in save(). A failed load leaves the object empty and raises a flag
 * that the first save() uses up by moving the old file away.
 */
#include "data/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace kb {

PreferencesStore::PreferencesStore(QString filePath)
    : m_filePath(std::move(filePath))
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    // Whatever fails below, the next write must not destroy the file. (A
    // folder in its place is no file to keep: the write fails on it anyway.)
    m_keepAsideBeforeWrite = QFileInfo(m_filePath).isFile();
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("Cannot read preferences: %1").arg(file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    try {
        util::Json doc = util::parseJson(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (!doc.is_object()) {
            m_loadError =
                QStringLiteral("Preferences file is not a JSON object: %1").arg(QString::fromUtf8(doc.type_name()));
            return;
        }
        // Assigned only after the object check, so m_values is an object on every path; the key
        // lookups and set() rely on that.
        m_values = std::move(doc);
        m_keepAsideBeforeWrite = false;
    } catch (const std::exception& e) {
        // Malformed text, and also numbers the parser cannot hold (1e400).
        m_loadError = QStringLiteral("Preferences file is not a JSON object: %1").arg(QString::fromUtf8(e.what()));
    }
}

PreferencesStore& PreferencesStore::shared(const QString& filePath)
{
    static std::once_flag once;
    static std::unique_ptr<PreferencesStore> instance;
    std::call_once(once, [&] { instance = std::make_unique<PreferencesStore>(filePath); });
    return *instance;
}

// Points into m_values, so use the result before the store changes. A stored null is found, so
// contains() is true for it although every typed getter reports it absent.
const util::Json* PreferencesStore::find(const QString& key) const
{
    const auto it = m_values.find(key.toStdString());
    return it == m_values.end() ? nullptr : &*it;
}

bool PreferencesStore::contains(const QString& key) const { return find(key) != nullptr; }

bool PreferencesStore::isEmpty() const { return m_values.empty(); }

std::optional<bool> PreferencesStore::getBool(const QString& key) const
{
    const auto* v = find(key);
    if (v == nullptr || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const
{
    const auto* v = find(key);
    if (v == nullptr)
        return std::nullopt;
    // The parser keeps non-negative integers unsigned; above the int64 range
    // they are no usable int.
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        // 9223372036854775807 still passes; 9223372036854775808 is one too many and reads as
        // absent instead of wrapping to a negative number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    // Negative integers such as -5 arrive here; reals fail both tests.
    if (v->is_number_integer())
        return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const
{
    const auto* v = find(key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    // A stored integer is converted, so 200 reads as 200.0.
    return v->get<double>();
}

std::optional<QString> PreferencesStore::getString(const QString& key) const
{
    const auto* v = find(key);
    if (v == nullptr || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get<std::string>());
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const
{
    const auto* v = find(key);
    if (v == nullptr || !v->is_array())
        return std::nullopt;
    QStringList out;
    for (const auto& element : *v) {
        // One foreign element rejects the whole list: ["deco", 3] is absent, not ["deco"]. An
        // empty array is a present, empty list.
        if (!element.is_string())
            return std::nullopt;
        out << QString::fromStdString(element.get<std::string>());
    }
    return out;
}

std::optional<QString> PreferencesStore::setBool(const QString& key, bool value) { return set(key, value); }
std::optional<QString> PreferencesStore::setInt(const QString& key, qint64 value)
{
    return set(key, static_cast<std::int64_t>(value));
}
std::optional<QString> PreferencesStore::setDouble(const QString& key, double value)
{
    // Returns before set(), so the previous value stays both in memory and in the file.
    if (!std::isfinite(value))
        return QStringLiteral("Cannot store a non-finite number under %1").arg(key);
    return set(key, util::jsonDouble(value));
}
std::optional<QString> PreferencesStore::setString(const QString& key, const QString& value)
{
    return set(key, value.toStdString());
}
std::optional<QString> PreferencesStore::setStringList(const QString& key, const QStringList& value)
{
    util::Json list = util::Json::array();
    for (const QString& element : value)
        list.push_back(element.toStdString());
    return set(key, std::move(list));
}

std::optional<QString> PreferencesStore::remove(const QString& key)
{
    // Erasing an unknown key changes nothing, but the file is still written.
    m_values.erase(key.toStdString());
    return save();
}

std::optional<QString> PreferencesStore::set(const QString& key, util::Json value)
{
    // Memory changes before the write, so after a failed save the next successful one carries this
    // value too.
    m_values[key.toStdString()] = std::move(value);
    return save();
}

std::optional<QString> PreferencesStore::createFileIfMissing()
{
    if (QFileInfo::exists(m_filePath))
        return std::nullopt;
    return save();
}

std::optional<QString> PreferencesStore::save()
{
    // The result is not checked because a folder that could not be made shows up as a failed open
    // below.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    if (m_keepAsideBeforeWrite) {
        // Best effort: should the move fail, the settings are still written,
        // or none would ever be kept again.
        const QString aside = m_filePath + QStringLiteral(".unreadable");
        // QFile::rename does not overwrite, so an older copy has to go first.
        QFile::remove(aside);
        QFile::rename(m_filePath, aside);
        // Cleared after a single attempt; otherwise the next save would move the settings just
        // written over the copy set aside.
        m_keepAsideBeforeWrite = false;
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so an early
    // return below leaves the target as it was.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write preferences: %1").arg(file.errorString());
    std::string text;
    try {
        text = util::toCompactJson(m_values);
    } catch (const std::exception& e) {
        return QStringLiteral("Cannot write preferences: %1").arg(QString::fromUtf8(e.what()));
    }
    file.write(text.data(), static_cast<qint64>(text.size()));
    // commit() also fails when the write before it failed, so this one check covers both.
    if (!file.commit())
        return QStringLiteral("Cannot write preferences: %1").arg(file.errorString());
    return std::nullopt;
}

} // namespace kb
