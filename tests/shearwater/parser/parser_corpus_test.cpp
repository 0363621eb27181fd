// Replays the kept fuzzing corpus (tests/fixtures/parser_corpus): every input
// must parse and convert or fail with a FormatException. Inputs have the
// fuzzer's form: the first byte picks the model (position modulo 14), the
// rest is the log.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>

#include <gtest/gtest.h>

#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/format_exception.h"
#include "shearwater/parser/shearwater_dive_parser.h"
#include "support/temp_dir.h"

using namespace kb::shearwater;

TEST(ParserCorpusTest, EveryInputParsesOrFailsCleanly)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(kb::test::fixturePath("parser_corpus")))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 5U);

    int parsed = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (data.empty())
            continue;
        const auto model = kb::model::shearwaterModelFromPosition(data[0] % 14);
        const std::span<const std::uint8_t> log(data.data() + 1, data.size() - 1);
        try {
            const auto result = ShearwaterDiveParser(model).parseOne(log);
            const auto converted = DiveConverter::convert(1, model, 1, result.dive);
            const auto n = static_cast<std::size_t>(converted.samples.sampleCount);
            EXPECT_EQ(converted.samples.depth.size(), n);
            for (const auto& column : converted.samples.tankPressures)
                EXPECT_EQ(column.size(), n);
            ++parsed;
        } catch (const FormatException&) {
            // a clean refusal
        }
    }
    EXPECT_GT(parsed, 0);
}
