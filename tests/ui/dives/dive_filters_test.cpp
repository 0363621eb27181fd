#include "ui/dives/dive_filters.h"

#include <gtest/gtest.h>

#include "data/models/dive_enums.h"

namespace kb::ui {
namespace {

constexpr std::int64_t k13Mar2026 = 1773396000; // 2026-03-13 10:00 UTC
constexpr std::int64_t k19Apr2026 = 1776591525;
constexpr auto kCc = static_cast<std::int64_t>(model::DiveMode::cc);
constexpr auto kCc2 = static_cast<std::int64_t>(model::DiveMode::cc2);
constexpr auto kOcRec = static_cast<std::int64_t>(model::DiveMode::ocRec);

db::Dive dive(const std::string& id, std::int64_t dcNumber, std::int64_t start, std::int64_t mode = kCc)
{
    db::Dive d{};
    d.id = id;
    d.dcDiveNumber = dcNumber;
    d.startTime = start;
    d.diveMode = mode;
    return d;
}

model::DiveAnnotation annotation(const std::string& id, std::optional<std::string> site,
                                 std::vector<std::string> buddies = {}, std::vector<std::string> tags = {})
{
    model::DiveAnnotation a(id, model::EpochMillis{}, model::EpochMillis{});
    a.siteName = std::move(site);
    a.buddies = std::move(buddies);
    a.tags = std::move(tags);
    return a;
}

TEST(DiveMatchesQuery, MatchesNumbersDatesAndAnnotationTextIgnoringCase)
{
    const db::Dive march = dive("m", 205, k13Mar2026);
    const db::Dive april = dive("a", 711, k19Apr2026);
    const model::DiveAnnotation wreck = annotation("a", "Blue Wreck", {"Sam Lee"}, {"night"});
    struct Case {
        const char* query;
        const db::Dive* dive;
        const model::DiveAnnotation* annotation;
        std::optional<std::int64_t> running;
        bool match;
    };
    const std::vector<Case> cases{
        {"   ", &march, nullptr, std::nullopt, true},
        {"MAR", &march, nullptr, std::nullopt, true}, // "13 Mar 2026 · 10:00"
        {"MAR", &april, &wreck, std::nullopt, false},
        {"#1", &april, nullptr, 12, true}, // the running number 12
        {"#1", &april, nullptr, 3, false},
        {"#1", &april, nullptr, std::nullopt, false},
        {"#20", &march, nullptr, std::nullopt, true}, // the computer's 205
        {" wreck ", &april, &wreck, std::nullopt, true},
        {"sam lee", &april, &wreck, std::nullopt, true},
        {"NIGHT", &april, &wreck, std::nullopt, true},
        {"#711 #4", &april, nullptr, 4, true}, // across neighbouring texts
        {"wreck", &april, nullptr, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diveMatchesQuery(*c.dive, c.annotation, QString::fromUtf8(c.query), c.running), c.match)
            << c.query << " on " << c.dive->id;
}

TEST(DiveMatchesFilters, KindsCombineWithAndValuesWithOr)
{
    const db::Dive a = dive("a", 1, k19Apr2026, kCc);
    const db::Dive b = dive("b", 2, k19Apr2026, kOcRec);
    const model::DiveAnnotation atA = annotation("a", "Wreck A", {"Sam", "Kim"}, {"deep"});
    const model::DiveAnnotation atB = annotation("b", "Wreck B");
    const std::set<std::string> sites{"Wreck A", "Wreck B"};
    const std::set<std::string> sam{"Sam"};

    EXPECT_TRUE(diveMatchesFilters(a, &atA, std::nullopt, sites, sam, {}));
    EXPECT_FALSE(diveMatchesFilters(b, &atB, std::nullopt, sites, sam, {}));
    // Without an annotation: a mode-only filter matches, site/buddy/tag never.
    EXPECT_TRUE(diveMatchesFilters(b, nullptr, kOcRec, {}, {}, {}));
    EXPECT_FALSE(diveMatchesFilters(b, nullptr, kCc, {}, {}, {}));
    EXPECT_FALSE(diveMatchesFilters(a, nullptr, std::nullopt, sites, {}, {}));
    EXPECT_FALSE(diveMatchesFilters(a, nullptr, std::nullopt, {}, sam, {}));
    EXPECT_FALSE(diveMatchesFilters(a, nullptr, std::nullopt, {}, {}, {"deep"}));
    EXPECT_TRUE(diveMatchesFilters(a, &atA, kCc, {"Wreck A"}, {"Kim", "Jo"}, {"deep"}));
    EXPECT_FALSE(diveMatchesFilters(a, &atA, kCc, {"Wreck A"}, {"Jo"}, {}));
}

TEST(FilterFacets, ModesInDeclarationOrderAndNoBlankValues)
{
    std::vector<std::shared_ptr<const db::Dive>> dives;
    for (const db::Dive& each : {dive("a", 1, 0, kOcRec), dive("b", 2, 0, kCc), dive("c", 3, 0, 99),
                                 dive("d", 4, 0, kCc2), dive("e", 5, 0, kCc)})
        dives.push_back(std::make_shared<const db::Dive>(each));
    AnnotationsById annotations;
    annotations.put("a", std::make_shared<const model::DiveAnnotation>(annotation("a", "Reef ", {"Sam", "  ", ""}, {"deep", " "})));
    annotations.put("b", std::make_shared<const model::DiveAnnotation>(annotation("b", "Reef", {"Kim"}, {})));
    annotations.put("c", std::make_shared<const model::DiveAnnotation>(annotation("c", "   ")));
    const DiveFilterFacets facets = buildFilterFacets(dives, annotations);
    EXPECT_EQ(facets.modes, (std::vector<std::int64_t>{kCc, kCc2, kOcRec}));
    EXPECT_EQ(facets.sites, (std::vector<std::string>{"Reef", "Reef "}));
    EXPECT_EQ(facets.buddies, (std::vector<std::string>{"Kim", "Sam"}));
    EXPECT_EQ(facets.tags, (std::vector<std::string>{"deep"}));
}

TEST(DiveFilterSelection, CopyWithClearModeKeepsTheSets)
{
    const DiveFilterSelection selection{kCc, {"Wreck"}, {}, {}};
    const DiveFilterSelection cleared = selection.copyWith(std::nullopt, std::nullopt, std::nullopt, true);
    EXPECT_FALSE(cleared.mode);
    EXPECT_EQ(cleared.sites, (std::set<std::string>{"Wreck"}));
    EXPECT_FALSE(cleared.isEmpty());
    EXPECT_EQ(selection.copyWith(std::set<std::string>{}).mode, kCc);
    EXPECT_TRUE(DiveFilterSelection{}.isEmpty());
}

// A list keeps each dive's search text without its numbers (the tail) and
// matches the numbers, which a renumbering moves, at each search: every
// needle cut from a whole text (starting in the numbers, across them into
// the date, or in the tail), and a few held nowhere, is found exactly when
// the whole text holds it.
TEST(DiveSearchTail, TheTailAndTheNumbersHoldWhatTheWholeTextHolds)
{
    const model::DiveAnnotation wreck = annotation("a", "Wreck 12", {"Sam"}, {"#1"});
    for (const std::int64_t dcNumber : {12, -3, 0, 1234567}) {
        for (const std::optional<std::int64_t> running :
             {std::optional<std::int64_t>(), std::optional<std::int64_t>(1), std::optional<std::int64_t>(12),
              std::optional<std::int64_t>(-7)}) {
            for (const model::DiveAnnotation* note : {static_cast<const model::DiveAnnotation*>(nullptr), &wreck}) {
                const db::Dive d = dive("a", dcNumber, k13Mar2026);
                const QString whole = diveSearchText(d, note, running);
                const QString tail = diveSearchTail(d, note);
                ASSERT_TRUE(whole.endsWith(tail));
                std::vector<QString> needles{QStringLiteral("#12 #1"), QStringLiteral("2 #"), QStringLiteral("-"),
                                             QStringLiteral("9"), QStringLiteral("# 1")};
                for (qsizetype from = 0; from < whole.size(); ++from)
                    for (qsizetype length = 1; length <= 9 && from + length <= whole.size(); ++length)
                        needles.push_back(queryNeedle(whole.mid(from, length)));
                for (const QString& needle : needles) {
                    if (needle.isEmpty())
                        continue;
                    SCOPED_TRACE(whole.toStdString() + " / " + needle.toStdString());
                    const bool inTail = tail.contains(needle);
                    EXPECT_EQ(inTail || numbersHoldNeedle(dcNumber, running, tail, needle), whole.contains(needle));
                    if (!needleReachesNumbers(needle)) {
                        EXPECT_EQ(inTail, whole.contains(needle));
                    }
                }
            }
        }
    }
}

// The index against a plain look per text: every text that holds the needle
// is found once, in order, and a needle that runs from the end of one text
// into the start of the next (across the line break between them, or made
// of the last letters of one and the first of the next) finds nothing.
TEST(DiveSearchIndex, FindsEachDiveWhoseTextHoldsTheNeedleAndNoHitAcrossTwoTexts)
{
    const std::vector<QString> texts{QStringLiteral("#1 #1 mar wall"), QStringLiteral("reef mar"),
                                     QStringLiteral("marlin point"), QString(), QStringLiteral("wreck"),
                                     QStringLiteral("#12 mara")};
    const DiveSearchIndex index(texts);
    const auto plain = [&](const QString& needle) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i].contains(needle))
                found.push_back(i);
        return found;
    };
    for (const char* needle : {"mar", "#1", "wreck", "reef", "l", " ", "mar wall", "#12 mara", "zzz"}) {
        SCOPED_TRACE(needle);
        EXPECT_EQ(index.find(QString::fromLatin1(needle)), plain(QString::fromLatin1(needle)));
    }
    // Across two texts: "wall" ends one, "reef" starts the next; "mar" ends
    // the second and "marlin" starts the third.
    EXPECT_TRUE(index.find(QStringLiteral("wallreef")).empty());
    EXPECT_TRUE(index.find(QStringLiteral("wall\nreef")).empty());
    EXPECT_TRUE(index.find(QStringLiteral("marmar")).empty());
    EXPECT_TRUE(index.find(QStringLiteral("wreck\n")).empty());
    // An empty needle is held by every text; an empty index holds nothing.
    EXPECT_EQ(index.find(QString()).size(), texts.size());
    EXPECT_TRUE(DiveSearchIndex(std::vector<QString>{}).find(QStringLiteral("mar")).empty());
}

// A copy shares the changes made before it; after that each side keeps its
// own, also when one of them folds its changes into a new shared map.
TEST(AnnotationsById, ACopyKeepsItsOwnChangesThroughTheFold)
{
    const auto note = [](const std::string& id, const std::string& site) {
        return std::make_shared<const model::DiveAnnotation>(annotation(id, site));
    };
    AnnotationsById::Map all;
    for (int i = 0; i < 1000; ++i)
        all.emplace("d" + std::to_string(i), note("d" + std::to_string(i), "Reef"));
    AnnotationsById original(std::move(all));
    original.put("d1", note("d1", "Wall"));
    original.remove("d2");
    AnnotationsById copy = original;
    copy.put("d1", note("d1", "Wreck"));
    copy.put("new", note("new", "Cave"));
    EXPECT_EQ(*original.find("d1")->siteName, "Wall");
    EXPECT_EQ(original.find("new"), nullptr);
    EXPECT_EQ(original.find("d2"), nullptr);
    EXPECT_EQ(original.size(), 999U);
    EXPECT_EQ(copy.size(), 1000U);

    // Enough changes on the copy to fold them; the original is untouched.
    for (int i = 100; i < 100 + static_cast<int>(AnnotationsById::kFoldAtLeast); ++i)
        copy.remove("d" + std::to_string(i));
    EXPECT_LT(copy.unfolded(), 10U) << "the changes were not folded";
    EXPECT_EQ(*copy.find("d1")->siteName, "Wreck");
    EXPECT_EQ(*copy.find("new")->siteName, "Cave");
    EXPECT_EQ(copy.find("d2"), nullptr);
    EXPECT_EQ(copy.find("d100"), nullptr);
    EXPECT_EQ(copy.size(), 1000U - AnnotationsById::kFoldAtLeast);
    EXPECT_EQ(*original.find("d1")->siteName, "Wall");
    EXPECT_EQ(*original.find("d100")->siteName, "Reef");
    EXPECT_EQ(original.size(), 999U);
    std::size_t visited = 0;
    original.forEach([&](const std::string& id, const auto& value) {
        ++visited;
        EXPECT_EQ(value->diveId, id);
    });
    EXPECT_EQ(visited, 999U);
}

} // namespace
} // namespace kb::ui
