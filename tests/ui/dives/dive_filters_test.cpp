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
    const std::vector<db::Dive> dives{dive("a", 1, 0, kOcRec), dive("b", 2, 0, kCc), dive("c", 3, 0, 99),
                                      dive("d", 4, 0, kCc2), dive("e", 5, 0, kCc)};
    AnnotationsById annotations;
    annotations.emplace("a", std::make_shared<const model::DiveAnnotation>(annotation("a", "Reef ", {"Sam", "  ", ""}, {"deep", " "})));
    annotations.emplace("b", std::make_shared<const model::DiveAnnotation>(annotation("b", "Reef", {"Kim"}, {})));
    annotations.emplace("c", std::make_shared<const model::DiveAnnotation>(annotation("c", "   ")));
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

} // namespace
} // namespace kb::ui
