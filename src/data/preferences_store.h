// The application's key-value preferences: one JSON file in the data folder,
// written atomically after every change. Reads are typed, and a value stored
// with another type reads as absent, so a bad or foreign value never crashes
// a reader: it falls back to that reader's default. Integers and reals stay
// distinct in the file (200 and 200.0), so a reader that wants an integer
// never takes a real.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

#include "util/json.h"

namespace kb {

class PreferencesStore {
public:
    /// A store over `filePath`; reads the file now. A missing file is an empty
    /// store; an unreadable or malformed one (also one nested deeper than any
    /// preferences file can be) is also empty and `loadError()` says why. The
    /// file itself is left as it is until the next write, which first moves
    /// it aside to `filePath` followed by ".unreadable" (replacing an older
    /// one there), so what it held is never lost to the new file.
    explicit PreferencesStore(QString filePath);

    /// The one store of the process, created on first use over `filePath`.
    /// Later calls return the same store whatever path they pass.
    static PreferencesStore& shared(const QString& filePath);

    [[nodiscard]] const QString& filePath() const { return m_filePath; }
    [[nodiscard]] const QString& loadError() const { return m_loadError; }

    [[nodiscard]] bool contains(const QString& key) const;
    /// No key at all: a new file, or one that did not read.
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] std::optional<bool> getBool(const QString& key) const;
    /// Only JSON integers (a stored 3.0 or 3.5 is not an int).
    [[nodiscard]] std::optional<qint64> getInt(const QString& key) const;
    /// Any JSON number.
    [[nodiscard]] std::optional<double> getDouble(const QString& key) const;
    [[nodiscard]] std::optional<QString> getString(const QString& key) const;
    /// A list whose every element is a text; anything else is absent.
    [[nodiscard]] std::optional<QStringList> getStringList(const QString& key) const;

    /// Each setter writes the whole file atomically and returns an error text
    /// when the write failed (the value is kept in memory either way).
    [[nodiscard]] std::optional<QString> setBool(const QString& key, bool value);
    [[nodiscard]] std::optional<QString> setInt(const QString& key, qint64 value);
    [[nodiscard]] std::optional<QString> setDouble(const QString& key, double value);
    [[nodiscard]] std::optional<QString> setString(const QString& key, const QString& value);
    [[nodiscard]] std::optional<QString> setStringList(const QString& key, const QStringList& value);
    [[nodiscard]] std::optional<QString> remove(const QString& key);

    /// Writes the file when there is none yet (an empty store gives "{}"),
    /// so a new data folder shows where the settings live from the first run.
    /// An existing file, readable or not, is left alone.
    [[nodiscard]] std::optional<QString> createFileIfMissing();

private:
    [[nodiscard]] std::optional<QString> set(const QString& key, util::Json value);
    [[nodiscard]] const util::Json* find(const QString& key) const;
    [[nodiscard]] std::optional<QString> save();

    QString m_filePath;
    QString m_loadError;
    bool m_keepAsideBeforeWrite = false;
    util::Json m_values = util::Json::object();
};

} // namespace kb
