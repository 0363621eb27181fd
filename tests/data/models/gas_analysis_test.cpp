/*
 * Covers the gas analysis record from creation through editing to the lists derived from it. New
 * data is turned into a stored record by fromNew, and later changes through withEdit or
 * withNeedsSignoff return altered copies. Stored texts and number lists are read leniently, so
 * unknown or broken input yields a default or an empty list instead of an exception. The last test
 * covers the exception that reports an occupied slot.
 */
#include "data/models/gas_analysis.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "data/models/slot_in_use_exception.h"

using namespace kb::model;
using namespace std::chrono_literals;

namespace {

// Gives the optional fields a value too, so a field forgotten in the conversion shows up as a
// difference from this input.
NewGasAnalysis sampleNew()
{
    NewGasAnalysis n;
    n.cylinderId = "cyl-1";
    n.analysedBy = "JD";
    n.analysedAt = EpochMillis{1'700'000'000'123ms};
    n.o2Percent = 31.7;
    n.hePercent = 0.2;
    n.fillPressureBar = 210;
    n.tempC = 22.5;
    n.baroHpa = 1013;
    n.modPpo2s = {1.2, 1.4};
    n.stable = true;
    n.notes = "top-up";
    n.desiredMix = DesiredMix{32, 0};
    n.gasRole = GasRole::bailout;
    n.needsSignoff = true;
    n.captureSource = CaptureSource::usbOk;
    n.bridgeRecordId = "r7";
    n.analysedFor = "AB";
    return n;
}

GasAnalysis withO2(double o2)
{
    GasAnalysis a;
    a.id = "a";
    a.o2Percent = o2;
    return a;
}

} // namespace

TEST(DesiredMixTest, ValueEqualityNameAndText)
{
    EXPECT_EQ((DesiredMix{32, 0}), (DesiredMix{32, 0}));
    EXPECT_NE((DesiredMix{32, 0}), (DesiredMix{32, 1}));
    EXPECT_EQ((DesiredMix{18, 45}).name(), "Tx18/45");
    EXPECT_EQ((DesiredMix{21, 35}).toString(), "DesiredMix(21, 35)");
    // The duplicate collapses into one entry, while 21/35 and 35/21 remain two: oxygen and helium
    // are not interchangeable.
    const std::unordered_set<DesiredMix> set{{21, 35}, {21, 35}, {35, 21}};
    EXPECT_EQ(set.size(), 2U);
}

TEST(GasAnalysisEnumsTest, StoredTexts)
{
    EXPECT_EQ(gasRoleFromDb("diluent"), GasRole::diluent);
    // Case matters, and both an unknown text and a missing one fall back to bailout. A misspelt
    // role is thus silently read as bailout.
    EXPECT_EQ(gasRoleFromDb("Diluent"), GasRole::bailout);
    EXPECT_EQ(gasRoleFromDb(std::nullopt), GasRole::bailout);
    EXPECT_EQ(gasRoleDbText(GasRole::diluent), "diluent");
    EXPECT_EQ(gasRoleDbText(GasRole::bailout), "bailout");

    EXPECT_EQ(captureSourceFromDb("bridge_ok"), CaptureSource::bridgeOk);
    EXPECT_EQ(captureSourceFromDb("usb_ok"), CaptureSource::usbOk);
    EXPECT_EQ(captureSourceFromDb("USB_OK"), CaptureSource::screen);
    EXPECT_EQ(captureSourceFromDb(std::nullopt), CaptureSource::screen);
    // The screen source is stored as no text at all, which reads back as screen, so the round trip
    // holds.
    EXPECT_EQ(captureSourceDbText(CaptureSource::screen), std::nullopt);
    EXPECT_EQ(captureSourceDbText(CaptureSource::bridgeOk), "bridge_ok");
    EXPECT_EQ(captureSourceDbText(CaptureSource::usbOk), "usb_ok");
}

TEST(GasAnalysisTest, FromNewCopiesFieldsAndSplitsWantedMix)
{
    const NewGasAnalysis n = sampleNew();
    // The cylinder's label is passed separately, as the new record only carries its id; left out,
    // as for id-2 below, it stays absent.
    const GasAnalysis a = GasAnalysis::fromNew("id-1", n, "Twin 12");
    EXPECT_EQ(a.id, "id-1");
    EXPECT_EQ(a.cylinderLabel, "Twin 12");
    EXPECT_FALSE(a.cylinderDeleted);
    EXPECT_EQ(a.cylinderId, n.cylinderId);
    EXPECT_EQ(a.analysedBy, n.analysedBy);
    EXPECT_EQ(a.analysedAt, n.analysedAt);
    EXPECT_EQ(a.o2Percent, n.o2Percent);
    EXPECT_EQ(a.hePercent, n.hePercent);
    EXPECT_EQ(a.fillPressureBar, n.fillPressureBar);
    EXPECT_EQ(a.tempC, n.tempC);
    EXPECT_EQ(a.baroHpa, n.baroHpa);
    EXPECT_EQ(a.modPpo2s, n.modPpo2s);
    EXPECT_EQ(a.stable, n.stable);
    EXPECT_EQ(a.notes, n.notes);
    // The wanted mix is one value on input but two separate targets in the record, and
    // desiredMix() joins them again.
    EXPECT_EQ(a.targetO2Percent, 32);
    EXPECT_EQ(a.targetHePercent, 0);
    EXPECT_EQ(a.gasRole, n.gasRole);
    EXPECT_EQ(a.needsSignoff, n.needsSignoff);
    EXPECT_EQ(a.captureSource, n.captureSource);
    EXPECT_EQ(a.bridgeRecordId, n.bridgeRecordId);
    EXPECT_EQ(a.analysedFor, n.analysedFor);

    NewGasAnalysis noMix = n;
    // Without a wanted mix both targets stay absent, and there is nothing to match the measurement
    // against.
    noMix.desiredMix.reset();
    const GasAnalysis b = GasAnalysis::fromNew("id-2", noMix);
    EXPECT_EQ(b.cylinderLabel, std::nullopt);
    EXPECT_EQ(b.targetO2Percent, std::nullopt);
    EXPECT_EQ(b.targetHePercent, std::nullopt);
    EXPECT_EQ(b.desiredMix(), std::nullopt);
    EXPECT_EQ(b.match(), std::nullopt);

    // Called without an argument it clears the flag, on a copy; the other fields are carried over.
    EXPECT_FALSE(a.withNeedsSignoff().needsSignoff);
    EXPECT_EQ(a.withNeedsSignoff().notes, a.notes);
}

TEST(GasAnalysisTest, WantedMixAndMatch)
{
    // The plain difference to a target of 32 would be 2.96, but the match reports 3.0, so rounding
    // takes place before the result is given. Values close to a level boundary are affected by
    // this.
    GasAnalysis a = withO2(34.96);
    a.targetO2Percent = 32;
    EXPECT_EQ(a.desiredMix(), (DesiredMix{32, 0})); // missing He target counts as 0
    const auto m = a.match();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->level, kb::analysis::MixMatchLevel::red);
    EXPECT_DOUBLE_EQ(m->o2Diff, 3.0);

    a.targetHePercent = 45;
    // The two targets are not equal partners: helium may be missing, oxygen may not.
    a.targetO2Percent.reset();
    EXPECT_EQ(a.desiredMix(), std::nullopt); // the He target alone is no wanted mix
}

TEST(GasAnalysisTest, CylinderDisplay)
{
    GasAnalysis a = withO2(21);
    EXPECT_EQ(a.cylinderDisplay(), std::nullopt);
    // An id without a label means that the cylinder could not be named, which is different from
    // having no cylinder and so gets its own text.
    a.cylinderId = "c";
    EXPECT_EQ(a.cylinderDisplay(), "Unknown cylinder");
    // The deleted mark needs a known label, so the placeholder text stays as it is.
    a.cylinderDeleted = true;
    EXPECT_EQ(a.cylinderDisplay(), "Unknown cylinder");
    a.cylinderLabel = "S80 #3";
    EXPECT_EQ(a.cylinderDisplay(), "S80 #3 (deleted)");
    a.cylinderDeleted = false;
    EXPECT_EQ(a.cylinderDisplay(), "S80 #3");
}

TEST(GasAnalysisTest, ModAt)
{
    // Depth in metres, taking 10 m per bar and 1 bar at the surface: 1.4 / 0.32 = 4.375 bar, which
    // is 33.75 m.
    EXPECT_DOUBLE_EQ(withO2(32).modAt(1.4), (1.4 / 0.32 - 1) * 10);
    // 1.6 - 1 is not exactly 0.6 in binary, which explains the odd last digit.
    EXPECT_DOUBLE_EQ(withO2(100).modAt(1.6), 6.000000000000001);
    EXPECT_LT(withO2(100).modAt(0.5), 0); // richer than the ppO2: negative, not clamped
    // Zero or negative oxygen would otherwise divide by zero or flip the sign, so no depth limit
    // is reported as infinity. Callers that print the value have to handle that.
    EXPECT_EQ(withO2(0).modAt(1.4), std::numeric_limits<double>::infinity());
    EXPECT_EQ(withO2(-1).modAt(1.4), std::numeric_limits<double>::infinity());
}

TEST(GasAnalysisTest, EditReplacesTrimsAndSignsOff)
{
    const GasAnalysis before = GasAnalysis::fromNew("id", sampleNew(), "Twin");

    GasAnalysisEdit edit;
    edit.desiredMix = DesiredMix{21, 35};
    edit.gasRole = GasRole::diluent;
    // Surrounding blanks and tabs are removed from texts, and a note of blanks alone ends up
    // absent instead of empty.
    edit.analysedBy = "  Kim \t";
    edit.notes = "   ";
    // An absent value in the edit is written into the record and clears the old one; it does not
    // mean "leave unchanged". An edit must therefore carry over every value that is to be kept.
    edit.cylinderId = std::nullopt;
    edit.fillPressureBar = 200.5;
    edit.analysedFor = std::nullopt;
    edit.signOff = false;
    const GasAnalysis after = before.withEdit(edit);
    EXPECT_EQ(after.targetO2Percent, 21);
    EXPECT_EQ(after.targetHePercent, 35);
    EXPECT_EQ(after.gasRole, GasRole::diluent);
    EXPECT_EQ(after.analysedBy, "Kim");
    EXPECT_EQ(after.notes, std::nullopt);
    EXPECT_EQ(after.cylinderId, std::nullopt);
    EXPECT_EQ(after.fillPressureBar, 200.5);
    EXPECT_EQ(after.analysedFor, std::nullopt);
    EXPECT_TRUE(after.needsSignoff); // signOff false leaves it
    EXPECT_EQ(after.o2Percent, before.o2Percent);

    // Dropping the wanted mix has to clear both targets, or a lone number would be left behind.
    edit.desiredMix.reset();
    edit.signOff = true;
    const GasAnalysis cleared = before.withEdit(edit);
    EXPECT_EQ(cleared.targetO2Percent, std::nullopt);
    EXPECT_EQ(cleared.targetHePercent, std::nullopt);
    EXPECT_FALSE(cleared.needsSignoff);
    // An edit can only take the sign-off request away; no value of signOff brings it back.
    EXPECT_FALSE(cleared.withEdit(GasAnalysisEdit{}).needsSignoff); // never set back
}

TEST(RecentDesiredMixesTest, BlendTargetFirstThenDistinctWantedMixes)
{
    // Builds an analysis that differs only in its wanted mix, with no targets when none is given.
    auto wanting = [](std::optional<DesiredMix> mix) {
        GasAnalysis a = withO2(21);
        if (mix) {
            a.targetO2Percent = mix->o2;
            a.targetHePercent = mix->he;
        }
        return a;
    };
    const std::vector<GasAnalysis> list{wanting(DesiredMix{21, 35}), wanting(DesiredMix{18, 45}), wanting(std::nullopt),
                                        wanting(DesiredMix{18, 45})};
    // The blend target already occurs in the list, so it is put first and not repeated. The second
    // 18/45 and the analysis without a wish add nothing.
    EXPECT_EQ(recentDesiredMixes(list, DesiredMix{21, 35}), (std::vector<DesiredMix>{{21, 35}, {18, 45}}));
    EXPECT_EQ(recentDesiredMixes(list, std::nullopt), (std::vector<DesiredMix>{{21, 35}, {18, 45}}));
    EXPECT_TRUE(recentDesiredMixes({}, std::nullopt).empty());

    // Only the first ten analyses count.
    std::vector<GasAnalysis> many(10, wanting(std::nullopt));
    // This is the eleventh analysis, just past the limit. The limit counts analyses and not mixes
    // found, so ten without a wish still use it up.
    many.push_back(wanting(DesiredMix{50, 0}));
    EXPECT_TRUE(recentDesiredMixes(many, std::nullopt).empty());
    // Index 9 is the tenth and last place that counts.
    many[9] = wanting(DesiredMix{50, 0});
    EXPECT_EQ(recentDesiredMixes(many, std::nullopt), (std::vector<DesiredMix>{{50, 0}}));
}

TEST(ModPpo2ListTest, LenientDecodeAndStoredForm)
{
    // Elements that are not numbers are skipped one by one, and the numbers around them survive.
    EXPECT_EQ(decodeModPpo2s(R"([1.1,"x",1.4])"), (std::vector<double>{1.1, 1.4}));
    EXPECT_EQ(decodeModPpo2s("[1,null,true,[1.2],1.6]"), (std::vector<double>{1.0, 1.6}));
    EXPECT_TRUE(decodeModPpo2s(R"({"a":1.1})").empty());
    EXPECT_TRUE(decodeModPpo2s("1.4").empty());
    // Broken JSON discards the whole list, including the 1.1 that was already readable.
    EXPECT_TRUE(decodeModPpo2s("[1.1,").empty());
    // 1e999 is valid JSON but too large for a double, and it must not turn up as infinity.
    EXPECT_TRUE(decodeModPpo2s("[1e999]").empty());
    EXPECT_TRUE(decodeModPpo2s("").empty());
    EXPECT_TRUE(decodeModPpo2s(std::nullopt).empty());

    const std::vector<double> list{1.1, 1.4, 1.6, 2.0};
    // Whole numbers keep their decimal, so 2.0 is not shortened to 2.
    EXPECT_EQ(encodeModPpo2s(list), "[1.1,1.4,1.6,2.0]");
    EXPECT_EQ(decodeModPpo2s(encodeModPpo2s(list)), list);
    EXPECT_EQ(encodeModPpo2s({}), "[]");
}

TEST(SlotInUseExceptionTest, TextAndFields)
{
    const SlotInUseException labelled(2, "cell-9", "Left");
    EXPECT_STREQ(labelled.what(), "SlotInUseException(slot=2, otherCellId=cell-9, otherLabel=Left)");
    EXPECT_EQ(labelled.slot(), 2);
    EXPECT_EQ(labelled.otherCellId(), "cell-9");
    EXPECT_EQ(labelled.otherLabel(), "Left");
    // A missing label is spelled null in the text, without quotes, so a label that reads "null"
    // would look the same there; otherLabel() tells them apart.
    EXPECT_STREQ(SlotInUseException(1, "c", std::nullopt).what(),
                 "SlotInUseException(slot=1, otherCellId=c, otherLabel=null)");
}
