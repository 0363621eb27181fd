// The words a page uses after a merged save: which of the diver's values
// replaced another writer's newer ones, or that the record was gone.
// Header-only: a few lines of wording shared by several pages.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace kb::ui {

/// "The label of this cylinder was changed meanwhile; your label was saved
/// over it", for the fields in order ("The label and notes of … were …; your
/// label and notes were saved over them"). `record` names the record as
/// "this cylinder". Empty for no fields.
[[nodiscard]] inline QString savedOverNotice(const std::vector<std::string>& fields, const QString& record);

/// "This cylinder was deleted meanwhile; your changes were not saved".
[[nodiscard]] inline QString deletedMeanwhileNotice(const QString& record);

/// How long a page shows either notice: long enough to read a field list.
inline constexpr int kSavedOverNoticeMs = 8000;

namespace saved_over_detail {

// "label", "label and notes", "label, role and notes".
inline QString fieldList(const std::vector<std::string>& fields)
{
    QString out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            out += i + 1 == fields.size() ? QStringLiteral(" and ") : QStringLiteral(", ");
        out += QString::fromStdString(fields[i]);
    }
    return out;
}

// Field names are nouns; "notes", "gases" and "settings" read as plurals.
inline bool plural(const std::vector<std::string>& fields)
{
    return fields.size() > 1 || (!fields.empty() && !fields.front().empty() && fields.front().back() == 's');
}

inline QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace saved_over_detail

inline QString savedOverNotice(const std::vector<std::string>& fields, const QString& record)
{
    using namespace saved_over_detail;
    if (fields.empty())
        return {};
    const QString list = fieldList(fields);
    const bool many = plural(fields);
    return QStringLiteral("The %1 of %2 %3 changed meanwhile; your %1 %4 saved over %5")
        .arg(list, record, many ? QStringLiteral("were") : QStringLiteral("was"),
             many ? QStringLiteral("were") : QStringLiteral("was"),
             many ? QStringLiteral("them") : QStringLiteral("it"));
}

inline QString deletedMeanwhileNotice(const QString& record)
{
    using namespace saved_over_detail;
    return capitalised(record) + QStringLiteral(" was deleted meanwhile; your changes were not saved");
}

} // namespace kb::ui
