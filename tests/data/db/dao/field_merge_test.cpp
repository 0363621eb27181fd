/*
 * Exercises a three-way merge of an edited record: what the diver loaded, what the diver saved and
 * what the store holds by then. Only fields on a given list take part, and what the diver did not
 * change comes from the store. A conflict on a whole field is settled by OnConflict and reported
 * by the field's label, while a field declared as a name set merges name by name and reports none.
 * The cases are mostly tables of inputs with the expected record and labels, run through mergeEdit
 * on a small record.
 */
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
    // Not on any field list, so a merge must take it from the stored record.
    int version = 1;
};

const std::vector<MergeField<Form>>& fields()
{
    // Static, as callers get a reference to it and hand it on as a span. Its order is the order in
    // which labels are reported.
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
        // `changed` holds the labels where the edit differs from what was loaded; `overwritten`
        // holds those of them where the store had changed as well, to another value.
        std::vector<std::string> changed, overwritten;
    };
    const Form base = form("Reef", {"Old"});
    // Stored records that another writer changed carry version 2, which must reach the merged
    // record even where the edit wins.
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
        // No OnConflict is given here, so the default applies, and in a conflict the edit wins.
        const MergedEdit<Form> merged = mergeEdit(c.loaded, c.edited, c.stored, std::span(fields()));
        EXPECT_EQ(merged.record.name, c.expected.name);
        EXPECT_EQ(merged.record.buddies, c.expected.buddies);
        // Fields not listed are the store's.
        EXPECT_EQ(merged.record.version, c.stored.version);
        EXPECT_THAT(merged.changed, ElementsAreArray(c.changed));
        EXPECT_THAT(merged.overwritten, ElementsAreArray(c.overwritten));
    }
}

// Buddies as a set, as a dive's page and the Subsurface take merge them: the
// page loaded Old and Pat; another writer changed the list meanwhile. A
// removal and an addition are two changes wherever they stand, so both
// sides' changes always merge and nothing is named.
TEST(FieldMergeTest, ASetMergesNameByNameAndBothSidesChangesStay)
{
    using Names = std::vector<std::string>;
    // Here the buddies are declared as a set of names; the name stays a whole field, compared and
    // replaced as one.
    static const std::vector<MergeField<Form>> setFields = {memberField("name", &Form::name),
                                                            nameSetField("buddy list", &Form::buddies)};
    struct Case {
        const char* what;
        Names stored, edited;
        Names expected;
    };
    const Names loaded = {"Old", "Pat"};
    // The expected lists follow one recipe: the store's names in the store's order, less those the
    // diver removed, then the names the diver added that are not there yet. With Old, Dan stored
    // and Old, Carol edited, Pat counts as removed and Carol is appended: Old, Dan, Carol.
    const std::vector<Case> cases = {
        {"they add Lee, the diver adds Zoe",
         {"Old", "Pat", "Lee"},
         {"Old", "Pat", "Zoe"},
         {"Old", "Pat", "Lee", "Zoe"}},
        {"they remove Pat, the diver adds Zoe", {"Old"}, {"Old", "Pat", "Zoe"}, {"Old", "Zoe"}},
        {"they rename Pat to Lee, the diver adds Zoe", {"Old", "Lee"}, {"Old", "Pat", "Zoe"}, {"Old", "Lee", "Zoe"}},
        {"they rename Pat to Lee, the diver removes Old", {"Old", "Lee"}, {"Pat"}, {"Lee"}},
        {"they replace Pat with Dan, the diver removes Pat", {"Old", "Dan"}, {"Old"}, {"Old", "Dan"}},
        {"they remove Old, the diver replaces Pat with Dan", {"Pat"}, {"Old", "Dan"}, {"Dan"}},
        {"both remove Pat, they add Dan, the diver adds Carol",
         {"Old", "Dan"},
         {"Old", "Carol"},
         {"Old", "Dan", "Carol"}},
        {"both remove Pat and add Dan at other places", {"Dan", "Old"}, {"Old", "Dan"}, {"Dan", "Old"}},
        {"both add Zoe", {"Old", "Pat", "Zoe"}, {"Old", "Pat", "Zoe"}, {"Old", "Pat", "Zoe"}},
        {"both remove Pat", {"Old"}, {"Old"}, {"Old"}},
        {"both rename Pat to Lee", {"Old", "Lee"}, {"Old", "Lee"}, {"Old", "Lee"}},
        {"they rename Pat to Lee, the diver renames it Sam: both new names",
         {"Old", "Lee"},
         {"Old", "Sam"},
         {"Old", "Lee", "Sam"}},
        {"they rename Pat to Lee, the diver removes Pat", {"Old", "Lee"}, {"Old"}, {"Old", "Lee"}},
        {"they remove Pat, the diver renames it Sam", {"Old"}, {"Old", "Sam"}, {"Old", "Sam"}},
        {"they remove both, the diver adds Zoe", {}, {"Old", "Pat", "Zoe"}, {"Zoe"}},
        {"the diver adds a name they added: kept once", {"Old", "Pat", "Sam"}, {"Old", "Sam"}, {"Old", "Sam"}},
        {"a name repeated in the store is kept once",
         {"Old", "Pat", "Lee", "Lee"},
         {"Old", "Pat", "Zoe"},
         {"Old", "Pat", "Lee", "Zoe"}},
    };
    // Both policies must give the same result, as a set merge leaves no conflict to settle.
    for (const OnConflict onConflict : {OnConflict::editWins, OnConflict::storeWins}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const MergedEdit<Form> merged = mergeEdit(form("Reef", loaded), form("Reef", c.edited),
                                                      form("Reef", c.stored, 2), std::span(setFields), onConflict);
            EXPECT_THAT(merged.record.buddies, ElementsAreArray(c.expected));
            EXPECT_THAT(merged.changed, ElementsAreArray({"buddy list"}));
            EXPECT_TRUE(merged.overwritten.empty());
        }
    }

    // A list nobody else changed keeps the edit's order.
    const MergedEdit<Form> ordered = mergeEdit(form("Reef", loaded), form("Reef", {"Zoe", "Pat", "Old"}),
                                               form("Reef", loaded, 2), std::span(setFields), OnConflict::storeWins);
    // The store still holds the loaded list, so the edited one is taken as it is; the name by name
    // merge would have given Old, Pat, Zoe.
    EXPECT_THAT(ordered.record.buddies, ElementsAreArray({"Zoe", "Pat", "Old"}));

    // The same names in another order are no change of the diver's.
    const MergedEdit<Form> reordered = mergeEdit(form("Reef", loaded), form("Reef", {"Pat", "Old"}),
                                                 form("Reef", {"Old", "Pat", "Lee"}), std::span(setFields));
    // Order does not count when a set is compared, so the store's list stands, Lee included.
    EXPECT_TRUE(reordered.changed.empty());
    EXPECT_THAT(reordered.record.buddies, ElementsAreArray({"Old", "Pat", "Lee"}));

    // A whole field with storeWins keeps the store's value and names it.
    const MergedEdit<Form> yielded = mergeEdit(form("Reef", loaded), form("Cave", loaded), form("Blue Hole", loaded),
                                               std::span(setFields), OnConflict::storeWins);
    // The edit's Cave gives way to the store's Blue Hole. Here `overwritten` names the field whose
    // edit was lost, not one where the store's value was.
    EXPECT_EQ(yielded.record.name, "Blue Hole");
    EXPECT_THAT(yielded.overwritten, ElementsAreArray({"name"}));
}

TEST(FieldMergeTest, DifferingFieldsNamesWhatAnotherWriterChangedInFieldOrder)
{
    // Version 5 differs too but is not on the field list, so it goes unnamed; the second call
    // differs in nothing else and gets an empty list.
    EXPECT_THAT(differingFields(form("Reef", {"Old"}), form("Blue Hole", {"Alex"}, 5), std::span(fields())),
                ElementsAreArray({"name", "buddy list"}));
    EXPECT_TRUE(differingFields(form("Reef", {"Old"}), form("Reef", {"Old"}, 5), std::span(fields())).empty());
}

} // namespace
} // namespace kb::db
