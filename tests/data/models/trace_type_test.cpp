/*
 * Pins the stored names of the trace types and map layer styles, so a renamed or reordered value
 * fails here. Lookup by name is exact: another case, an empty text or an unknown name gives
 * nullopt.
 */
#include "data/models/map_layer_style.h"
#include "data/models/trace_type.h"

#include <gtest/gtest.h>

using namespace kb::model;

TEST(TraceTypeTest, StoredNamesInOrderAndRoundTrip)
{
    constexpr std::string_view kNames[] = {"ppo2",    "setpoint", "deco", "cells",   "tanks",    "gasChanges",
                                           "density", "end",      "gf99", "ceiling", "waterTemp"};
    // Fatal on a mismatch, because the loop uses one index for both arrays.
    ASSERT_EQ(std::size(kAllTraceTypes), std::size(kNames));
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        SCOPED_TRACE(kNames[i]);
        // The enum value doubles as the index into kAllTraceTypes, so inserting a value in only
        // one of them breaks this.
        EXPECT_EQ(static_cast<std::size_t>(kAllTraceTypes[i]), i);
        EXPECT_EQ(traceTypeName(kAllTraceTypes[i]), kNames[i]);
        EXPECT_EQ(traceTypeFromName(kNames[i]), kAllTraceTypes[i]);
    }
    EXPECT_EQ(traceTypeFromName("PPO2"), std::nullopt);
    EXPECT_EQ(traceTypeFromName(""), std::nullopt);
    EXPECT_EQ(traceTypeFromName("gas_changes"), std::nullopt);
}

TEST(MapLayerStyleTest, StoredNames)
{
    EXPECT_EQ(mapLayerStyleName(MapLayerStyle::normal), "normal");
    EXPECT_EQ(mapLayerStyleName(MapLayerStyle::satellite), "satellite");
    EXPECT_EQ(mapLayerStyleFromName("satellite"), MapLayerStyle::satellite);
    EXPECT_EQ(mapLayerStyleFromName("normal"), MapLayerStyle::normal);
    EXPECT_EQ(mapLayerStyleFromName("Satellite"), std::nullopt);
    EXPECT_EQ(mapLayerStyleFromName("terrain"), std::nullopt);
}
