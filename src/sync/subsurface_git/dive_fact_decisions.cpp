#include "sync/subsurface_git/dive_fact_decisions.h"

#include <algorithm>
#include <chrono>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/field_merge.h"
#include "sync/subsurface_git/fact_order.h"
#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/format/subsurface_format_exception.h"
#include "sync/subsurface_git/plan_lines.h"
#include "sync/subsurface_git/subsurface_to_selkar_mapper.h"

namespace kb::subsurface::planning {

OwnedDiveFacts ownedTextsOf(const model::DiveAnnotation* annotation)
{
    const auto written = SelkarToSubsurfaceMapper{}.diveLines(annotation, {}, db::Dive{}, {}, {}, {});
    OwnedDiveFacts texts;
    for (const auto& line : written) {
        const auto key = keyOf(line);
        if (key && kOwnedKeys.contains(*key))
            texts[*key] += serialize({line});
    }
    return texts;
}

OwnedDiveFacts ownedTextsAsWritten(const std::vector<SsLine>& diveLines)
{
    const auto read = SubsurfaceToSelkarMapper::readAnnotation({}, diveLines, nullptr, {});
    return ownedTextsOf(read ? &*read : nullptr);
}

void copyOwnedFact(std::string_view key, const model::DiveAnnotation& from, model::DiveAnnotation& to)
{
    if (key == "rating")
        to.rating = from.rating;
    else if (key == "visibility")
        to.visibility = from.visibility;
    else if (key == "wavesize")
        to.wavesize = from.wavesize;
    else if (key == "current")
        to.current = from.current;
    else if (key == "surge")
        to.surge = from.surge;
    else if (key == "chill")
        to.chill = from.chill;
    else if (key == "airtemp")
        to.airTempC = from.airTempC;
    else if (key == "watertemp")
        to.waterTempC = from.waterTempC;
    else if (key == "tags")
        to.tags = from.tags;
    else if (key == "buddy")
        to.buddies = from.buddies;
    else if (key == "suit")
        to.suit = from.suit;
    else if (key == "notes")
        to.notes = from.notes;
    else if (key == kWeightsystem)
        to.weights = from.weights;
    else if (key == "divemaster")
        to.divemaster = from.divemaster;
}

bool saysNothing(const std::string& key, const std::string& text) { return text.empty() || text == key + " \"\"\n"; }

std::string factText(const OwnedDiveFacts& facts, const std::string& key)
{
    const auto it = facts.find(key);
    if (it == facts.end() || saysNothing(key, it->second))
        return {};
    return it->second;
}

namespace {

/// The page's name of the field each owned key of a Dive file holds: the
/// sync merges a dive's facts with the very fields the dive page saves by.
const char* pageFieldOf(const std::string& key)
{
    static const std::pair<const char*, const char*> kFields[] = {
        {"rating", "rating"},
        {"visibility", "visibility"},
        {"wavesize", "wave size"},
        {"current", "current"},
        {"surge", "surge"},
        {"chill", "chill"},
        {"airtemp", "air temperature"},
        {"watertemp", "water temperature"},
        {"tags", "tags"},
        {"buddy", "buddy list"},
        {"suit", "suit"},
        {"notes", "notes"},
        {"weightsystem", "weights"},
        {"divemaster", "divemaster"},
    };
    for (const auto& [k, field] : kFields)
        if (key == k)
            return field;
    return nullptr;
}

const db::MergeField<model::DiveAnnotation>* pageField(const std::string& key)
{
    const char* name = pageFieldOf(key);
    if (name == nullptr)
        return nullptr;
    for (const auto& field : db::DiveAnnotationsDao::editedFields())
        if (field.name == name)
            return &field;
    return nullptr;
}

/// The facts of one owned key as one more writer of the dive's record
/// decides them: what both held when they last agreed, or, where nothing
/// recorded says, what the history tells.
class LoadedFacts {
public:
    explicit LoadedFacts(model::DiveAnnotation start)
        : m_record(std::move(start))
    {
    }
    /// Nothing changed the key here: the repository's value is the dive's.
    void notChangedHere(const std::string& key, const model::DiveAnnotation& ours)
    {
        copyOwnedFact(key, ours, m_record);
    }
    /// Changed here alone: the log's value goes up.
    void changedHereAlone(const std::string& key, const model::DiveAnnotation& theirs)
    {
        copyOwnedFact(key, theirs, m_record);
    }
    /// Both changed it and nothing says which came first: a set keeps the
    /// names of both sides, a single value the log's.
    void bothChanged(const std::string& key, const model::DiveAnnotation& ours, const model::DiveAnnotation& theirs)
    {
        if (key == "buddy")
            m_record.buddies = common(ours.buddies, theirs.buddies);
        else if (key == "tags")
            m_record.tags = common(ours.tags, theirs.tags);
        else
            copyOwnedFact(key, theirs, m_record);
    }
    [[nodiscard]] const model::DiveAnnotation& record() const { return m_record; }

private:
    static std::vector<std::string> common(const std::vector<std::string>& a, const std::vector<std::string>& b)
    {
        std::vector<std::string> out;
        for (const std::string& name : a)
            if (std::find(b.begin(), b.end(), name) != b.end())
                out.push_back(name);
        return out;
    }

    model::DiveAnnotation m_record;
};

/// The key's value the log holds was held by the repository before, or is
/// none: only the order of the two changes can tell whose it is. The
/// repository's value came by a commit of the history; a log changed last
/// before that commit's date has not edited since, and takes it.
enum class Order { takeTheirs, bothChanged, unknownYet };

Order orderOf(const std::string& key, const std::string& ours, const std::string& theirs, const DiveFactInputs& in)
{
    if (in.steps == nullptr)
        return Order::unknownYet;
    const auto brought = partBroughtAt(
        *in.steps, [&key](const OwnedDiveFacts& facts) { return factText(facts, key); }, theirs);
    // A fact a dive the one-time import stored lacks, that the repository
    // held when it was imported: the import's reading (an earlier release's
    // read no quoted text from a clone with converted line ends), no
    // emptying of the diver's.
    if (ours.empty() && in.dive.parserVersion == kSubsurfaceImportParserVersion &&
        (!brought || *brought <= in.dive.importedAt))
        return Order::takeTheirs;
    // Git dates a commit to the second: a change here within that second
    // counts as before it.
    if (brought && in.annotation != nullptr &&
        in.annotation->updatedAt.time_since_epoch().count() < (*brought + 1) * std::int64_t{1000})
        return Order::takeTheirs;
    return Order::bothChanged;
}

} // namespace

model::DiveAnnotation annotationOfFacts(const OwnedDiveFacts& facts)
{
    std::string text;
    for (const auto& [key, lines] : facts)
        if (kOwnedKeys.contains(key))
            text += lines;
    std::optional<model::DiveAnnotation> read;
    try {
        read = SubsurfaceToSelkarMapper::readAnnotation({}, parseSubsurfaceFile(text, SubsurfaceFileKind::dive).lines,
                                                        nullptr, {});
    } catch (const SubsurfaceFormatException&) {
        // Facts of our own writing always read; none read are no facts.
    }
    return read.value_or(model::DiveAnnotation({}, {}, {}));
}

DiveFactOutcome decideDiveFacts(const DiveFactInputs& in)
{
    DiveFactOutcome out;
    // Before every other base, but not before a record of what this
    // release's import read: that tells an edit made here better than the
    // dates the untouched rule reads (a clock set behind the import's).
    const bool untouched =
        SyncPlanner::untouchedSinceImport(in.dive, in.annotation) && !(in.base.facts && in.base.heldHere);
    const OwnedDiveFacts local = ownedTextsOf(in.annotation);
    std::vector<std::string> differing;
    for (const std::string& key : kOwnedKeys)
        if (factText(local, key) != factText(in.repository, key))
            differing.push_back(key);
    out.differs = !differing.empty();
    std::optional<model::DiveAnnotation> merged;
    if (out.differs) {
        // The three sides as the sync writes and reads them, so that a value
        // written more finely on one side is the same value.
        const model::DiveAnnotation ours = annotationOfFacts(local);
        const model::DiveAnnotation theirs = annotationOfFacts(in.repository);
        LoadedFacts loaded(in.base.facts ? annotationOfFacts(*in.base.facts) : theirs);
        std::vector<db::MergeField<model::DiveAnnotation>> fields;
        std::vector<std::string> unordered;
        for (const std::string& key : differing) {
            if (const auto* field = pageField(key))
                fields.push_back(*field);
            const std::string ourText = factText(local, key);
            if (untouched || (in.base.facts && ourText.empty() && !in.base.heldHere)) {
                // Not edited here since the import; or lacking where nothing
                // says the log held it, which is no emptying.
                loaded.notChangedHere(key, ours);
            } else if (in.base.facts) {
                continue; // the record is what both last agreed on
            } else if (in.annotation == nullptr) {
                loaded.notChangedHere(key, ours);
            } else if (!ourText.empty() && in.past != nullptr &&
                       std::none_of(in.past->begin(), in.past->end(),
                                    [&](const OwnedDiveFacts& version) { return factText(version, key) == ourText; })) {
                loaded.changedHereAlone(key, theirs); // a value the repository never held
            } else {
                switch (orderOf(key, ourText, factText(in.repository, key), in)) {
                case Order::takeTheirs:
                    loaded.notChangedHere(key, ours);
                    break;
                case Order::unknownYet:
                    out.needsPast = true;
                    loaded.changedHereAlone(key, theirs);
                    break;
                case Order::bothChanged:
                    loaded.bothChanged(key, ours, theirs);
                    unordered.push_back(key);
                    break;
                }
            }
        }
        const db::MergedEdit<model::DiveAnnotation> edit = db::mergeEdit(
            loaded.record(), ours, theirs, std::span<const db::MergeField<model::DiveAnnotation>>(fields));
        merged = edit.record;
        for (const std::string& key : differing) {
            const char* name = pageFieldOf(key);
            const bool overwritten = name != nullptr &&
                std::find(edit.overwritten.begin(), edit.overwritten.end(), name) != edit.overwritten.end();
            if (overwritten || std::find(unordered.begin(), unordered.end(), key) != unordered.end())
                out.kept.push_back(key);
        }
    }
    out.take = takeOf(in, local, merged ? &*merged : nullptr);
    return out;
}

std::optional<DiveTake> takeOf(const DiveFactInputs& in, const OwnedDiveFacts& local,
                               const model::DiveAnnotation* merged)
{
    // The facts the merge gives that the log lacks go into the log; those
    // the repository lacks go up with the push, from the annotation taken.
    std::vector<std::string> taking;
    if (merged != nullptr) {
        const OwnedDiveFacts outcome = ownedTextsOf(merged);
        for (const std::string& key : kOwnedKeys)
            if (factText(outcome, key) != factText(local, key))
                taking.push_back(key);
    }
    const bool untouched =
        SyncPlanner::untouchedSinceImport(in.dive, in.annotation) && !(in.base.facts && in.base.heldHere);
    const std::vector<SsLine>* siteLines = nullptr;
    if (in.base.facts == nullptr || !in.base.heldHere || untouched || in.takesSite) {
        if (const auto siteId = SubsurfaceToSelkarMapper::divesiteIdOf(in.diveLines)) {
            if (const auto site = in.sites.byId.find(*siteId); site != in.sites.byId.end())
                siteLines = &site->second->lines;
        }
    }
    const model::DiveAnnotation* annotation = in.annotation;
    const bool lacksSite =
        annotation == nullptr || !annotation->siteName || !annotation->siteLatitude || !annotation->siteLongitude;
    if (taking.empty() && !(siteLines != nullptr && lacksSite))
        return std::nullopt;
    // A new annotation is dated as the import would have dated it: a dive
    // not edited here stays one.
    const model::EpochMillis importedAt{std::chrono::milliseconds(in.dive.importedAt * 1000)};
    model::DiveAnnotation to =
        annotation != nullptr ? *annotation : model::DiveAnnotation(in.dive.id, importedAt, importedAt);
    bool changed = !taking.empty();
    for (const std::string& key : taking)
        copyOwnedFact(key, *merged, to);
    if (siteLines != nullptr && lacksSite) {
        // A repository that holds none of the facts still has them all: as empty.
        const auto theirs = SubsurfaceToSelkarMapper::readAnnotation(in.dive.id, in.diveLines, siteLines, {})
                                .value_or(model::DiveAnnotation(in.dive.id, {}, {}));
        if (!to.siteName && theirs.siteName) {
            to.siteName = theirs.siteName;
            changed = true;
        }
        if ((!to.siteLatitude || !to.siteLongitude) && theirs.siteLatitude && theirs.siteLongitude) {
            to.siteLatitude = theirs.siteLatitude;
            to.siteLongitude = theirs.siteLongitude;
            changed = true;
        }
    }
    if (!changed)
        return std::nullopt;
    return DiveTake{in.dive.id, annotation != nullptr ? std::optional(*annotation) : std::nullopt, std::move(to)};
}

} // namespace kb::subsurface::planning
