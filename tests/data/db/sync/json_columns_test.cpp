/*
 * Checks that the JSON columns of a dive_annotations row turn from text into JSON values, while
 * other columns, other tables and text that does not parse come back as they were.
 */
#include "data/db/sync/json_columns.h"

#include <gtest/gtest.h>

using kb::db::decodeJsonColumns;
using kb::util::parseJson;

TEST(JsonColumnsTest, AnnotationJsonTextBecomesJsonValues)
{
    // The text of notes would parse as an array but must stay text, so the column decides and not
    // the content.
    const auto values = parseJson(R"({"tags_json":"[\"wreck\"]","buddies_json":"{\"a\":1}","weights_json":"oops",)"
                                  R"("notes":"[2]","id":"x"})");
    const auto decoded = decodeJsonColumns("dive_annotations", values);
    EXPECT_EQ(decoded["tags_json"], parseJson(R"(["wreck"])"));
    EXPECT_EQ(decoded["buddies_json"], parseJson(R"({"a":1})"));
    EXPECT_EQ(decoded["weights_json"], "oops") << "text that is not JSON is sent as the text";
    EXPECT_EQ(decoded["notes"], "[2]") << "other columns stay text";
    EXPECT_EQ(decoded["id"], "x");
}

TEST(JsonColumnsTest, OtherTablesNonTextAndAbsentValues)
{
    const auto values = parseJson(R"({"tags_json":"[1]"})");
    EXPECT_EQ(decodeJsonColumns("dives", values), values) << "only dive_annotations has JSON columns";
    const auto already = parseJson(R"({"tags_json":[1],"buddies_json":null})");
    EXPECT_EQ(decodeJsonColumns("dive_annotations", already), already);
    // A null value in place of the row gives an empty object, not null.
    EXPECT_EQ(decodeJsonColumns("dive_annotations", kb::util::Json()), kb::util::Json::object());
}
