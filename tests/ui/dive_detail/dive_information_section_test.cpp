/*
 * Covers the texts and the editable fields of the dive information section. The first tests call
 * the formatting functions directly, with values at their limits and with broken JSON. The others
 * show the section for a dive row and an annotation loaded into the notifier, whose content
 * appears only once that annotation is there. Typed temperatures and clicked stars go to the
 * notifier's copy, and the stored row changes only through a successful save. A refused field puts
 * its stored value back into that copy and blocks saving until it is corrected, emptied or removed
 * with the section.
 */
#include "ui/dive_detail/dive_information_section.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "dive_detail_test_support.h"
#include "ui/components/data_row.h"
#include "ui/components/painted_label.h"
#include "ui/dive_detail/dive_section_widgets.h"
#include "ui/dive_detail/star_rating.h"
#include "ui/util/formatting.h"

namespace kb::ui {
namespace {

using namespace dive_info;

// Serials are eight lower-case hex digits padded with zeros, firmware is upper-case hex behind 0x.
// Intervals round to whole seconds with the half going up: 2500 ms is 3 s, 2499 ms is 2 s.
// Gradient factors appear for model 0 and are left out when the high one is missing; models 1 and
// 2 show none.
TEST(DiveInformationTexts, DiveComputerBlock)
{
    EXPECT_EQ(serialText(0x1A2B), "00001a2b");
    EXPECT_EQ(serialText(0xB89641E4), "b89641e4");
    EXPECT_EQ(firmwareText(0x4F), "0x4F");
    EXPECT_EQ(firmwareText(std::nullopt), "Not in the dive log");
    EXPECT_EQ(logVersionText(12), "12");
    EXPECT_EQ(logVersionText(13), "13 (PNF)");
    EXPECT_EQ(sampleIntervalText(2500), "3 s");
    EXPECT_EQ(sampleIntervalText(2499), "2 s");
    EXPECT_EQ(sampleIntervalText(10000), "10 s");
    EXPECT_EQ(diveComputerModelLabel(0), "Shearwater Predator");
    EXPECT_EQ(diveComputerModelLabel(13), "Shearwater (unknown)");
    EXPECT_EQ(diveComputerModelLabel(14), "Unknown");
    EXPECT_EQ(diveComputerModelLabel(-1), "Unknown");
    EXPECT_EQ(decoModelText(0, 30, 70), "Bühlmann ZHL-16 · GF 30 / 70");
    EXPECT_EQ(decoModelText(0, 30, std::nullopt), "Bühlmann ZHL-16");
    EXPECT_EQ(decoModelText(1, 30, 70), "VPM-B");
    EXPECT_EQ(decoModelText(2, std::nullopt, std::nullopt), "VPM-B/GFS");
    EXPECT_EQ(decoModelText(7, 30, 70), "Unknown");
}

// Each class begins on its limit: 1009 is still fresh, 1010 brackish, 1019 still brackish and 1020
// salt. The input is in kg per cubic metre, so dividing by 1000 gives the kg/L shown.
TEST(DiveInformationTexts, WaterTypeBoundaries)
{
    EXPECT_EQ(waterTypeText(1000), "Fresh — 1.000 kg/L");
    EXPECT_EQ(waterTypeText(1009), "Fresh — 1.009 kg/L");
    EXPECT_EQ(waterTypeText(1010), "Brackish — 1.010 kg/L");
    EXPECT_EQ(waterTypeText(1019), "Brackish — 1.019 kg/L");
    EXPECT_EQ(waterTypeText(1020), "Salt — 1.020 kg/L");
    EXPECT_EQ(waterTypeText(1025), "Salt — 1.025 kg/L");
}

// Tanks are counted by array length, whatever the elements hold: [1,2] is two tanks and [{}] is
// one. Text that is cut short, or is an object instead of an array, reads as Off.
TEST(DiveInformationTexts, StoredJsonIsReadDefensively)
{
    const struct {
        std::optional<std::string> tanks;
        const char* expected;
    } tanks[] = {
        {std::nullopt, "Off"},
        {"", "Off"},
        {"[]", "Off"},
        {"[{}]", "Standard (1 tank)"},
        {"[1,2]", "Standard (2 tanks)"},
        {"[1,2,3]", "HP-CCR (3 tanks)"},
        {"[1,2", "Off"},
        {"{\"a\":1}", "Off"},
    };
    for (const auto& c : tanks)
        EXPECT_EQ(airIntegrationText(c.tanks), c.expected) << c.tanks.value_or("<none>");

    // The fallback replaces the whole set. In [1, "2", 3] one string is enough to discard the two
    // good numbers, since a mix of read and assumed cells would mislead.
    const std::array<double, 3> fallback{0.021, 0.021, 0.021};
    // Values after the third are ignored, so the 0.5 does no harm.
    EXPECT_EQ(cellCalibration("[0.0195,0.0201,0.0210,0.5]"), (std::array<double, 3>{0.0195, 0.0201, 0.0210}));
    EXPECT_EQ(cellCalibration("[1, 2]"), fallback);
    EXPECT_EQ(cellCalibration("[1, \"2\", 3]"), fallback);
    EXPECT_EQ(cellCalibration("not json"), fallback);
    EXPECT_EQ(cellCalibration(std::nullopt), fallback);
}

TEST(DiveInformationTexts, TemperaturesAsTypedAndShown)
{
    EXPECT_EQ(formatWholeOrOneDecimal(18.0), "18");
    // 18.25 is exact in binary and lies right between two tenths. It must go up to 18.3, where
    // rounding to the even digit would give 18.2.
    EXPECT_EQ(formatWholeOrOneDecimal(18.25), "18.3");
    EXPECT_EQ(formatWholeOrOneDecimal(21.5), "21.5");
    EXPECT_EQ(formatWholeOrOneDecimal(std::nullopt), "");
}

class DiveInformationSectionTest : public test::DiveDetailSectionTest {
protected:
    // The mean is the water temperature offered as a hint in the empty field. Each call overwrites
    // the section pointer, so a test that opens twice deletes the first section before doing so.
    DiveInformationSection& open(const db::Dive& dive, std::optional<double> mean = std::nullopt)
    {
        section = host.hold(new DiveInformationSection(notifier, dive, mean));
        host.showAt(QSize(520, 1300));
        test::DiveDetailSectionTest::settle();
        return *section;
    }

    // A missing row gives a marker text instead of a null pointer, so the comparison fails with a
    // readable message and the test goes on.
    QString value(const QString& rowName)
    {
        auto* row = find<DataRow>(*section, rowName);
        return row ? row->valueView()->text() : QStringLiteral("<missing>");
    }

    DiveInformationSection* section = nullptr;
};

TEST_F(DiveInformationSectionTest, WaitsForTheAnnotationThenShowsTheDiveComputerRecord)
{
    const db::Dive fresh = diveRow(714);
    open(fresh, 21.53);
    EXPECT_TRUE(find(*section, QStringLiteral("section-loading"))->isVisible());
    // The fields must not exist yet: one shown before the annotation arrives could take input that
    // has nowhere to go.
    EXPECT_EQ(find(*section, QStringLiteral("info-water-temp")), nullptr);
    test::saveScreenshot(host, QStringLiteral("dive_information_loading"));

    notifier.load(idOf(714));
    // No events are processed between loading and this check, so the section has to fill itself
    // within the load call.
    EXPECT_FALSE(find(*section, QStringLiteral("section-loading"))->isVisible());
    EXPECT_EQ(value(QStringLiteral("info-water-type")), "Fresh — 1.000 kg/L");
    EXPECT_EQ(value(QStringLiteral("info-serial")), "b89641e4");
    EXPECT_EQ(value(QStringLiteral("info-units")), "Metric");
    EXPECT_EQ(value(QStringLiteral("info-model")), diveComputerModelLabel(fresh.dcModel));
    EXPECT_EQ(value(QStringLiteral("info-dc-dive-number")), "#714") << "the number the import listed";
    EXPECT_EQ(value(QStringLiteral("info-firmware")), "Not in the dive log");
    // The mean of 21.53 is merely a placeholder. The field's own text stays empty, so a measured
    // average isn't mistaken for a temperature the diver entered.
    EXPECT_EQ(find<QLineEdit>(*section, QStringLiteral("info-water-temp"))->placeholderText(), "21.5 (avg)");
    EXPECT_EQ(find<QLineEdit>(*section, QStringLiteral("info-air-temp"))->text(), "");
    test::saveScreenshot(host, QStringLiteral("dive_information_fresh"));
}

TEST_F(DiveInformationSectionTest, SaltWaterAndTheScrubberBlockOnlyWithConfiguredTime)
{
    // The changes are made to a copy of the row and reach the section through its constructor; the
    // database keeps its values.
    db::Dive dive = diveRow(711);
    dive.configuredStackSeconds = 10800;
    dive.stackRemainingAtStartSeconds = 9000;
    dive.stackRemainingAtEndSeconds = 6300;
    // Two values are too few for three cells, so the default of 0.021 shows in each of them as
    // 0.0210.
    dive.sensorCalibrationJson = "[0.0195,0.0201]";
    dive.tanksJson = "[{},{}]";
    notifier.load(idOf(711));
    open(dive);
    EXPECT_EQ(value(QStringLiteral("info-water-type")), "Salt — 1.025 kg/L");
    EXPECT_EQ(value(QStringLiteral("info-scrubber-configured")), "3:00");
    EXPECT_EQ(value(QStringLiteral("info-scrubber-start")), "2:30");
    EXPECT_EQ(value(QStringLiteral("info-scrubber-end")), "1:45");
    // Used time is the start minus the end: 9000 - 6300 = 2700 s, or 0:45. The configured time
    // plays no part in it.
    EXPECT_EQ(value(QStringLiteral("info-scrubber-used")), "0:45");
    EXPECT_EQ(value(QStringLiteral("info-air-integration")), "Standard (2 tanks)");
    for (int cell = 1; cell <= 3; ++cell)
        EXPECT_EQ(find<PaintedLabel>(*section, QStringLiteral("info-cell-%1").arg(cell))->text(), "0.0210");
    test::saveScreenshot(host, QStringLiteral("dive_information_scrubber"));

    // Remaining times without a configured time show no scrubber at all.
    dive.configuredStackSeconds.reset();
    // The old section has to go before open() replaces the pointer, otherwise two sections would
    // listen to the same notifier.
    delete section;
    open(dive);
    EXPECT_EQ(find(*section, QStringLiteral("info-scrubber-start")), nullptr);
    EXPECT_EQ(find(*section, QStringLiteral("info-scrubber-configured")), nullptr);
}

TEST_F(DiveInformationSectionTest, TypedTemperaturesAndStarsReachTheHolderOnly)
{
    model::DiveAnnotation stored(idOf(712), model::EpochMillis{}, model::EpochMillis{});
    stored.airTempC = 18.0;
    stored.waterTempC = 18.25;
    stored.visibility = 3;
    annotations.upsert(stored);
    notifier.load(idOf(712));
    open(diveRow(712));
    auto* air = find<QLineEdit>(*section, QStringLiteral("info-air-temp"));
    auto* water = find<QLineEdit>(*section, QStringLiteral("info-water-temp"));
    EXPECT_EQ(air->text(), "18");
    EXPECT_EQ(water->text(), "18.3");
    // Filling the fields from the annotation is no edit. The water field shows 18.3 while the
    // holder keeps 18.25, so a dive that was just looked at doesn't get a rounded value.
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_EQ(find<StarRating>(*section, QStringLiteral("info-stars-visibility"))->value(), 3);

    // Letters are dropped as they are typed; the comma is a decimal point.
    test::DiveDetailSectionTest::type(water, QStringLiteral("2x1,5"));
    // The field keeps the comma as typed; the conversion to 21.5 takes place on the way to the
    // holder.
    EXPECT_EQ(water->text(), "21,5");
    EXPECT_EQ(notifier.annotation()->waterTempC, 21.5);
    // A text that is not a temperature, or one no diver meets, says why and
    // leaves the holder the stored temperature, held back from saving.
    test::DiveDetailSectionTest::type(air, QStringLiteral("-"));
    // Clearing the field first removed the temperature from the holder. The lone minus sign is
    // then refused, which brings the stored 18 back.
    EXPECT_EQ(notifier.annotation()->airTempC, 18.0);
    EXPECT_EQ(find<PaintedLabel>(*section, QStringLiteral("info-air-temp-message"))->text(), "Not a number");
    EXPECT_TRUE(notifier.holdsInputBack());
    test::DiveDetailSectionTest::type(water, QStringLiteral("45"));
    // The 4 of 45 was accepted for a moment and 21.5 before that. A refusal goes back to the
    // stored 18.25, not to the last accepted input.
    EXPECT_EQ(notifier.annotation()->waterTempC, 18.25);
    auto* waterMessage = find<PaintedLabel>(*section, QStringLiteral("info-water-temp-message"));
    ASSERT_NE(waterMessage, nullptr);
    EXPECT_EQ(waterMessage->text(), "Must be from -3 to 40 °C");
    EXPECT_TRUE(waterMessage->isVisibleTo(section));
    test::saveScreenshot(host, QStringLiteral("dive_information_water_temp_refused"));
    test::DiveDetailSectionTest::type(water, QStringLiteral("21,5"));
    EXPECT_EQ(notifier.annotation()->waterTempC, 21.5);
    EXPECT_FALSE(waterMessage->isVisibleTo(section));
    // The hold is kept per field: correcting the water temperature must not release the one that
    // the air field still needs.
    EXPECT_TRUE(notifier.holdsInputBack()) << "the air field is still refused";
    // An emptied field is no temperature at all.
    test::DiveDetailSectionTest::type(air, QString());
    EXPECT_FALSE(notifier.annotation()->airTempC);
    EXPECT_FALSE(notifier.holdsInputBack());
    EXPECT_TRUE(notifier.isDirty());

    // Star 3 on 3 clears; star 2 then sets 2.
    auto* visibility = find<StarRating>(*section, QStringLiteral("info-stars-visibility"));
    QTest::mouseClick(find(*visibility, QStringLiteral("star-3")), Qt::LeftButton);
    // Clicking the star that is already set removes the rating, which leaves an absent value and
    // not 0.
    EXPECT_FALSE(notifier.annotation()->visibility);
    QTest::mouseClick(find(*visibility, QStringLiteral("star-2")), Qt::LeftButton);
    EXPECT_EQ(notifier.annotation()->visibility, 2);
    EXPECT_EQ(visibility->value(), 2);
    test::saveScreenshot(host, QStringLiteral("dive_information_edited"));

    // Nothing is stored before the holder saves.
    EXPECT_EQ(annotations.get(idOf(712))->waterTempC, 18.25);

    // Filled once: loading again does not overwrite what was typed.
    notifier.load(idOf(712));
    EXPECT_EQ(water->text(), "21,5");
    // The second load of the same dive must not rebuild the content, as new fields would lose the
    // text typed so far.
    EXPECT_EQ(section->contentBuilds(), 1);
}

TEST_F(DiveInformationSectionTest, ARefusedTemperatureGoesWithTheSectionAndLeavesTheStoredOne)
{
    model::DiveAnnotation stored(idOf(712), model::EpochMillis{}, model::EpochMillis{});
    stored.waterTempC = 14.0;
    annotations.upsert(stored);
    notifier.load(idOf(712));
    open(diveRow(712));
    auto* water = find<QLineEdit>(*section, QStringLiteral("info-water-temp"));
    // Key by key: the "9" of "95" is a temperature the field takes first.
    water->selectAll();
    QTest::keyClicks(water, QStringLiteral("95"));
    // The 9 was within -3 to 40 and replaced the 14 for one key press. The refused 95 has to undo
    // that too, or a later save would store 9.
    EXPECT_EQ(notifier.annotation()->waterTempC, 14.0);
    EXPECT_EQ(notifier.trySaveMessage(), QStringLiteral("Not saved: correct the marked fields"));
    EXPECT_EQ(annotations.get(idOf(712))->waterTempC, 14.0);

    // The tab goes (the pager drops a page two dives away): the holder may
    // save the dive's other edits and writes the stored temperature back.
    delete section;
    // Cleared so that nothing reaches the deleted section through the fixture.
    section = nullptr;
    // The hold belongs to the field, so it has to end with it. Otherwise the dive could no longer
    // be saved, with no marked field left to correct.
    EXPECT_FALSE(notifier.holdsInputBack());
    notifier.setRating(3);
    // An empty result means the save went through. The rating is written, and the temperature
    // stays at 14 since neither 9 nor 95 remained in the holder.
    EXPECT_EQ(notifier.trySaveMessage(), std::nullopt);
    EXPECT_EQ(annotations.get(idOf(712))->waterTempC, 14.0);
    EXPECT_EQ(annotations.get(idOf(712))->rating, 3);
}

TEST_F(DiveInformationSectionTest, ADiveWithoutStoredAnnotationShowsEmptyFields)
{
    notifier.load(idOf(713));
    open(diveRow(713));
    EXPECT_EQ(find<QLineEdit>(*section, QStringLiteral("info-air-temp"))->text(), "");
    EXPECT_EQ(find<StarRating>(*section, QStringLiteral("info-stars-rating"))->value(), std::nullopt);
    // Opening a dive must not count as an edit, or merely viewing it would create an annotation
    // row.
    EXPECT_FALSE(notifier.isDirty());
    EXPECT_FALSE(annotations.get(idOf(713)));
}

} // namespace
} // namespace kb::ui
