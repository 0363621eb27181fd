/*
 * Pins exact results of the JSON helpers and the digest helpers with fixed inputs. The JSON tests
 * cover the written text and readers that fetch one key and throw on a wrong type; the digest
 * tests compare hashes, base64 and name-based ids with known values. No state passes between
 * tests.
 */
#include "util/digest.h"
#include "util/json.h"

#include <gtest/gtest.h>

using namespace kb::util;

TEST(JsonTest, CompactOrderedWithDoubleForms)
{
    Json j = Json::object();
    // Keys keep insertion order, so "z" stays ahead of "a", and 200.0 keeps its point while the
    // integer 200 has none.
    j["z"] = 200.0;
    j["a"] = 200;
    j["s"] = "ρ \"q\"";
    j["l"] = Json::array({1e-7, false, nullptr});
    EXPECT_EQ(toCompactJson(j), R"({"z":200.0,"a":200,"s":"ρ \"q\"","l":[1e-7,false,null]})");
}

TEST(JsonTest, StrictReadersDistinguishIntegers)
{
    const Json j = parseJson(R"({"i":20,"f":20.0,"s":"x","b":true})");
    EXPECT_EQ(requireInt(j, "i"), 20);
    EXPECT_THROW((void)requireInt(j, "f"), JsonShapeError);
    // Widening is allowed one way only: integer 20 reads as a double, but 20.0 is refused as an
    // integer.
    EXPECT_EQ(requireDouble(j, "i"), 20.0);
    EXPECT_THROW((void)requireString(j, "missing"), JsonShapeError);
    EXPECT_THROW((void)requireBool(j, "s"), JsonShapeError);
    EXPECT_THROW((void)parseJson("{"), JsonShapeError);
    EXPECT_THROW((void)parseJson("[1e999]"), JsonShapeError);
}

TEST(JsonTest, RequireIntRefusesIntegersBeyondInt64)
{
    const Json j = parseJson(R"({"max":9223372036854775807,"min":-9223372036854775808,)"
                             R"("over":9223372036854775808,"top":18446744073709551615})");
    EXPECT_EQ(requireInt(j, "max"), INT64_MAX);
    EXPECT_EQ(requireInt(j, "min"), INT64_MIN);
    // One past INT64_MAX still fits an unsigned 64-bit integer, so a plain cast could turn it
    // negative.
    EXPECT_THROW((void)requireInt(j, "over"), JsonShapeError);
    EXPECT_THROW((void)requireInt(j, "top"), JsonShapeError);
}

TEST(DigestTest, Sha256AndBase64)
{
    EXPECT_EQ(sha256Hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const Bytes data = {0x01, 0xC0, 0xDB, 0x02};
    EXPECT_EQ(base64Encode(data), "AcDbAg==");
    EXPECT_EQ(base64Decode("AcDbAg=="), data);
    EXPECT_EQ(base64Decode(""), Bytes{});
    // In "AcDbAh==" the padding is right, but "h" is 33 (100001) and its low four bits, which
    // belong to no byte, are not zero; "g" is 32 (100000) and passes.
    for (const char* bad : {"AcDbAg=", "AcDb Ag=", "A===", "AcDbAh==", "Ac=bAg==", "AcDb*g=="}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(base64Decode(bad), std::nullopt);
    }
}

TEST(DigestTest, NameBasedUuid)
{
    constexpr std::uint8_t dns[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                      0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    EXPECT_EQ(uuidV5(dns, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
    EXPECT_EQ(uuidV5(kUuidUrlNamespace, ""), uuidV5(kUuidUrlNamespace, ""));
}
