/*
 * Builds the texts about fields that another writer changed. A field's name does double duty: it
 * is the word printed in the sentence and the key by which theirValue() finds what the other
 * writer left. The two must therefore match exactly; a name it does not know is still reported,
 * only without a value.
 */
#include "ui/dive_detail/dive_save_notices.h"

#include <QStringList>

#include <map>

#include "ui/components/saved_over_notice.h"

namespace kb::ui {

namespace {

// Longer values are named by their field only: a notice is read in a glance.
constexpr qsizetype kLongestValue = 40;

QString joined(const std::vector<std::string>& names)
{
    QStringList out;
    for (const std::string& name : names)
        out << QString::fromStdString(name);
    return out.join(QStringLiteral(", "));
}

// What another writer left in a field, as the diver would recognise it;
// empty where it is not worth saying (blank, long, or a measure).
QString theirValue(const std::string& field, const model::DiveAnnotation& a)
{
    // Points into the annotation rather than copying its texts, so the table is good only during
    // this call.
    const std::map<std::string, const std::optional<std::string>*> texts = {
        {"site name", &a.siteName},    {"notes", &a.notes},
        {"divemaster", &a.divemaster}, {"suit", &a.suit},
        {"undersuit", &a.undersuit},   {"DPV", &a.dpv},
        {"camera", &a.camera},         {"weight system", &a.weightSystem},
        {"conditions", &a.conditions}};
    QString value;
    if (field == "buddy list")
        value = joined(a.buddies);
    else if (field == "tags")
        value = joined(a.tags);
    else if (field == "rating" && a.rating)
        return QString::number(*a.rating);
    else if (const auto it = texts.find(field); it != texts.end() && *it->second)
        value = QString::fromStdString(**it->second).simplified();
    // Line breaks and runs of spaces in the texts are already folded by simplified(), so the limit
    // counts what would be shown: 40 characters still pass, 41 do not.
    if (value.isEmpty() || value.size() > kLongestValue)
        return {};
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString savedOverSentence(const std::string& field, const std::optional<model::DiveAnnotation>& found)
{
    const bool many = saved_over_detail::plural({field});
    const QString name = QString::fromStdString(field);
    const QString value = found ? theirValue(field, *found) : QString();
    // All values go into one arg() call, which fills the places in a single pass; a "%1" inside
    // the other writer's text is thus printed as it stands.
    return QStringLiteral("The %1 on this dive %2 changed meanwhile%3; your %1 %2 saved over %4")
        .arg(name, many ? QStringLiteral("were") : QStringLiteral("was"),
             value.isEmpty() ? QString() : QStringLiteral(" to ") + value,
             many ? QStringLiteral("them") : QStringLiteral("it"));
}

} // namespace

// Gives a sentence even for an empty `elsewhere`, so the caller decides whether there is anything
// to report.
QString unsavedEditsNotice(const std::vector<std::string>& elsewhere, const std::vector<std::string>& both)
{
    QString text = QStringLiteral("Changed meanwhile on this dive: ") + joined(elsewhere) +
        QStringLiteral("; your unsaved edits are kept");
    if (!both.empty())
        text += QStringLiteral(" and will be saved over the ") + joined(both);
    return text;
}

QString savedNotice(const std::vector<std::string>& overwritten, const std::optional<model::DiveAnnotation>& found,
                    const std::vector<std::string>& taken)
{
    QStringList sentences;
    for (const std::string& field : overwritten)
        sentences << savedOverSentence(field, found);
    if (!taken.empty())
        sentences << QStringLiteral("Changed meanwhile on this dive and kept with your save: ") + joined(taken);
    // The separator stands only between sentences, so the notice ends without a full stop, and two
    // empty lists give an empty text.
    return sentences.join(QStringLiteral(". "));
}

} // namespace kb::ui
