/*
 * Tests the section that pairs each gas mix of a dive with a registered cylinder. The section
 * builds one GasMixRow per mix, and each row has a menu of "—" and the live cylinders; triggering
 * an entry changes the notifier, and nothing reaches the database until notifier.save(). Tests
 * therefore load the notifier for a dive before they open the section, then compare the rows, the
 * notifier and the stored rows. The static text helpers of GasMixRow are checked on their own
 * first.
 */
#include "ui/dive_detail/dive_cylinders_section.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QToolButton>

#include "data/db/sync/powersync_database.h"
#include "dive_detail_test_support.h"
#include "util/debug_log.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/gas_mix_row.h"

namespace kb::ui {
namespace {

TEST(GasMixRowTexts, ActiveTimeAndCylinderChoice)
{
    // The index counts from 0 but the title from 1, and seconds are cut to whole minutes: 1500 /
    // 60 = 25, while 59 s gives 0.
    EXPECT_EQ(GasMixRow::activeText(0, 1500), "Mix 1 · ~25 min active");
    EXPECT_EQ(GasMixRow::activeText(2, 59), "Mix 3 · ~0 min active");
    db::Cylinder diluent;
    diluent.id = "cyl_1";
    diluent.label = "Diluent";
    diluent.role = "diluent";
    EXPECT_EQ(GasMixRow::cylinderText(&diluent), "Diluent (diluent)");
    EXPECT_EQ(GasMixRow::cylinderText(nullptr), "—");
    // Two mixes of one name: only the diluent says it is one.
    const auto loop = model::makeGasMix(10, 70, true);
    const auto bailout = model::makeGasMix(10, 70, false);
    EXPECT_EQ(GasMixRow::mixTitle(loop.get()), "Tx10/70 · Diluent");
    EXPECT_EQ(GasMixRow::mixTitle(bailout.get()), "Tx10/70");
    EXPECT_EQ(GasMixRow::mixTitle(nullptr), "");
    // An id that is not in the list is treated like no id at all, which is how a deleted cylinder
    // comes to read as none.
    EXPECT_EQ(GasMixRow::current({diluent}, std::string("cyl_gone")), nullptr);
    EXPECT_EQ(GasMixRow::current({diluent}, std::nullopt), nullptr);
}

class DiveCylindersSectionTest : public test::DiveDetailSectionTest {
protected:
    // active maps a mix index to its seconds of use. The section works on the fixture's notifier,
    // so load that for the dive before calling this.
    DiveCylindersSection& open(std::vector<model::DiveGasMixPtr> mixes, std::map<std::int64_t, std::int64_t> active)
    {
        section = host.hold(new DiveCylindersSection(notifier, std::move(mixes), std::move(active), equipment));
        host.showAt(QSize(460, 360));
        settle();
        return *section;
    }
    GasMixRow* row(int i) { return section->rows().at(static_cast<std::size_t>(i)); }
    // Returns the texts of all menu entries in order and, if asked, appends the checked ones to
    // marked. It does not clear marked, so a caller that reuses the list has to do so.
    static QStringList entries(QMenu* menu, QStringList* marked = nullptr)
    {
        QStringList texts;
        for (QAction* a : menu->actions()) {
            texts << a->text();
            if (marked && a->isChecked())
                *marked << a->text();
        }
        return texts;
    }

    DiveCylindersSection* section = nullptr;
};

TEST_F(DiveCylindersSectionTest, ADiveWithoutGasMixesShowsNothing)
{
    notifier.load(idOf(711));
    open({}, {});
    EXPECT_TRUE(section->rows().empty());
    // A dive without mixes must take up no room in the page, not just look empty.
    EXPECT_EQ(section->size(), QSize(0, 0));
    EXPECT_TRUE(section->findChildren<PaintedLabel*>().isEmpty());
}

TEST_F(DiveCylindersSectionTest, RowsOfferTheCylindersAndAChoiceWaitsForSave)
{
    const std::string diluent = equipment.addCylinder("Diluent", "diluent", 3, 232);
    const std::string bailout = equipment.addCylinder("Bailout", "bailout", 7, 232, 1);
    const std::string gone = equipment.addCylinder("Old", "bailout", 7, 232, 2);
    // Mix 1 is tied to a cylinder that is then soft-deleted, so the dive keeps a reference to
    // something the register no longer lists.
    equipment.setDiveCylinders(idOf(712), {{gone, 1}});
    equipment.softDeleteCylinder(gone);
    notifier.load(idOf(712));
    // The third mix has no entry in the active map and must read as 0 minutes, the same as the 59
    // s of the second.
    open({model::makeGasMix(10, 50, true), model::makeGasMix(50, 0), model::makeGasMix(21, 0)}, {{0, 1500}, {1, 59}});

    ASSERT_EQ(section->rows().size(), 3U);
    EXPECT_EQ(row(0)->findChild<PaintedLabel*>(QStringLiteral("gas-mix-name"))->text(), "Tx10/50 · Diluent");
    EXPECT_EQ(row(1)->findChild<PaintedLabel*>(QStringLiteral("gas-mix-name"))->text(), "EAN50");
    EXPECT_EQ(row(0)->findChild<PaintedLabel*>(QStringLiteral("gas-mix-active"))->text(), "Mix 1 · ~25 min active");
    EXPECT_EQ(row(1)->findChild<PaintedLabel*>(QStringLiteral("gas-mix-active"))->text(), "Mix 2 · ~0 min active");
    EXPECT_EQ(row(2)->findChild<PaintedLabel*>(QStringLiteral("gas-mix-active"))->text(), "Mix 3 · ~0 min active");
    EXPECT_EQ(row(2)->button()->toolTip(), "Pick cylinder");

    // A deleted cylinder reads as none; nothing is marked.
    EXPECT_EQ(row(1)->choiceText(), "—");
    QStringList marked;
    EXPECT_EQ(entries(row(1)->menu(), &marked),
              (QStringList{QStringLiteral("—"), QStringLiteral("Diluent (diluent)"), QStringLiteral("Bailout (bailout)")}));
    // Not even "—" is checked: the stored id is still set, but it matches none of the entries.
    EXPECT_TRUE(marked.isEmpty());
    test::saveScreenshot(host, QStringLiteral("dive_cylinders_rows"));

    // Entry 0 is "—", so entry 1 is the first cylinder, "Diluent".
    row(0)->menu()->actions().at(1)->trigger();
    row(2)->menu()->actions().at(1)->trigger();
    EXPECT_EQ(notifier.cylinderFor(0), diluent);
    EXPECT_EQ(row(0)->choiceText(), "Diluent (diluent)");
    marked.clear();
    entries(row(0)->menu(), &marked);
    EXPECT_EQ(marked, QStringList{QStringLiteral("Diluent (diluent)")});
    EXPECT_TRUE(notifier.isDirty());
    // The choices live in the notifier only; the database still holds the single row written
    // during set-up.
    EXPECT_TRUE(equipment.listCylindersForDive(idOf(712)).size() == 1U);
    settle();
    test::saveScreenshot(host, QStringLiteral("dive_cylinders_chosen"));

    // "—" clears the mix, and save writes it as having no cylinder.
    row(0)->menu()->actions().at(0)->trigger();
    // Clearing gives nullopt, not an empty id.
    EXPECT_EQ(notifier.cylinderFor(0), std::nullopt);
    notifier.save();
    const auto stored = equipment.listCylindersForDive(idOf(712));
    // Saving writes a row for each of the three mixes, so the cleared one is stored with no
    // cylinder instead of being left out.
    ASSERT_EQ(stored.size(), 3U);
    EXPECT_FALSE(stored[0].cylinderId);
    EXPECT_EQ(stored[2].cylinderId, diluent);
    (void)bailout;
}

TEST_F(DiveCylindersSectionTest, WithoutRegisteredCylindersTheMenuHoldsOnlyNone)
{
    notifier.load(idOf(713));
    open({model::makeGasMix(21, 0)}, {});
    EXPECT_TRUE(section->bootstrapped());
    EXPECT_EQ(entries(row(0)->menu()), QStringList{QStringLiteral("—")});
}

} // namespace
} // namespace kb::ui

namespace kb::ui {
namespace {

TEST_F(DiveCylindersSectionTest, AFailedCylinderReadIsLoggedAndLeavesTheSectionUsable)
{
    notifier.load(idOf(714));
    // Renaming the table makes the cylinder query fail inside the real database.
    log.syncDatabase().execute("ALTER TABLE cylinders RENAME TO cylinders_elsewhere");
    std::vector<std::string> lines;
    // The sink has to be in place before open(), because the failing read happens while the
    // section is being opened.
    const auto previous = util::setDebugLogSink([&lines](std::string_view l) { lines.emplace_back(l); });
    open({model::makeGasMix(21, 0)}, {});
    util::setDebugLogSink(previous);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].rfind("Cylinder list failed: ", 0), 0U) << lines[0];
    EXPECT_EQ(entries(row(0)->menu()), QStringList{QStringLiteral("—")});
    // The row still works after the failed read: choosing "—" reaches the notifier and marks it
    // dirty, even though no cylinder was set before.
    row(0)->menu()->actions().at(0)->trigger();
    EXPECT_TRUE(notifier.isDirty());
}

} // namespace
} // namespace kb::ui
