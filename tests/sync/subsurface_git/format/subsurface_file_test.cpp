/*
 * Tests reading Subsurface text files into typed lines and writing them back. A parsed line keeps
 * its source text, and the serializer writes that source, so a file comes back byte for byte
 * except that a missing final line feed is added. A line built in code has no source and is
 * rendered from its fields instead. A line feed inside an open quote does not end a line, unless
 * it is the last byte of the text, so quotes decide where lines begin and which line an error
 * names. Fixture files cover whole documents, while parseOne covers single lines.
 */
#include "sync/subsurface_git/format/subsurface_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/temp_dir.h"
#include "sync/subsurface_git/format/subsurface_format_exception.h"

using namespace kb::subsurface;
using testing::ElementsAre;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

std::string readBytes(const std::filesystem::path& path)
{
    // Binary mode keeps carriage returns and line feeds as stored on every platform, which the
    // byte comparisons depend on. A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Derives the kind from the prefix of a fixture's name, since the parser has to be told it. A name
// without a known prefix gives nullopt, and the round trip test passes over that file.
std::optional<SubsurfaceFileKind> kindFromName(const std::string& name)
{
    // Longest first: "divecomputer_" also starts with "dive".
    if (name.starts_with("divecomputer_"))
        return SubsurfaceFileKind::divecomputer;
    if (name.starts_with("dive_"))
        return SubsurfaceFileKind::dive;
    if (name.starts_with("site_"))
        return SubsurfaceFileKind::site;
    if (name.starts_with("top_"))
        return SubsurfaceFileKind::top;
    return std::nullopt;
}

// Parses text that should hold exactly one line. A different count is reported without stopping
// the test, and an empty result is replaced by a RawLine so that front() is never called on an
// empty vector. A caller that then asks std::get for another type gets an exception.
SsLine parseOne(std::string_view text, SubsurfaceFileKind kind = SubsurfaceFileKind::dive)
{
    auto file = parseSubsurfaceFile(text, kind);
    EXPECT_EQ(file.lines.size(), 1U) << text;
    return file.lines.empty() ? SsLine(RawLine{}) : file.lines.front();
}

// Builds the expected fields in file order. The vectors are compared element by element, so the
// order counts, and values have to be given as written, including their quotes.
std::vector<SsField> fields(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    std::vector<SsField> out;
    for (const auto& [k, v] : pairs)
        out.push_back({k, v});
    return out;
}

} // namespace

TEST(SubsurfaceFileTest, FixturesRoundTrip)
{
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kb::test::fixturePath("subsurface"))) {
        const auto name = entry.path().filename().string();
        const auto kind = kindFromName(name);
        if (!kind)
            continue;
        SCOPED_TRACE(name);
        const auto text = readBytes(entry.path());
        ASSERT_FALSE(text.empty());
        // The serializer ends the last line with a line feed even where the file has none, so the
        // expected text gets one too.
        const auto expected = text.back() == '\n' ? text : text + "\n";
        const auto file = parseSubsurfaceFile(text, *kind);
        EXPECT_EQ(serializeSubsurfaceFile(file), expected);
        // Reading the written text again gives the same lines and bytes.
        EXPECT_EQ(serializeSubsurfaceFile(parseSubsurfaceFile(expected, *kind)), expected);
        ++checked;
    }
    // Guards against a loop that passes because it matched no files. Adding or removing a fixture
    // with a known prefix means changing this number.
    EXPECT_EQ(checked, 8);
}

TEST(SubsurfaceFileTest, FixtureLinesAreTypedAsWritten)
{
    const auto dc = parseSubsurfaceFile(readBytes(kb::test::fixturePath("subsurface/divecomputer_no_final_line_feed")),
                                        SubsurfaceFileKind::divecomputer);
    // The size is asserted, not just expected, because the indexing below would run past the end
    // of a shorter vector.
    ASSERT_EQ(dc.lines.size(), 6U);
    EXPECT_EQ(std::get<QuotedLine>(dc.lines[0]).value, "Petrel 3");
    EXPECT_EQ(std::get<KeyvaluePairLine>(dc.lines[1]).value, "1234abcd");
    const auto& event = std::get<EventLine>(dc.lines[2]);
    EXPECT_EQ(event.time, "0:05");
    // A field keeps its value as written, so the name still has its quotes, whereas the QuotedLine
    // value above is already without them.
    EXPECT_EQ(event.fields, fields({{"type", "25"}, {"name", "\"gaschange\""}, {"cylinder", "0"}}));
    // The last line counts as a full line although no line feed follows it.
    EXPECT_EQ(std::get<SampleLine>(dc.lines[5]).values, std::vector<std::string>{"8.0m"});

    // The stray quote in "sui"t" keeps quoting on until the one in "cav"e".
    const auto stray = parseSubsurfaceFile(readBytes(kb::test::fixturePath("subsurface/dive_stray_quote_joins_lines")),
                                           SubsurfaceFileKind::dive);
    ASSERT_EQ(stray.lines.size(), 3U);
    const auto& joined = std::get<ScalarLine>(stray.lines[1]);
    EXPECT_EQ(joined.keyword, "sui\"t");
    // Each quote flips the state: it opens in sui"t, closes before joined, opens after it, closes
    // before Kim, opens after it and closes in cav"e. All three line feeds fall where a quote is
    // open, so four lines of text become one.
    EXPECT_EQ(*joined.source, "sui\"t 7mm\nnotes \"joined\"\nbuddy \"Kim\"\ncav\"e yes");

    const auto notes =
        parseSubsurfaceFile(readBytes(kb::test::fixturePath("subsurface/dive_multiline_notes_with_escaped_quotes")),
                            SubsurfaceFileKind::dive);
    ASSERT_EQ(notes.lines.size(), 2U);
    // Line feeds inside the quotes belong to the value. A backslash before a line feed escapes
    // nothing, so both bytes stay.
    EXPECT_EQ(std::get<QuotedLine>(notes.lines[0]).value,
              "Entered at the \"north\" buoy.\nViz dropped below 20m,\nthen a line \\ with a backslash and an "
              "escaped\\\nline feed.");

    const auto crlf = parseSubsurfaceFile(readBytes(kb::test::fixturePath("subsurface/dive_crlf_and_blank_lines")),
                                          SubsurfaceFileKind::dive);
    ASSERT_EQ(crlf.lines.size(), 8U);
    // Only the line feed ends a line, so in a file with CRLF line ends the carriage return stays
    // at the end of the value.
    EXPECT_EQ(std::get<ScalarLine>(crlf.lines[1]).value, "3\r");
    // A carriage return is an ordinary byte: alone on its line it is a keyword.
    EXPECT_EQ(std::get<FlagLine>(crlf.lines[2]).keyword, "\r");
    EXPECT_EQ(std::get<RawLine>(crlf.lines[4]).source, std::string());
}

TEST(SubsurfaceFileTest, EveryRawFormStaysRaw)
{
    const auto file = parseSubsurfaceFile(readBytes(kb::test::fixturePath("subsurface/dive_every_raw_line_form")),
                                          SubsurfaceFileKind::dive);
    ASSERT_EQ(file.lines.size(), 10U);
    for (const auto& line : file.lines) {
        // A parsed line has a source, so it can be dereferenced here to name the line in a
        // failure.
        SCOPED_TRACE(*lineSource(line));
        EXPECT_TRUE(std::holds_alternative<RawLine>(line));
    }
}

TEST(SubsurfaceFileTest, EmptyTextHasNoLines)
{
    // Empty text must not turn into one blank line, or writing it back would produce a line feed
    // that was not there.
    const auto file = parseSubsurfaceFile("", SubsurfaceFileKind::top);
    EXPECT_TRUE(file.lines.empty());
    EXPECT_EQ(serializeSubsurfaceFile(file), "");
}

TEST(SubsurfaceFileTest, BlankLineIsRawWithEmptySource)
{
    const auto file = parseSubsurfaceFile("a\n\nb\n", SubsurfaceFileKind::dive);
    ASSERT_EQ(file.lines.size(), 3U);
    const auto& blank = std::get<RawLine>(file.lines[1]);
    // An empty source is not the same as none: this line is written as a bare line feed, while a
    // RawLine without a source throws when it is rendered.
    EXPECT_EQ(blank.source, std::string());
    EXPECT_EQ(serializeSubsurfaceFile(file), "a\n\nb\n");
}

TEST(SubsurfaceFileTest, SampleLinesOnlyInDivecomputerFiles)
{
    // The leading spaces pad the time and are not part of it. In a dive file the same text is not
    // a sample.
    const auto sample = std::get<SampleLine>(parseOne("  0:10 3.5m", SubsurfaceFileKind::divecomputer));
    EXPECT_EQ(sample.time, "0:10");
    EXPECT_THAT(sample.values, ElementsAre("3.5m"));
    EXPECT_TRUE(sample.fields.empty());

    const auto scalar = std::get<ScalarLine>(parseOne("  0:10 3.5m", SubsurfaceFileKind::dive));
    // The keyword ends at the first space, which is the first byte here, so it is empty and the
    // value starts with the second space.
    EXPECT_EQ(scalar.keyword, "");
    EXPECT_EQ(scalar.value, " 0:10 3.5m");

    const auto mixed = std::get<SampleLine>(parseOne("  0:10 3.5m ndl=0:00 foo", SubsurfaceFileKind::divecomputer));
    EXPECT_THAT(mixed.values, ElementsAre("3.5m"));
    // A word without '=' after a field becomes a field with an empty value, not a further sample
    // value.
    EXPECT_EQ(mixed.fields, fields({{"ndl", "0:00"}, {"foo", ""}}));

    // A first word without a colon, or not starting with a digit, is no sample.
    EXPECT_TRUE(std::holds_alternative<ScalarLine>(parseOne("10 3.5m", SubsurfaceFileKind::divecomputer)));
    EXPECT_TRUE(std::holds_alternative<ScalarLine>(parseOne("x0:10 3.5m", SubsurfaceFileKind::divecomputer)));
    EXPECT_TRUE(std::holds_alternative<RawLine>(parseOne("\n", SubsurfaceFileKind::divecomputer)));
}

TEST(SubsurfaceFileTest, KeywordForms)
{
    // A known keyword in the wrong form falls back to a RawLine instead of failing. Here the event
    // has nothing after its time; further down the model and the place name lack quotes and
    // keyvalue lacks its second text. The gps line is looser: a missing longitude is left empty
    // and extra words are not stored.
    EXPECT_TRUE(std::holds_alternative<RawLine>(parseOne("event 0:10")));
    const auto gps = std::get<GpsLine>(parseOne("gps 28.5"));
    EXPECT_EQ(gps.latitude, "28.5");
    EXPECT_EQ(gps.longitude, "");
    const auto gps2 = std::get<GpsLine>(parseOne("gps 28.5 34.5 extra"));
    EXPECT_EQ(gps2.longitude, "34.5");
    EXPECT_TRUE(std::holds_alternative<RawLine>(parseOne("divecomputerid Petrel")));
    EXPECT_TRUE(std::holds_alternative<RawLine>(parseOne("keyvalue \"Serial\"")));
    EXPECT_TRUE(std::holds_alternative<RawLine>(parseOne("geo cat 2 origin 0 Bay")));

    // A ScalarLine value is the rest of the line exactly as written, quotes included. A QuotedLine
    // value, as for notes below, has lost its quotes and escapes.
    const auto scalar = std::get<ScalarLine>(parseOne("buddy \"Kim\" \"Lee\""));
    EXPECT_EQ(scalar.keyword, "buddy");
    EXPECT_EQ(scalar.value, "\"Kim\" \"Lee\"");
    const auto invalid = std::get<ScalarLine>(parseOne("invalid \"x\""));
    EXPECT_EQ(invalid.value, "\"x\"");
    // Without a value the same keyword gives a FlagLine, so the type depends on what follows the
    // keyword as well.
    EXPECT_EQ(std::get<FlagLine>(parseOne("invalid")).keyword, "invalid");

    const auto quoted = std::get<QuotedLine>(parseOne(R"(notes "a\"b")"));
    EXPECT_EQ(quoted.keyword, "notes");
    EXPECT_EQ(quoted.value, "a\"b");

    // Several spaces may separate the two texts. The word after them reaches neither key nor value
    // and survives only in the line's source.
    const auto keyvalue = std::get<KeyvaluePairLine>(parseOne(R"(keyvalue "Serial"   "1234abcd" ignored)"));
    EXPECT_EQ(keyvalue.key, "Serial");
    EXPECT_EQ(keyvalue.value, "1234abcd");
    const auto mapping = std::get<TankSensorMappingLine>(parseOne(R"(tanksensormapping "0" "1")"));
    EXPECT_EQ(mapping.secondValue, "1");

    // The name ends at its closing quote, so the escaped quotes belong to it and the x right
    // behind it does not.
    const auto geo = std::get<GeoLine>(parseOne(R"(geo cat 2 origin 0 "Red \"Sea\""x more)"));
    EXPECT_EQ(geo.cat, "2");
    EXPECT_EQ(geo.origin, "0");
    EXPECT_EQ(geo.name, "Red \"Sea\"");

    // Spaces may stand on either side of a comma. The list ends at the first tag that no comma
    // follows, so "x" after the word stop is not a tag.
    const auto tags = std::get<TagsLine>(parseOne(R"(tags "wreck",  "deep" ,"night" stop "x")"));
    EXPECT_THAT(tags.tags, ElementsAre("wreck", "deep", "night"));

    const auto id =
        std::get<DivecomputerIdLine>(parseOne(R"(divecomputerid "Petrel 3" deviceid=7c5e0a12 firmware="9 1")"));
    EXPECT_EQ(id.model, "Petrel 3");
    // The space inside the quoted firmware value does not split the field, and its quotes stay,
    // while the model has lost its own.
    EXPECT_EQ(id.fields, fields({{"deviceid", "7c5e0a12"}, {"firmware", "\"9 1\""}}));

    const auto cylinder =
        std::get<CylinderLine>(parseOne(R"(cylinder vol=11.1l description="AL80 \"x\"" bare o2= =5)"));
    EXPECT_EQ(cylinder.get("description"), std::optional<std::string>(R"("AL80 \"x\"")"));
    // A bare word and a key with nothing after '=' both give an empty value, and "=5" is stored
    // under an empty key. Only a key that is absent gives nullopt, so callers can tell empty from
    // missing.
    EXPECT_EQ(cylinder.get("bare"), std::optional<std::string>(""));
    EXPECT_EQ(cylinder.get("o2"), std::optional<std::string>(""));
    EXPECT_EQ(cylinder.get(""), std::optional<std::string>("5"));
    EXPECT_EQ(cylinder.get("he"), std::nullopt);

    // The text is split at each single space, so two spaces in a row leave an empty part between
    // them. Joining the parts with one space gives back the same text.
    EXPECT_THAT(std::get<UnitsLine>(parseOne("units METERS  BAR")).parts, ElementsAre("METERS", "", "BAR"));
    EXPECT_THAT(std::get<PrefsLine>(parseOne("prefs PO2")).parts, ElementsAre("PO2"));
    EXPECT_EQ(std::get<FlagLine>(parseOne("autogroup")).keyword, "autogroup");
    EXPECT_EQ(std::get<ScalarLine>(parseOne("Notes \"x\"y")).keyword, "Notes");
}

TEST(SubsurfaceFileTest, BuiltLinesRender)
{
    // This line has no source, so the value is quoted and escaped on writing, and parsing the
    // result has to give the value back.
    const auto notes = serializeSubsurfaceFile({{QuotedLine{.keyword = "notes", .value = "a\"b"}}});
    EXPECT_EQ(notes, "notes \"a\\\"b\"\n");
    EXPECT_EQ(std::get<QuotedLine>(parseOne(notes)).value, "a\"b");

    // The time is right-aligned to six characters: "0:10" gets two spaces in front, and "100:00"
    // below already fills the width.
    EXPECT_EQ(SampleLine{.time = "0:10"}.renderFromFields(), "  0:10");
    EXPECT_EQ(
        (SampleLine{.time = "100:00", .values = {"3.5m"}, .fields = fields({{"ndl", "0:00"}})}.renderFromFields()),
        "100:00 3.5m ndl=0:00");
    EXPECT_EQ((TagsLine{.tags = {"wreck", "deep"}}.renderFromFields()), "tags \"wreck\", \"deep\"");
    EXPECT_EQ((KeyvaluePairLine{.key = "Serial", .value = "1234abcd"}.renderFromFields()),
              "keyvalue \"Serial\" \"1234abcd\"");
    EXPECT_EQ(CylinderLine{.fields = fields({{"key", "value"}})}.renderFromFields(), "cylinder key=value");
    EXPECT_EQ(WeightsystemLine{.fields = fields({{"weight", "4.0kg"}})}.renderFromFields(),
              "weightsystem weight=4.0kg");
    EXPECT_EQ(FingerprintLine{.fields = fields({{"model", "1"}, {"data", "ab"}})}.renderFromFields(),
              "fingerprint model=1 data=ab");
    EXPECT_EQ((EventLine{.time = "0:05", .fields = fields({{"type", "25"}})}.renderFromFields()), "event 0:05 type=25");
    // The model is quoted and escaped here, but the field is written as it stands, without added
    // quotes.
    EXPECT_EQ((DivecomputerIdLine{.model = "Petrel \"3\"", .fields = fields({{"deviceid", "1"}})}.renderFromFields()),
              "divecomputerid \"Petrel \\\"3\\\"\" deviceid=1");
    EXPECT_EQ((GpsLine{.latitude = "28.5", .longitude = "34.5"}.renderFromFields()), "gps 28.5 34.5");
    EXPECT_EQ((ScalarLine{.keyword = "duration", .value = "45:00 min"}.renderFromFields()), "duration 45:00 min");
    EXPECT_EQ((GeoLine{.cat = "2", .origin = "0", .name = "Bay"}.renderFromFields()), "geo cat 2 origin 0 \"Bay\"");
    EXPECT_EQ((TankSensorMappingLine{.firstValue = "0", .secondValue = "1"}.renderFromFields()),
              "tanksensormapping \"0\" \"1\"");
    EXPECT_EQ((UnitsLine{.parts = {"METERS", "BAR"}}.renderFromFields()), "units METERS BAR");

    // A parsed line is written as its source whatever its fields say.
    // (Built from its fields, this one would escape its backslash.)
    auto parsed = std::get<QuotedLine>(parseOne(R"(notes "a\nb")"));
    EXPECT_EQ(parsed.value, "a\\nb");
    EXPECT_EQ(parsed.renderFromFields(), R"(notes "a\\nb")");
    parsed.value = "changed";
    EXPECT_EQ(serializeSubsurfaceFile({{parsed}}), "notes \"a\\nb\"\n");

    // A RawLine has no fields to fall back on, so without a source it cannot be written, neither
    // directly nor through the serializer.
    EXPECT_THAT([] { (void)RawLine{}.renderFromFields(); },
                ThrowsMessage<std::logic_error>(StrEq("RawLine has no source")));
    EXPECT_THAT([] { (void)serializeSubsurfaceFile({{RawLine{}}}); },
                ThrowsMessage<std::logic_error>(StrEq("RawLine has no source")));
}

TEST(SubsurfaceFileTest, UnterminatedQuoteFailsWithLineOfItsStart)
{
    struct Case {
        const char* name;
        std::string text;
        const char* message;
        std::int64_t line;
    };
    const Case cases[] = {
        {"end_of_file_inside_notes", "rating 2\nduration 3:00 min\nnotes \"no end\nstill notes\n",
         "Unterminated quoted string starting at offset 0", 3},
        // The stray quote in the keyword closes at the value's opening quote,
        // which leaves the last quote of the line opening a value.
        {"stray_quote_in_keyword", "rating 2\nsu\"it \"x\nrating 3\n",
         "Unterminated quoted string starting at offset 0", 2},
        {"second_keyvalue_text", "keyvalue \"a\" \"b", "Unterminated quoted string starting at offset 4", 1},
        {"tag", "x\r\ntags \"a\", \"b", "Unterminated quoted string starting at offset 5", 2},
        {"field_value", "cylinder description=\"AL80", "Unterminated quoted string starting at offset 12", 1},
        // Offsets count bytes: the two-byte letter moves the quote to byte 6.
        {"offsets_count_bytes", "tags \"\xC3\xA9\", \"x", "Unterminated quoted string starting at offset 6", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Caught by hand because the line number is checked along with the message, and a row that
        // fails does not keep the later rows from running.
        try {
            (void)parseSubsurfaceFile(c.text, SubsurfaceFileKind::dive);
            ADD_FAILURE() << "parsed";
        } catch (const SubsurfaceFormatException& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_EQ(error.line(), c.line);
        }
    }
}

TEST(SubsurfaceFileTest, OpenQuoteAtEndKeepsOneFinalLineFeed)
{
    // Before the fix the final line feed stayed inside the open quote and the
    // serializer added another at every read and write.
    const std::string text = "duration 40:00 min\nweather calm\"ish\n";
    auto file = parseSubsurfaceFile(text, SubsurfaceFileKind::dive);
    // The quote in calm"ish is still open at the final line feed, yet that line feed ends the line
    // and stays out of its source. The value does not begin with a quote, so nothing demands a
    // closing one.
    ASSERT_EQ(file.lines.size(), 2U);
    EXPECT_EQ(*lineSource(file.lines[1]), "weather calm\"ish");
    std::string written = text;
    // Feeding the output back in several times would reveal a text that grows or shrinks by a byte
    // on each pass.
    for (int i = 0; i < 3; ++i) {
        written = serializeSubsurfaceFile(parseSubsurfaceFile(written, SubsurfaceFileKind::dive));
        EXPECT_EQ(written, text);
    }
    // An escaped final line feed inside the open quote is the line's end too.
    const std::string escaped = "weather \"calm\\\n";
    EXPECT_EQ(serializeSubsurfaceFile(parseSubsurfaceFile("x y\"\\\n", SubsurfaceFileKind::dive)), "x y\"\\\n");
    // Here the value begins with the quote, so it is scanned as quoted text and fails for want of
    // a closing one. In the line above, the quote comes after y and the text is kept as it is.
    EXPECT_THROW((void)parseSubsurfaceFile(escaped, SubsurfaceFileKind::dive), SubsurfaceFormatException);
}
