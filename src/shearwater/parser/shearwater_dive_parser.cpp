#include "shearwater/parser/shearwater_dive_parser.h"

#include <string>

#include "shearwater/parser/dive_log_layout.h"
#include "shearwater/parser/format_exception.h"
#include "shearwater/parser/shearwater_models.h"

namespace kb::shearwater {

namespace {
// The record-structured layout is scanned for its final record in blocks of
// this size, and a dive's data always ends on a multiple of 128 bytes.
constexpr std::size_t kEndScanBlock = 32;
constexpr std::size_t kDiveAlignment = 128;
constexpr std::uint8_t kFinalRecordType = 0xFF;
} // namespace

std::size_t ShearwaterDiveParser::findDiveEnd(std::span<const std::uint8_t> bytes, model::ShearwaterModel model)
{
    const std::size_t length = bytes.size();
    if (!isPetrel(model))
        return length;
    // A legacy log starts with FF FF: that is its header, not a final record,
    // and its footer block is found from the end, so the whole input is the dive.
    if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFF)
        return length;
    for (std::size_t offset = 0; offset <= length && kEndScanBlock <= length - offset; offset += kEndScanBlock) {
        if (bytes[offset] == kFinalRecordType) {
            const std::size_t blockEnd = offset + kEndScanBlock;
            const std::size_t rounded = (blockEnd + kDiveAlignment - 1) / kDiveAlignment * kDiveAlignment;
            return rounded < length ? rounded : length;
        }
    }
    return length;
}

ParseResult ShearwaterDiveParser::parseOne(std::span<const std::uint8_t> bytes) const
{
    if (bytes.empty())
        throw FormatException("parseOne: offset 0 out of range (data.length=0)");
    const std::size_t end = findDiveEnd(bytes, m_model);
    const detail::LogBytes log(bytes.first(end));
    const detail::LogLayout layout = detail::buildLayout(log, m_model);
    ParsedDive dive;
    dive.samples = detail::parseSamples(log, layout);
    dive.header = layout.header;
    dive.footer = layout.footer;
    dive.gasMixes = layout.gasMixes;
    dive.tanks = layout.tanks;
    return ParseResult{std::move(dive)};
}

} // namespace kb::shearwater
