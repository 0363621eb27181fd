/*
 * Turns the result of a Subsurface sync, or the exception that ended it, into words for the diver
 * and the time to show them. The outcome is built first: the optional sentences are filled from
 * the result's counts, and the headline is chosen last because it depends on which of them are
 * set. The outcome's text then joins them, and the message bar's reading time is worked out from
 * the joined text. A failure takes another path, where the stored exception is rethrown so that
 * its type picks the wording.
 */
#include "ui/shell/subsurface_push_message.h"

#include "sync/subsurface_git/subsurface_credentials.h"
#include "sync/subsurface_git/subsurface_sync.h"
#include "ui/shell/message_bar.h"
#include "util/error_text.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace kb::ui {

namespace {

QString divesText(std::int64_t count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" dive") : QStringLiteral(" dives"));
}

/// The dives left out for want of samples, by the numbers the dive list
/// shows, so that the diver finds them there: "Dive #8", "Dives #8 and #12",
/// "Dives #8, #12 and #15", and past three the first two and how many more
/// ("Dives #8, #12 and 3 more"). Without the dives, only how many.
QString leftOutDives(const subsurface::SubsurfaceSyncResult& result, const DiveListNumber& listNumber)
{
    const std::vector<subsurface::LeftOutDive>& dives = result.withoutSamplesDives;
    // Dives are named only when the list matches the count; otherwise the sentence gives the count
    // alone, so the names never disagree with it.
    if (dives.empty() || static_cast<std::int64_t>(dives.size()) != result.withoutSamples)
        return divesText(result.withoutSamples);
    std::vector<std::int64_t> numbers;
    numbers.reserve(dives.size());
    for (const subsurface::LeftOutDive& dive : dives)
        numbers.push_back(shownDiveNumber(dive.diveId, dive.dcDiveNumber, listNumber));
    // Sorted by the number shown, so the dives named when the list is cut short are those with the
    // lowest numbers.
    std::sort(numbers.begin(), numbers.end());
    const auto number = [&numbers](std::size_t i) { return QStringLiteral("#") + QString::number(numbers[i]); };
    if (numbers.size() == 1)
        return QStringLiteral("Dive ") + number(0);
    constexpr std::size_t kNamedAll = 3;
    QStringList named;
    // At least two dives remain here, so the subtraction is never below one. Three dives give two
    // names and a last "#15"; five give two names and "3 more". Four give "2 more", so the rest
    // never comes down to "1 more", where naming the dive would be as short.
    const std::size_t shown = numbers.size() <= kNamedAll ? numbers.size() - 1 : kNamedAll - 1;
    for (std::size_t i = 0; i < shown; ++i)
        named.append(number(i));
    const QString last = numbers.size() <= kNamedAll
        ? number(numbers.size() - 1)
        : QString::number(numbers.size() - shown) + QStringLiteral(" more");
    return QStringLiteral("Dives ") + named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

/// The words of a Dive file key, as the dive page names the field.
QString factWords(const std::string& key)
{
    // A key missing from this table is shown to the diver as it is spelled, so a new fact needs
    // its words here.
    static const std::pair<const char*, const char*> kWords[] = {
        {"rating", "rating"},
        {"visibility", "visibility"},
        {"wavesize", "wave size"},
        {"current", "current"},
        {"surge", "surge"},
        {"chill", "chill"},
        {"airtemp", "air temperature"},
        {"watertemp", "water temperature"},
        {"tags", "tags"},
        {"buddy", "buddies"},
        {"suit", "suit"},
        {"notes", "notes"},
        {"weightsystem", "weights"},
        {"divemaster", "divemaster"},
        {"divesiteid", "site"},
        {"sitename", "site name"},
        {"sitegps", "site position"},
    };
    for (const auto& [k, words] : kWords)
        if (key == k)
            return QString::fromLatin1(words);
    return QString::fromStdString(key);
}

/// "a", "a and b", "a, b and c".
QString listed(const QStringList& items)
{
    // For an empty list, value(0) gives an empty string where first() would fail.
    if (items.size() <= 1)
        return items.value(0);
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
        items.last();
}

// Needs at least one kept dive, which the caller checks. A single dive is told with its facts, so
// the keys "notes" and "tags" give "Dive #4's notes and tags changed both here and in Subsurface";
// several dives are told by number only.
QString keptText(const subsurface::SubsurfaceSyncResult& result, const DiveListNumber& listNumber)
{
    const auto& kept = result.keptOverSubsurface;
    if (kept.size() == 1) {
        QStringList facts;
        for (const std::string& key : kept.front().keys)
            facts.append(factWords(key));
        return QStringLiteral("Dive #%1's %2 changed both here and in Subsurface; Subsurface now holds this log's")
            .arg(shownDiveNumber(kept.front().diveId, kept.front().dcDiveNumber, listNumber))
            .arg(listed(facts));
    }
    std::vector<std::int64_t> numbers;
    for (const auto& dive : kept)
        numbers.push_back(shownDiveNumber(dive.diveId, dive.dcDiveNumber, listNumber));
    std::sort(numbers.begin(), numbers.end());
    QStringList named;
    constexpr std::size_t kNamedAll = 3;
    // Up to three numbers are all named; beyond that two are, and the remainder becomes the last
    // item. Dives 4, 7, 9, 12 and 15 give "#4, #7 and 3 more" once listed() has joined them.
    for (std::size_t i = 0; i < numbers.size() && (numbers.size() <= kNamedAll || i < kNamedAll - 1); ++i)
        named.append(QStringLiteral("#") + QString::number(numbers[i]));
    if (numbers.size() > kNamedAll)
        named.append(QString::number(numbers.size() - (kNamedAll - 1)) + QStringLiteral(" more"));
    return QStringLiteral("Dives %1 changed both here and in Subsurface; Subsurface now holds this log's facts")
        .arg(listed(named));
}

} // namespace

QString SubsurfacePushOutcome::text() const
{
    QStringList sentences{headline};
    // The order of this list is the order the diver reads. Pointers are used so that the optionals
    // are not copied into the list, and a new sentence in the outcome shows only once it is added
    // here.
    for (const std::optional<QString>* sentence :
         {&skipped, &withoutSamples, &heldBack, &deletedHereKept, &unreadableLeft, &taken, &takesRefused,
          &keptOverSubsurface, &recordProblem, &historyNotRead, &locksRemoved}) {
        if (*sentence)
            sentences.append(**sentence);
    }
    // The separator goes between sentences only, so the text ends without a full stop and the
    // sentences must not bring their own.
    return sentences.join(QStringLiteral(". "));
}

std::int64_t shownDiveNumber(const std::string& diveId, std::int64_t dcDiveNumber, const DiveListNumber& listNumber)
{
    // An empty function would throw when called, so it is tested first and counts as a list that
    // does not know the dive.
    const std::optional<std::int64_t> listed = listNumber ? listNumber(diveId) : std::nullopt;
    return listed.value_or(dcDiveNumber);
}

SubsurfacePushOutcome subsurfacePushOutcome(const subsurface::SubsurfaceSyncResult& result,
                                            const DiveListNumber& listNumber)
{
    SubsurfacePushOutcome outcome;
    const auto skipped = static_cast<std::int64_t>(result.aborted.size());
    if (skipped > 0)
        outcome.skipped = QStringLiteral("Skipped ") + divesText(skipped);
    if (result.withoutSamples > 0) {
        // Its samples have not reached this device yet (logged on another):
        // the sync waits for them, and the repository may lack the dive or
        // its latest edit meanwhile.
        outcome.withoutSamples = leftOutDives(result, listNumber) +
            (result.withoutSamples == 1 ? QStringLiteral(" has no samples here yet and was not pushed")
                                        : QStringLiteral(" have no samples here yet and were not pushed"));
    }
    if (result.heldBack > 0) {
        // The import stored them from a repository that lacks them now: the
        // account's before a switch, or this one before they were deleted
        // there. Either way a push would copy them in.
        const bool one = result.heldBack == 1;
        // Both words go in by one arg() call. For 8 dives it reads "or were deleted from this one,
        // and are not pushed here".
        outcome.heldBack = divesText(result.heldBack) +
            QStringLiteral(" came from another Subsurface account, or %1 deleted from this one, and %2 not pushed here")
                .arg(one ? QStringLiteral("was") : QStringLiteral("were"), one ? QStringLiteral("is") : QStringLiteral("are"));
    }
    if (result.deletedHereKept > 0) {
        outcome.deletedHereKept = divesText(result.deletedHereKept) +
            (result.deletedHereKept == 1 ? QStringLiteral(" deleted here is kept in Subsurface")
                                         : QStringLiteral(" deleted here are kept in Subsurface"));
    }
    if (result.unreadableLeft > 0) {
        const bool one = result.unreadableLeft == 1;
        outcome.unreadableLeft = QString::number(result.unreadableLeft) +
            (one ? QStringLiteral(" file in Subsurface could not be read and was left as it is")
                 : QStringLiteral(" files in Subsurface could not be read and were left as they are"));
    }
    if (result.taken > 0)
        outcome.taken = QStringLiteral("Took what changed in Subsurface for ") + divesText(result.taken) +
            QStringLiteral(" into this log");
    // These count as a difference between the logs below, since the next sync has still to settle
    // them.
    if (result.takesRefused > 0) {
        const bool one = result.takesRefused == 1;
        outcome.takesRefused = divesText(result.takesRefused) +
            (one ? QStringLiteral(" was saved here, in a fact Subsurface changed too, while the sync took what "
                                  "changed in Subsurface; the next sync settles it")
                 : QStringLiteral(" were saved here, in a fact Subsurface changed too, while the sync took what "
                                  "changed in Subsurface; the next sync settles them"));
    }
    if (!result.keptOverSubsurface.empty())
        outcome.keptOverSubsurface = keptText(result, listNumber);
    if (result.recordProblem)
        outcome.recordProblem = QStringLiteral("The record of what Subsurface last held could not be used (") +
            *result.recordProblem + QStringLiteral("); this sync judged every dive by the repository's history");
    // These two arrive as finished sentences and are passed on unchanged. Neither affects the
    // headline.
    outcome.historyNotRead = result.historyNotRead;
    outcome.locksRemoved = result.locksRemoved;
    // Only sentences that mean the logs still disagree belong here. What was taken, what was kept
    // over Subsurface and the notes on how the sync went are left out, so they can follow "Already
    // up-to-date with Subsurface" or "Pushed 3 dives to Subsurface". A new kind of difference must
    // be added, or the headline would claim agreement.
    const bool logsDiffer = outcome.skipped || outcome.withoutSamples || outcome.heldBack || outcome.deletedHereKept ||
        outcome.unreadableLeft || outcome.takesRefused;
    if (result.pushed > 0) {
        outcome.headline = QStringLiteral("Pushed ") + divesText(result.pushed) + QStringLiteral(" to Subsurface");
    } else if (logsDiffer) {
        outcome.headline = QStringLiteral("Nothing pushed to Subsurface");
    } else if (outcome.taken) {
        // The logs agree now, by what this log took: that is the one story
        // to tell, not "up to date" beside it.
        outcome.headline = *outcome.taken;
        // Cleared because text() would otherwise repeat the sentence right after the headline.
        outcome.taken.reset();
    } else {
        outcome.headline = QStringLiteral("Already up-to-date with Subsurface");
    }
    return outcome;
}

PushMessage subsurfacePushMessage(const subsurface::SubsurfaceSyncResult& result, const DiveListNumber& listNumber)
{
    QString text = subsurfacePushOutcome(result, listNumber).text();
    // Measured before the text is moved into the message, as the moved-from string could no longer
    // be timed.
    const int shown = MessageBar::readingTimeMs(text);
    return {std::move(text), shown};
}

namespace {

// The header's push leaves the diver one line to read, often two: it stays
// for the time they take (a keyboard diver has no pointer resting on it).
PushMessage readable(QString text)
{
    const int shown = MessageBar::readingTimeMs(text);
    return {std::move(text), shown};
}

} // namespace

// The pointer must hold an exception, since rethrowing a null one is undefined. Missing
// credentials are answered with the place to enter them and a keyring failure with its own text;
// only the remaining failures are prefixed with "Sync failed: ".
PushMessage subsurfacePushFailureMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const subsurface::NoCredentialsException&) {
        return readable(QStringLiteral("No Subsurface Cloud credentials saved. Add them in ") +
                        subsurfaceAccountPlace() + QLatin1Char('.'));
    } catch (const subsurface::SubsurfaceKeyringException&) {
        return readable(subsurfaceSyncFailureText(error));
    } catch (...) {
        // The same exception is rethrown inside the call, which sorts it again by type to find its
        // words.
        return readable(QStringLiteral("Sync failed: ") + subsurfaceSyncFailureText(error));
    }
}

// Gives the bare reason without a prefix, so that callers can put their own before it. Like the
// message above, it needs a pointer that holds an exception.
QString subsurfaceSyncFailureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const subsurface::SubsurfaceSyncException& e) {
        return e.message();
    } catch (const subsurface::SubsurfaceKeyringException&) {
        // The keyring's own words (a D-Bus error, say) go to the debug log.
        util::logFailure("Subsurface sync", std::current_exception());
        // The diver gets the fixed wording, and the details are found only in what was logged just
        // before.
        return subsurface::SubsurfaceKeyringException::diverText();
    } catch (...) {
        return QString::fromStdString(util::errorText(std::current_exception()));
    }
}

// The failure message quotes this path, so it must follow the titles on the screens when they
// change.
QString subsurfaceAccountPlace() { return QStringLiteral("Settings → Sync → Subsurface Cloud"); }

} // namespace kb::ui
