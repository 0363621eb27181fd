// libFuzzer target for the dive-log parser and converter: any bytes must
// either parse and convert or fail with a FormatException, never crash, hang
// or read out of bounds. Built and run by tools/fuzz-parser.sh (clang).
//
// Input: the first byte chooses the dive computer model (its position modulo
// 14), the rest is the log. tests/fixtures/parser_corpus holds inputs of this
// form and a normal test replays them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "data/models/dive_enums.h"
#include "shearwater/parser/dive_converter.h"
#include "shearwater/parser/format_exception.h"
#include "shearwater/parser/shearwater_dive_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto model = kb::model::shearwaterModelFromPosition(data[0] % 14);
    const std::span<const std::uint8_t> log(data + 1, size - 1);
    try {
        const auto parsed = kb::shearwater::ShearwaterDiveParser(model).parseOne(log);
        const auto converted = kb::shearwater::DiveConverter::convert(1, model, 0xB89641E4, parsed.dive);
        // Every column must be as long as the sample count says.
        const auto n = static_cast<std::size_t>(converted.samples.sampleCount);
        if (converted.samples.depth.size() != n || converted.samples.gasMixIdx.size() != n)
            __builtin_trap();
        for (const auto& column : converted.samples.tankPressures)
            if (column.size() != n)
                __builtin_trap();
    } catch (const kb::shearwater::FormatException&) {
        // A malformed log is expected; anything else escapes and is a finding.
    }
    return 0;
}
