/*
 * Exercises the replay engine's result cache and the checks a result makes on its parts. The
 * fixture owns an engine, a gas list and a sample set, and the cache tests send requests that
 * differ in one argument at a time. Comparing the returned pointers tells a cache hit from a new
 * computation, while comparing series values shows whether the numbers changed. The last test
 * builds a result directly from raw columns, without an engine.
 */
#include "analysis/deco/deco_replay_engine.h"

#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/deco/replay_test_support.h"

using namespace kb::analysis;
using kb::model::DiveGasMixPtr;
using kb::model::makeGasMix;
using kb::test::squareDive;
using kb::test::values;

class DecoReplayEngineTest : public testing::Test {
protected:
    // GF high stays at 85 here. The fixture's current samples are read at each call, so a test can
    // swap them between two requests.
    std::shared_ptr<const DecoReplayResult> replayDive(const std::string& id, std::optional<int> gfLow = 30,
                                                       DecoAlgorithm algorithm = DecoAlgorithm::zhl16c,
                                                       int conservatism = 2, double surface = 1.013,
                                                       std::optional<std::int64_t> trigger = std::nullopt)
    {
        return engine.replay(algorithm, id, gases, 85, gfLow, surface, samples, conservatism, trigger);
    }

    // GoogleTest builds a new fixture for each test, so every cache count starts from zero.
    DecoReplayEngine engine;
    std::vector<DiveGasMixPtr> gases{makeGasMix(21, 35, true)};
    kb::model::SampleSet samples = squareDive(45, 20, 10000, 0, 1.3F);
};

TEST_F(DecoReplayEngineTest, EqualRequestsShareOneResult)
{
    const auto first = replayDive("a");
    const auto again = replayDive("a");
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(engine.cachedCount(), 1U);

    // The trigger is part of the key, and only a request that has one gets the nitrogen snapshot.
    const auto withTrigger = replayDive("a", 30, DecoAlgorithm::zhl16c, 2, 1.013, 5);
    EXPECT_NE(withTrigger.get(), first.get());
    EXPECT_EQ(withTrigger->n2AtTrigger().size(), 16U);
    EXPECT_TRUE(first->n2AtTrigger().empty());
}

TEST_F(DecoReplayEngineTest, KeyFieldsThatNoAlgorithmUsesStillMakeNewEntries)
{
    const auto base = replayDive("a");
    const auto otherGfLow = replayDive("a", 40);
    const auto noGfLow = replayDive("a", std::nullopt);
    const auto otherConservatism = replayDive("a", 30, DecoAlgorithm::zhl16c, 3);
    // Neither GF low nor conservatism alters these series, yet each variant gets its own entry:
    // the base plus three makes 4.
    for (const auto& r : {otherGfLow, noGfLow, otherConservatism}) {
        EXPECT_NE(r.get(), base.get());
        EXPECT_EQ(values(r->gfSeries()), values(base->gfSeries()));
        EXPECT_EQ(values(r->ceilingSeries()), values(base->ceilingSeries()));
    }
    EXPECT_EQ(engine.cachedCount(), 4U);
}

TEST_F(DecoReplayEngineTest, AlgorithmChoiceAndGfHigh)
{
    const auto zhl = engine.replay(DecoAlgorithm::zhl16c, "a", gases, std::nullopt, std::nullopt, 1.013, samples, 2);
    EXPECT_EQ(zhl->gfHigh(), 85);
    const auto zhl70 = engine.replay(DecoAlgorithm::zhl16c, "a", gases, 70, std::nullopt, 1.013, samples, 2);
    EXPECT_EQ(zhl70->gfHigh(), 70);
    // VPM-B reports no GF high even though 70 is passed in.
    const auto vpmb = engine.replay(DecoAlgorithm::vpmb, "a", gases, 70, std::nullopt, 1.013, samples, 2);
    EXPECT_EQ(vpmb->gfHigh(), std::nullopt);
    EXPECT_GT(vpmb->maxGf(), zhl->maxGf());
}

TEST_F(DecoReplayEngineTest, SeventeenthRequestEvictsTheLeastRecentlyUsed)
{
    // Holding the results keeps evicted ones alive, so a recomputed result cannot reuse an old
    // address and pass for a hit.
    std::vector<std::shared_ptr<const DecoReplayResult>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(replayDive("dive" + std::to_string(i)));
    }
    EXPECT_EQ(engine.cachedCount(), 16U);
    // Touch dive0 so that dive1 becomes the least recently used.
    EXPECT_EQ(replayDive("dive0").get(), held[0].get());
    (void)replayDive("dive16");
    EXPECT_EQ(engine.cachedCount(), 16U);
    EXPECT_EQ(replayDive("dive0").get(), held[0].get());
    EXPECT_EQ(replayDive("dive2").get(), held[2].get());
    // This miss evicts an entry too, so it must follow the dive2 check: asked for earlier, it
    // would have pushed out dive2, then the least recently used.
    const auto recomputed = replayDive("dive1");
    EXPECT_NE(recomputed.get(), held[1].get());
    EXPECT_EQ(values(recomputed->gfSeries()), values(held[1]->gfSeries()));
    EXPECT_EQ(engine.cachedCount(), 16U);
}

TEST_F(DecoReplayEngineTest, NanSurfacePressureNeverHits)
{
    // NaN never equals itself, so a key holding it matches nothing and each request adds an entry.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto a = replayDive("a", 30, DecoAlgorithm::zhl16c, 2, nan);
    const auto b = replayDive("a", 30, DecoAlgorithm::zhl16c, 2, nan);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(engine.cachedCount(), 2U);
}

TEST_F(DecoReplayEngineTest, DiveIdStandsForItsSamples)
{
    const auto first = replayDive("a");
    // The samples are not compared on lookup: changed samples under an old id still return the
    // earlier result.
    samples = squareDive(20, 10, 10000, 0, 1.3F);
    EXPECT_EQ(replayDive("a").get(), first.get());
}

TEST(DecoReplayResultTest, RefusesInconsistentParts)
{
    DecoReplayResult::Data data;
    data.sampleCount = 2;
    data.columns.assign(DecoReplayResult::kColumnCount * 2 - 1, 0.0F);
    EXPECT_THAT(
        [&] { DecoReplayResult r(data); },
        testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("replay columns do not match the sample count")));
    // Completes the columns so that the snapshot size check is reached.
    data.columns.push_back(0.0F);
    data.n2AtTrigger.assign(15, 0.0);
    EXPECT_THAT(
        [&] { DecoReplayResult r(data); },
        testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("a tissue snapshot must hold 16 compartments")));
    data.n2AtTrigger.clear();
    // Columns lie one after another, each sampleCount long: index 2 * 2 + 1 = 5 is the second
    // sample of the third column, which compartmentSaturation(0) reads.
    data.columns[2 * 2 + 1] = 7.0F; // compartment 1, second sample
    const DecoReplayResult r(data);
    EXPECT_EQ(r.compartmentSaturation(0)[1], 7.0F);
    EXPECT_EQ(r.gfSeries().size(), 2U);
    EXPECT_THROW((void)r.compartmentSaturation(16), std::out_of_range);
}
