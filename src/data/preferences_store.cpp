#include "data/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <cmath>
#include <memory>
#include <mutex>

namespace kb {

PreferencesStore::PreferencesStore(QString filePath)
    : m_filePath(std::move(filePath))
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_loadError = QStringLiteral("Cannot read preferences: %1").arg(file.errorString());
        return;
    }
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        m_loadError = QStringLiteral("Preferences file is not a JSON object: %1").arg(error.errorString());
        return;
    }
    m_values = doc.object();
}

PreferencesStore& PreferencesStore::shared(const QString& filePath)
{
    static std::once_flag once;
    static std::unique_ptr<PreferencesStore> instance;
    std::call_once(once, [&] { instance = std::make_unique<PreferencesStore>(filePath); });
    return *instance;
}

bool PreferencesStore::contains(const QString& key) const
{
    return m_values.contains(key);
}

std::optional<bool> PreferencesStore::getBool(const QString& key) const
{
    const auto v = m_values.value(key);
    if (!v.isBool())
        return std::nullopt;
    return v.toBool();
}

std::optional<qint64> PreferencesStore::getInt(const QString& key) const
{
    const auto v = m_values.value(key);
    if (!v.isDouble())
        return std::nullopt;
    // QJsonValue keeps integers written as integers exactly; a number with a
    // fraction or outside the exact-integer range is not an int.
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    const auto text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    if (text.contains('.') || text.contains('e') || text.contains('E'))
        return std::nullopt;
    return v.toInteger();
}

std::optional<double> PreferencesStore::getDouble(const QString& key) const
{
    const auto v = m_values.value(key);
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

std::optional<QString> PreferencesStore::getString(const QString& key) const
{
    const auto v = m_values.value(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<QStringList> PreferencesStore::getStringList(const QString& key) const
{
    const auto v = m_values.value(key);
    if (!v.isArray())
        return std::nullopt;
    QStringList out;
    for (const auto& element : v.toArray()) {
        if (!element.isString())
            return std::nullopt;
        out << element.toString();
    }
    return out;
}

std::optional<QString> PreferencesStore::setBool(const QString& key, bool value) { return set(key, value); }
std::optional<QString> PreferencesStore::setInt(const QString& key, qint64 value) { return set(key, value); }
std::optional<QString> PreferencesStore::setDouble(const QString& key, double value)
{
    if (!std::isfinite(value))
        return QStringLiteral("Cannot store a non-finite number under %1").arg(key);
    return set(key, value);
}
std::optional<QString> PreferencesStore::setString(const QString& key, const QString& value) { return set(key, value); }
std::optional<QString> PreferencesStore::setStringList(const QString& key, const QStringList& value)
{
    return set(key, QJsonArray::fromStringList(value));
}

std::optional<QString> PreferencesStore::remove(const QString& key)
{
    m_values.remove(key);
    return save();
}

std::optional<QString> PreferencesStore::set(const QString& key, const QJsonValue& value)
{
    m_values.insert(key, value);
    return save();
}

std::optional<QString> PreferencesStore::save()
{
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot write preferences: %1").arg(file.errorString());
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (!file.commit())
        return QStringLiteral("Cannot write preferences: %1").arg(file.errorString());
    return std::nullopt;
}

} // namespace kb
