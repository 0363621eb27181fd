// Every form that loads a record and saves it later, over real database
// files: another writer (a cloud pull, another page) changes one field while
// the form is open; the diver's save must keep that change unless the diver
// changed the same field, and then say so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "data/db/dao/dive_annotations_dao.h"
#include "data/db/dao/dive_attachments_dao.h"
#include "data/db/dao/dive_plans_dao.h"
#include "data/db/dao/gas_analyses_dao.h"
#include "data/models/slot_in_use_exception.h"
#include "equipment_test_support.h"

namespace kb::db {
namespace editor_saves_test {

using testing::ElementsAre;
using testing::IsEmpty;

/// The stores a form saves through, over one pair of database files.
class Stores : public test::EquipmentDaoTest {
public:
    using test::DaoTestBase::sync;
    using test::EquipmentDaoTest::dao;
    // All stores are built on the base class's sync, session and clock, so a write through one is
    // seen by the others and carries the same time.
    GasAnalysesDao analyses{*sync, session, clock};
    DivePlansDao plans{*sync, session, clock};
    DiveAnnotationsDao annotations{*sync, session, clock};
    DiveAttachmentsDao attachments{*sync, session, clock};

    [[nodiscard]] static model::EpochMillis start() { return ms(kStartMs); }
};

/// What happens to the record while the form is open.
enum class Meanwhile {
    otherChangesA, ///< the diver changes B only
    bothChangeA, ///< the diver changes A and B
    deleted, ///< marked deleted, as a pull of another device's delete writes it; the diver changes A and B
};

/// One form's round: it loads, the record changes meanwhile, the diver edits
/// and saves.
struct Round {
    // What the save reported: whether the record was gone, which fields it changed and which of
    // another writer's values it replaced.
    SavedEdit saved;
    // Read back from the store after the save. Both texts stay empty in a `deleted` round.
    std::string storedA;
    std::string storedB;
    /// After a `deleted` round: the row is still marked deleted.
    bool stillDeleted = false;
};

// Describes one form as a set of callbacks, so the same round can run over different record types.
// Record is whatever the form holds between loading and saving. The cases fill these members by
// position, and the two diverChanges callbacks have the same type, so swapping them would still
// compile and silently exchange A and B.
template <class Record>
struct Editor {
    // Writes a new record and returns the id of its row in table.
    std::function<std::string(Stores&)> create;
    // Called right after create, while the record is sure to exist; the cases dereference the
    // result without a check.
    std::function<Record(Stores&, const std::string& id)> load;
    /// Another writer's change of A to "other".
    std::function<void(Stores&, const std::string& id)> otherChangesA;
    /// The diver's change of A to "mine"; of B to "mine B".
    std::function<void(Record&)> diverChangesA;
    // Does nothing for a form that has no second field.
    std::function<void(Record&)> diverChangesB;
    // Gets the record both as loaded and as edited. The difference between them is what the diver
    // changed; the difference between the loaded one and the store is what others changed.
    std::function<SavedEdit(Stores&, const Record& loaded, const Record& edited)> save;
    // The stored values of A and B, in that order, as text.
    std::function<std::pair<std::string, std::string>(Stores&, const std::string& id)> readAB;
    /// The record's table (its rows keyed by the id create gives).
    std::string table;

    // Plays one round in a fixed order: create, load, change by another writer, edit, save, read
    // back. The load has to come before the other writer's change, or the form would already know
    // of it and there would be nothing to merge.
    [[nodiscard]] Round run(Stores& s, Meanwhile meanwhile) const
    {
        const std::string id = create(s);
        const Record loaded = load(s, id);
        if (meanwhile == Meanwhile::deleted) {
            // The table name is joined into the text because SQL takes no parameter there; the id
            // is bound. Only deleted_at is set, as the row itself stays in place.
            s.sync->execute("UPDATE " + table + " SET deleted_at = 1 WHERE id = ?", {id});
        } else {
            otherChangesA(s, id);
        }
        // A copy, so that loaded stays as it was read and can serve as the base of the merge.
        Record edited = loaded;
        // B is edited in every round, so a `deleted` round also has something the save could
        // wrongly write.
        diverChangesB(edited);
        if (meanwhile != Meanwhile::otherChangesA) {
            diverChangesA(edited);
        }
        Round round{save(s, loaded, edited), {}, {}};
        if (meanwhile == Meanwhile::deleted) {
            // Asks the table directly, since a store may no longer give out a deleted record:
            // loadSaved returns none for a deleted plan.
            round.stillDeleted = !s.sync->get("SELECT deleted_at FROM " + table + " WHERE id = ?", {id})
                                      .isNull("deleted_at");
        } else {
            std::tie(round.storedA, round.storedB) = readAB(s, id);
        }
        return round;
    }
};

// One row of the test table. run hides the record type of its Editor, which is what lets forms
// over different types stand in one array.
struct EditorCase {
    const char* name;
    // Compared with the names in SavedEdit, so the text has to match them exactly.
    const char* fieldA; ///< as the notice names it
    const char* fieldB;
    std::function<Round(Stores&, Meanwhile)> run;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of EditorCase.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const EditorCase& c, std::ostream* out) { *out << c.name; }

// Writes a missing value as a visible text, so it cannot be mistaken for an empty one in a
// comparison.
std::string text(const std::optional<std::string>& value) { return value.value_or("<none>"); }

Cylinder loadCylinder(Stores& s, const std::string& id) { return *s.dao.getCylinder(id); }

// Each entry names its fields A and B and builds its Editor anew for every round. The callbacks
// capture nothing and get the stores passed in, since the array is made before any test fixture
// exists.
const EditorCase kCases[] = {
    {"cylinder", "label", "notes",
     [](Stores& s, Meanwhile touchA) {
         return Editor<Cylinder>{
             [](Stores& s) { return s.dao.addCylinder("Stage", "bailout", 7, 232, 1, std::string("old")); },
             loadCylinder,
             [](Stores& s, const std::string& id) {
                 // Writes the one column directly, past the dao, as another writer's change that
                 // the form knows nothing of.
                 s.sync->execute("UPDATE cylinders SET label = 'other' WHERE id = ?", {id});
             },
             [](Cylinder& c) { c.label = "mine"; },
             [](Cylinder& c) { c.notes = "mine B"; },
             [](Stores& s, const Cylinder& loaded, const Cylinder& edited) {
                 return s.dao.saveCylinderEdit(loaded, edited);
             },
             [](Stores& s, const std::string& id) {
                 const Cylinder c = loadCylinder(s, id);
                 return std::pair(c.label, text(c.notes));
             }, "cylinders"}
             .run(s, touchA);
     }},
    {"oxygen cell", "notes", "label",
     [](Stores& s, Meanwhile touchA) {
         // Here the notes are A and the label is B, the reverse of the cylinder case.
         return Editor<OxygenCell>{
             [](Stores& s) { return s.dao.addCell(1, std::nullopt, std::string("L"), std::string("old")); },
             [](Stores& s, const std::string& id) { return *s.dao.getCell(id); },
             [](Stores& s, const std::string& id) {
                 s.sync->execute("UPDATE oxygen_cells SET notes = 'other' WHERE id = ?", {id});
             },
             [](OxygenCell& c) { c.notes = "mine"; },
             [](OxygenCell& c) { c.label = "mine B"; },
             [](Stores& s, const OxygenCell& loaded, const OxygenCell& edited) {
                 return s.dao.saveCellEdit(loaded, edited);
             },
             [](Stores& s, const std::string& id) {
                 const OxygenCell c = *s.dao.getCell(id);
                 return std::pair(text(c.notes), text(c.label));
             }, "oxygen_cells"}
             .run(s, touchA);
     }},
    {"scrubber pack", "media type", "notes",
     [](Stores& s, Meanwhile touchA) {
         // Created from a start time alone, with no media type or notes given: the other writer
         // and the diver each fill in a field the form loaded without a value from create.
         return Editor<ScrubberSession>{[](Stores& s) { return s.dao.addScrubberSession(Stores::start()); },
                                        [](Stores& s, const std::string& id) { return *s.dao.getScrubberSession(id); },
                                        [](Stores& s, const std::string& id) {
                                            s.sync->execute(
                                                "UPDATE scrubber_sessions SET media_type = 'other' WHERE id = ?", {id});
                                        },
                                        [](ScrubberSession& p) { p.mediaType = "mine"; },
                                        [](ScrubberSession& p) { p.notes = "mine B"; },
                                        [](Stores& s, const ScrubberSession& loaded, const ScrubberSession& edited) {
                                            return s.dao.saveScrubberEdit(loaded, edited);
                                        },
                                        [](Stores& s, const std::string& id) {
                                            const ScrubberSession p = *s.dao.getScrubberSession(id);
                                            return std::pair(text(p.mediaType), text(p.notes));
                                        }, "scrubber_sessions"}
             .run(s, touchA);
     }},
    // The nickname is the computer form's only field: B is a field it does
    // not edit (the firmware a connection refreshes), which must survive.
    {"dive computer", "nickname", "firmware",
     [](Stores& s, Meanwhile touchA) {
         return Editor<DiveComputer>{
             [](Stores& s) { return s.dao.upsertDiveComputer(0xABC, 7, 70); },
             [](Stores& s, const std::string&) { return *s.dao.getDiveComputerBySerial(0xABC); },
             [](Stores& s, const std::string& id) {
                 // Changes two columns at once. The nickname is the field in conflict; the
                 // firmware set to 71 is the one the form's save must leave alone.
                 s.sync->execute("UPDATE dive_computers SET nickname = 'other', firmware_version = 71 WHERE id = ?",
                                 {id});
             },
             [](DiveComputer& c) { c.nickname = "mine"; },
             [](DiveComputer&) {},
             [](Stores& s, const DiveComputer& loaded, const DiveComputer& edited) {
                 // Only the nickname is handed over, so the older firmware in the edited copy has
                 // no way into the row.
                 return s.dao.saveComputerNickname(loaded, edited.nickname);
             },
             [](Stores& s, const std::string&) {
                 // Found by the serial used in create, which is why the id is not needed. A
                 // missing firmware would read as 0 and fail against 71.
                 const DiveComputer c = *s.dao.getDiveComputerBySerial(0xABC);
                 return std::pair(text(c.nickname), std::to_string(c.firmwareVersion.value_or(0)));
             }, "dive_computers"}
             .run(s, touchA);
     }},
    {"gas analysis", "analyst", "notes",
     [](Stores& s, Meanwhile touchA) {
         // The form works on an edit object, not on the analysis itself, so both are carried
         // together: the analysis as the base, the edit as what the diver types into.
         struct Loaded {
             model::GasAnalysis analysis;
             model::GasAnalysisEdit edit;
         };
         return Editor<Loaded>{[](Stores& s) {
                                   model::NewGasAnalysis a;
                                   a.analysedAt = Stores::start();
                                   a.o2Percent = 32;
                                   a.analysedBy = "old";
                                   a.notes = "old";
                                   a.desiredMix = model::DesiredMix{32, 0};
                                   a.needsSignoff = true;
                                   return s.analyses.add(a);
                               },
                               [](Stores& s, const std::string& id) {
                                   // Takes the first of the list, which is right only while there
                                   // is a single analysis. The id check catches a leftover from
                                   // another round.
                                   const model::GasAnalysis a = s.analyses.list().at(0);
                                   // EXPECT rather than ASSERT: ASSERT returns without a value and
                                   // would not compile in a function that has to return one.
                                   EXPECT_EQ(a.id, id);
                                   // The edit starts out equal to the analysis, so a field the
                                   // diver leaves alone shows no difference when saved.
                                   return Loaded{a, GasAnalysesDao::editOf(a)};
                               },
                               [](Stores& s, const std::string& id) {
                                   s.sync->execute("UPDATE gas_analyses SET analysed_by = 'other' WHERE id = ?", {id});
                               },
                               [](Loaded& l) { l.edit.analysedBy = "mine"; },
                               [](Loaded& l) { l.edit.notes = "mine B"; },
                               [](Stores& s, const Loaded& loaded, const Loaded& edited) {
                                   // The base comes from the loaded side and only the edit from
                                   // the edited one.
                                   return s.analyses.saveEdit(loaded.analysis, edited.edit);
                               },
                               [](Stores& s, const std::string&) {
                                   const model::GasAnalysis a = s.analyses.list().at(0);
                                   return std::pair(text(a.analysedBy), text(a.notes));
                               }, "gas_analyses"}
             .run(s, touchA);
     }},
    // A list is one field: another device's gases survive a notes edit.
    {"saved plan", "gases", "notes",
     [](Stores& s, Meanwhile touchA) {
         // A saved plan cannot be written directly: create goes through a draft and saveAs, and
         // the id is that of the saved copy.
         return Editor<DivePlanDraft>{
             [](Stores& s) {
                 DivePlanDraft p;
                 p.gases = {{10, 50, true}};
                 p.segments = {{40, 25, 0, 1.3}};
                 p.notes = "old";
                 s.plans.upsertDraft(p);
                 return s.plans.saveAs("Deep").id;
             },
             [](Stores& s, const std::string& id) { return *s.plans.loadSaved(id); },
             [](Stores& s, const std::string& id) {
                 // The other writer here is a second form that loads and saves through the dao.
                 // Its base is fresh, so its gases are stored without a conflict.
                 const DivePlanDraft loaded = *s.plans.loadSaved(id);
                 DivePlanDraft other = loaded;
                 other.gases = {{21, 0, true}, {50, 0, false}};
                 (void)s.plans.overwriteSaved(loaded, other, id);
             },
             [](DivePlanDraft& p) {
                 // One gas with 18 percent oxygen, different from both the created list and the
                 // other writer's, so readAB can tell the three apart.
                 p.gases = {{18, 45, true}};
             },
             [](DivePlanDraft& p) { p.notes = "mine B"; },
             [](Stores& s, const DivePlanDraft& loaded, const DivePlanDraft& edited) {
                 // The saved plan's row, also once it is marked deleted.
                 const std::string id = s.sync->get("SELECT id FROM dive_plans WHERE name = 'Deep'").text("id");
                 // The id is looked up by name in the table because the record type has no id and
                 // the callback is not given one. A plan left over under the same name would make
                 // this ambiguous.
                 return s.plans.overwriteSaved(loaded, edited, id);
             },
             [](Stores& s, const std::string& id) {
                 const DivePlanDraft p = *s.plans.loadSaved(id);
                 std::string gases;
                 for (const model::DivePlanGas& g : p.gases) {
                     gases += (gases.empty() ? "" : ",") + std::to_string(g.o2) + "/" + std::to_string(g.he);
                 }
                 // Turns the gas list into the words the test expects: a single gas with o2 18 is
                 // mine, two gases starting with 21 are other. A list that fits neither is
                 // returned as its o2/he pairs, so a failure shows what was stored.
                 const bool mine = p.gases.size() == 1 && p.gases[0].o2 == 18;
                 const bool other = p.gases.size() == 2 && p.gases[0].o2 == 21;
                 return std::pair(mine ? std::string("mine") : other ? std::string("other") : gases, text(p.notes));
             },
             "dive_plans"}
             .run(s, touchA);
     }},
    {"dive page", "notes", "divemaster",
     [](Stores& s, Meanwhile touchA) {
         // The record takes in the dive's cylinders besides the annotation, so they are loaded
         // with it and handed back unchanged.
         return Editor<DiveAnnotationRecord>{
             [](Stores& s) {
                 model::DiveAnnotation a("dive-1", Stores::start(), Stores::start());
                 a.notes = "old";
                 a.buddies = {"Old"};
                 s.annotations.upsert(a);
                 return std::string("dive-1");
             },
             [](Stores& s, const std::string& id) {
                 auto [annotation, cylinders] = s.annotations.getRecord(id);
                 return DiveAnnotationRecord{*annotation, cylinders, true};
             },
             [](Stores& s, const std::string& id) {
                 s.sync->execute("UPDATE dive_annotations SET notes = 'other' WHERE id = ?", {id});
             },
             [](DiveAnnotationRecord& r) { r.annotation.notes = "mine"; },
             [](DiveAnnotationRecord& r) { r.annotation.divemaster = "mine B"; },
             [](Stores& s, const DiveAnnotationRecord& loaded, const DiveAnnotationRecord& edited) {
                 const DiveAnnotationSave saved = s.annotations.saveEdit(loaded, edited);
                 // The annotation store reports its own result type. The three parts the test
                 // looks at are put into a SavedEdit, by position.
                 return SavedEdit{saved.recordGone, saved.changed, saved.overwritten};
             },
             [](Stores& s, const std::string& id) {
                 const model::DiveAnnotation a = *s.annotations.get(id);
                 return std::pair(text(a.notes), text(a.divemaster));
             },
             "dive_annotations"}
             .run(s, touchA);
     }},
    {"attachment sheet", "title", "description",
     [](Stores& s, Meanwhile touchA) {
         return Editor<model::DiveAttachment>{
             [](Stores& s) {
                 // The attachment is made as a link, which the std::get calls below depend on:
                 // they throw for another kind.
                 s.attachments.insertLink(model::newDiveLink("link-1", "dive-1", "https://example.org/wreck",
                                                             std::string("old"), std::string("old"), 0,
                                                             Stores::start()));
                 return std::string("link-1");
             },
             [](Stores& s, const std::string& id) { return *s.attachments.get(id); },
             [](Stores& s, const std::string& id) {
                 s.sync->execute("UPDATE dive_attachments SET title = 'other' WHERE id = ?", {id});
             },
             [](model::DiveAttachment& a) { std::get<model::LinkAttachment>(a).title = "mine"; },
             [](model::DiveAttachment& a) { std::get<model::LinkAttachment>(a).description = "mine B"; },
             [](Stores& s, const model::DiveAttachment& loaded, const model::DiveAttachment& edited) {
                 // As the sheet sends it: only the fields it changed.
                 const model::DiveAttachmentBase& before = model::attachmentBase(loaded);
                 const model::DiveAttachmentBase& after = model::attachmentBase(edited);
                 // A field left unset here means that the form did not touch it. The wrapper sets
                 // "changed to this value" apart from "not changed".
                 AttachmentMetadataUpdate update;
                 if (after.title != before.title) {
                     update.title = util::Wrapped<std::string>{after.title};
                 }
                 if (after.description != before.description) {
                     update.description = util::Wrapped<std::string>{after.description};
                 }
                 // The loaded record goes along with the update, so the save can see whether the
                 // stored title still is the one the form started from.
                 return s.attachments.saveMetadataEdit(loaded, update);
             },
             [](Stores& s, const std::string& id) {
                 const model::DiveAttachmentBase a = model::attachmentBase(*s.attachments.get(id));
                 return std::pair(text(a.title), text(a.description));
             },
             "dive_attachments"}
             .run(s, touchA);
     }},
};

// Serves the TEST_P tests and the plain TEST_F ones further down. The latter have no parameter, so
// GetParam must not be called from them or from shared setup.
class EditorSavesTest : public Stores, public testing::WithParamInterface<EditorCase> { };

TEST_P(EditorSavesTest, KeepsAnotherWritersFieldAndNamesTheOneBothChanged)
{
    const EditorCase& c = GetParam();
    // The dive computer case is recognised by the name of its field B, so that text and the one in
    // kCases have to change together.
    const bool editsB = std::string(c.fieldB) != "firmware";
    {
        SCOPED_TRACE("diver changes B only");
        const Round round = c.run(*this, Meanwhile::otherChangesA);
        // The form still held the old A. Writing the whole record back would have replaced the
        // other writer's value with it.
        EXPECT_EQ(round.storedA, "other");
        if (editsB) {
            EXPECT_EQ(round.storedB, "mine B");
            // A is missing from the list because the diver left it as loaded, even though it
            // differs from the store.
            EXPECT_THAT(round.saved.changed, ElementsAre(c.fieldB));
        } else {
            EXPECT_EQ(round.storedB, "71");
        }
        // The two writers touched different fields, so there is nothing to tell the diver.
        EXPECT_THAT(round.saved.overwritten, IsEmpty());
        EXPECT_FALSE(round.saved.recordGone);
    }
    // The next round creates the same records again. Left in place, the old rows would clash with
    // the fixed ids dive-1 and link-1, and the lookups by serial, by plan name and by list
    // position could find the wrong one.
    sync->execute("DELETE FROM cylinders");
    sync->execute("DELETE FROM oxygen_cells");
    sync->execute("DELETE FROM scrubber_sessions");
    sync->execute("DELETE FROM dive_computers");
    sync->execute("DELETE FROM gas_analyses");
    sync->execute("DELETE FROM dive_plans");
    sync->execute("DELETE FROM dive_annotations");
    sync->execute("DELETE FROM dive_attachments");
    nowMs += 1000;
    {
        SCOPED_TRACE("both change A");
        const Round round = c.run(*this, Meanwhile::bothChangeA);
        // In a conflict the diver's value is the one stored, and the report below is what tells of
        // the other.
        EXPECT_EQ(round.storedA, "mine");
        if (editsB) {
            EXPECT_EQ(round.storedB, "mine B");
        } else {
            EXPECT_EQ(round.storedB, "71");
        }
        // Only A is named: B was changed too, but by the diver alone.
        EXPECT_THAT(round.saved.overwritten, ElementsAre(c.fieldA));
    }
}

// Deleted on another device while the form was open: the save writes
// nothing, brings nothing back, and says so (the form keeps the diver's
// values: the page holds them, nothing of the store replaces them).
TEST_P(EditorSavesTest, ARecordDeletedMeanwhileIsNotWrittenOrRevived)
{
    const EditorCase& c = GetParam();
    // The diver changed both fields in this round, so an empty result cannot come from a lack of
    // changes.
    const Round round = c.run(*this, Meanwhile::deleted);
    EXPECT_TRUE(round.saved.recordGone);
    EXPECT_FALSE(round.saved.wrote());
    EXPECT_TRUE(round.stillDeleted);
}

// GoogleTest allows only letters, digits and underscores in a test name, so "dive computer"
// becomes dive_computer. The results have to differ from each other, or the suite fails to
// register.
INSTANTIATE_TEST_SUITE_P(Editors, EditorSavesTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<EditorCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (ch == ' ') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// A record deleted while its form was open is neither written nor revived,
// and a sync pull's soft delete counts as deleted.
TEST_F(EditorSavesTest, RecordDeletedMeanwhileIsNotWrittenOrRevived)
{
    const std::string id = dao.addCylinder("Stage", "bailout", 7, 232, 1);
    const Cylinder loaded = *dao.getCylinder(id);
    // Deletes through the dao, where the parameterised test above sets the column itself.
    dao.softDeleteCylinder(id);
    Cylinder edited = loaded;
    edited.label = "mine";
    const SavedEdit saved = dao.saveCylinderEdit(loaded, edited);
    EXPECT_TRUE(saved.recordGone);
    EXPECT_FALSE(saved.wrote());
    // getCylinder still returns a cylinder marked deleted, which makes it possible to check that
    // the label was not written and the mark was not lifted.
    const Cylinder stored = *dao.getCylinder(id);
    EXPECT_EQ(stored.label, "Stage");
    EXPECT_TRUE(stored.deletedAt.has_value());

    // An empty plan is enough here, since only the fate of the row matters.
    const std::string planId = [&] {
        plans.upsertDraft(DivePlanDraft{});
        return plans.saveAs("Gone").id;
    }();
    const DivePlanDraft plan = *plans.loadSaved(planId);
    plans.softDelete(planId);
    DivePlanDraft editedPlan = plan;
    editedPlan.notes = "mine";
    // Only the result can be checked this way, because loadSaved gives nothing for a deleted plan.
    EXPECT_TRUE(plans.overwriteSaved(plan, editedPlan, planId).recordGone);
}

// An untouched form writes nothing: no version bump, nothing queued for
// upload over what another device holds.
TEST_F(EditorSavesTest, SaveWithoutChangeWritesNothing)
{
    const std::string id = dao.addCylinder("Stage", "bailout", 7, 232, 1);
    const Cylinder loaded = *dao.getCylinder(id);
    // Removes the entry left by addCylinder, so that anything found later comes from the save.
    clearQueue();
    // The same object serves as loaded and as edited, so no field differs.
    const SavedEdit saved = dao.saveCylinderEdit(loaded, loaded);
    EXPECT_FALSE(saved.wrote());
    EXPECT_THAT(queue(), IsEmpty());
    EXPECT_EQ(dao.getCylinder(id)->version, loaded.version);
}

// A role change off bailout drops the order even when another writer set
// one meanwhile; a slot the diver moved to is checked against the store of
// now, and a refused move writes none of the form's fields.
TEST_F(EditorSavesTest, FieldRulesHoldOnTheMergedRecord)
{
    const std::string cyl = dao.addCylinder("Stage", "bailout", 7, 232, 1);
    const Cylinder loaded = *dao.getCylinder(cyl);
    // Set after the load, so neither copy the form holds knows of the order 3. A merge field by
    // field could keep it as the other writer's change; the rule on the role has to be applied to
    // the merged record.
    sync->execute("UPDATE cylinders SET bailout_order = 3 WHERE id = ?", {cyl});
    Cylinder edited = loaded;
    edited.role = "diluent";
    edited.bailoutOrder.reset();
    (void)dao.saveCylinderEdit(loaded, edited);
    EXPECT_EQ(dao.getCylinder(cyl)->role, "diluent");
    // The row ends up without an order, since a diluent cylinder has none.
    EXPECT_FALSE(dao.getCylinder(cyl)->bailoutOrder.has_value());

    const std::string left = dao.addCell(1);
    const OxygenCell loadedLeft = *dao.getCell(left);
    // Slot 3 was free when the form opened; another device fills it.
    nowMs += 1;
    (void)dao.addCell(3);
    OxygenCell moved = loadedLeft;
    // Moves the cell from slot 1 to slot 3 and changes the label in the same save, so the checks
    // below can show whether part of it got through.
    moved.slot = 3;
    moved.label = "mine";
    EXPECT_THROW((void)dao.saveCellEdit(loadedLeft, moved), model::SlotInUseException);
    // The refusal comes before any write: the slot is still 1 and the label, which had no conflict
    // of its own, was not stored either.
    EXPECT_EQ(dao.getCell(left)->slot, 1);
    EXPECT_FALSE(dao.getCell(left)->label.has_value());
}

} // namespace editor_saves_test
} // namespace kb::db
