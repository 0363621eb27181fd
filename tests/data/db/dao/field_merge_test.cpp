#include "data/db/dao/field_merge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kb::db {
namespace {

using testing::ElementsAreArray;

struct Form {
    std::optional<std::string> name;
    std::vector<std::string> buddies;
    int version = 1;
};

const std::vector<MergeField<Form>>& fields()
{
    static const std::vector<MergeField<Form>> f = {memberField("name", &Form::name),
                                                    memberField("buddy list", &Form::buddies)};
    return f;
}

Form form(std::optional<std::string> name, std::vector<std::string> buddies, int version = 1)
{
    return Form{std::move(name), std::move(buddies), version};
}

TEST(FieldMergeTest, TheDiversChangesGoOverWhatTheStoreHoldsNow)
{
    struct Case {
        const char* what;
        Form loaded, edited, stored;
        Form expected;
        std::vector<std::string> changed, overwritten;
    };
    const Form base = form("Reef", {"Old"});
    const std::vector<Case> cases = {
        {"nothing changed anywhere", base, base, base, base, {}, {}},
        {"only the store changed: it stays",
         base,
         base,
         form("Blue Hole", {"Alex"}, 2),
         form("Blue Hole", {"Alex"}, 2),
         {},
         {}},
        {"each changed another field: both stay",
         base,
         form("Reef", {"Old", "Sam"}),
         form("Blue Hole", {"Old"}, 2),
         form("Blue Hole", {"Old", "Sam"}, 2),
         {"buddy list"},
         {}},
        {"both changed a field: the diver's wins and is named",
         base,
         form("Reef", {"Sam"}),
         form("Reef", {"Alex"}, 2),
         form("Reef", {"Sam"}, 2),
         {"buddy list"},
         {"buddy list"}},
        {"both changed it to the same value: nothing to say",
         base,
         form("Cave", {"Old"}),
         form("Cave", {"Old"}, 2),
         form("Cave", {"Old"}, 2),
         {"name"},
         {}},
        {"the diver cleared what the store changed",
         base,
         form(std::nullopt, {"Old"}),
         form("Blue Hole", {"Old"}, 2),
         form(std::nullopt, {"Old"}, 2),
         {"name"},
         {"name"}},
        {"a list is one field: an added name overwrites a reordered list",
         form("Reef", {"A", "B"}),
         form("Reef", {"A", "B", "C"}),
         form("Reef", {"B", "A"}, 2),
         form("Reef", {"A", "B", "C"}, 2),
         {"buddy list"},
         {"buddy list"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MergedEdit<Form> merged = mergeEdit(c.loaded, c.edited, c.stored, std::span(fields()));
        EXPECT_EQ(merged.record.name, c.expected.name);
        EXPECT_EQ(merged.record.buddies, c.expected.buddies);
        // Fields not listed are the store's.
        EXPECT_EQ(merged.record.version, c.stored.version);
        EXPECT_THAT(merged.changed, ElementsAreArray(c.changed));
        EXPECT_THAT(merged.overwritten, ElementsAreArray(c.overwritten));
    }
}

TEST(FieldMergeTest, DifferingFieldsNamesWhatAnotherWriterChangedInFieldOrder)
{
    EXPECT_THAT(differingFields(form("Reef", {"Old"}), form("Blue Hole", {"Alex"}, 5), std::span(fields())),
                ElementsAreArray({"name", "buddy list"}));
    EXPECT_TRUE(differingFields(form("Reef", {"Old"}), form("Reef", {"Old"}, 5), std::span(fields())).empty());
}

} // namespace
} // namespace kb::db
