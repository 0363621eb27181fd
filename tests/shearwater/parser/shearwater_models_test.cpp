/*
 * Pins down the small lookups the parser's results rest on: hardware id to model, model to record
 * size and family number, stored code to enum, and enum or gas mix to text. The tests pass literal
 * values in and compare what comes back, so they share no state and run in any order. Input that
 * matches no entry is covered too, because these lookups answer with a default value.
 */
#include "shearwater/parser/shearwater_models.h"

#include <gtest/gtest.h>

#include "shearwater/parser/parsed_dive.h"

using namespace kb::shearwater;
using kb::model::DecoModel;
using kb::model::DiveMode;
using kb::model::ShearwaterModel;
using kb::model::TankUsage;

TEST(ShearwaterModelsTest, IdentifiesModelFromHardware)
{
    struct Case {
        std::uint16_t id;
        ShearwaterModel model;
    };
    // Ids must match as a whole: 0xB407 and 0xC407 share their low byte but mean petrel3 and
    // perdix2. The last three rows match no model.
    const Case cases[] = {
        {0x0101, ShearwaterModel::predator},    {0x0202, ShearwaterModel::predator},
        {0x0404, ShearwaterModel::petrel},      {0x0909, ShearwaterModel::petrel},
        {0x0505, ShearwaterModel::petrel2},     {0x0808, ShearwaterModel::petrel2},
        {0x0838, ShearwaterModel::petrel2},     {0x08A5, ShearwaterModel::petrel2},
        {0x0B0B, ShearwaterModel::petrel2},     {0x7828, ShearwaterModel::petrel2},
        {0x7B2C, ShearwaterModel::petrel2},     {0x8838, ShearwaterModel::petrel2},
        {0xB407, ShearwaterModel::petrel3},     {0xB429, ShearwaterModel::petrel3},
        {0x0606, ShearwaterModel::nerd},        {0x0A0A, ShearwaterModel::nerd},
        {0x0E0D, ShearwaterModel::nerd2},       {0x7E2D, ShearwaterModel::nerd2},
        {0x0707, ShearwaterModel::perdix},      {0x0C0D, ShearwaterModel::perdixAi},
        {0x425B, ShearwaterModel::perdixAi},    {0x7C2D, ShearwaterModel::perdixAi},
        {0x8D6C, ShearwaterModel::perdixAi},    {0x704C, ShearwaterModel::perdix2},
        {0x924C, ShearwaterModel::perdix2},     {0x9C64, ShearwaterModel::perdix2},
        {0xC407, ShearwaterModel::perdix2},     {0xC429, ShearwaterModel::perdix2},
        {0xC964, ShearwaterModel::perdix2},     {0x0F0F, ShearwaterModel::teric},
        {0x0F10, ShearwaterModel::teric},       {0x1F0A, ShearwaterModel::teric},
        {0x1F0F, ShearwaterModel::teric},       {0x1F10, ShearwaterModel::teric},
        {0x1F1A, ShearwaterModel::teric},       {0x1512, ShearwaterModel::peregrine},
        {0x1613, ShearwaterModel::peregrine},   {0x2623, ShearwaterModel::peregrine},
        {0x63A5, ShearwaterModel::peregrine},   {0x1712, ShearwaterModel::peregrineTx},
        {0x813A, ShearwaterModel::peregrineTx}, {0xC0E0, ShearwaterModel::tern},
        {0x1234, ShearwaterModel::unknown},     {0x0000, ShearwaterModel::unknown},
        {0xFFFF, ShearwaterModel::unknown},
    };
    for (const Case& c : cases) {
        // The trace prints the id in decimal, so a failure for 0x0101 shows 257. The assertion
        // alone would not tell which row failed.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(modelFromHardware(c.id), c.model);
    }
}

TEST(ShearwaterModelsTest, FamilyDecidesRecordSize)
{
    EXPECT_EQ(sampleSize(ShearwaterModel::predator), 16);
    EXPECT_FALSE(isPetrel(ShearwaterModel::predator));
    // An unrecognised model is handled as a Petrel with 32-byte records; of the models checked
    // here, the 16-byte size belongs to the Predator.
    EXPECT_EQ(sampleSize(ShearwaterModel::unknown), 32);
    EXPECT_TRUE(isPetrel(ShearwaterModel::unknown));
    EXPECT_TRUE(isPetrel(ShearwaterModel::teric));
    // Teric passes isPetrel above although its family number is 8, so the two answers need
    // separate checks.
    EXPECT_EQ(modelFamily(ShearwaterModel::teric), 8);
    EXPECT_EQ(modelFamily(ShearwaterModel::tern), 3);
}

TEST(ShearwaterModelsTest, TextForms)
{
    EXPECT_EQ(toText(DiveMode::avelo), "DiveMode.avelo");
    EXPECT_EQ(toText(DecoModel::vpmbGfs), "DecoModel.vpmbGfs");
    EXPECT_EQ(toText(ShearwaterModel::peregrineTx), "ShearwaterModel.peregrineTx");
    EXPECT_EQ(toText(TankUsage::sidemount), "TankUsage.sidemount");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((GasMix{21, 35, true}.toString()), "GasMix(O2=21 He=35 dil)");
    EXPECT_EQ((GasMix{18, 45, false}.toString()), "GasMix(O2=18 He=45)");
}

TEST(ShearwaterModelsTest, StoredCodesFallBack)
{
    EXPECT_EQ(kb::model::diveModeFromValue(12), DiveMode::avelo);
    // 8 lies below the accepted 12 and still gives ocTec, just as the negative code does.
    EXPECT_EQ(kb::model::diveModeFromValue(8), DiveMode::ocTec);
    EXPECT_EQ(kb::model::diveModeFromValue(-1), DiveMode::ocTec);
    EXPECT_EQ(kb::model::decoModelFromValue(3), DecoModel::dciem);
    EXPECT_EQ(kb::model::decoModelFromValue(4), DecoModel::gf);
}
