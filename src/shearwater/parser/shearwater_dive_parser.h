// Turns the decompressed log of one dive into a ParsedDive. Two layouts of the
// same information exist: the record-structured one of the Petrel family and
// later models (a sequence of fixed-size records, each starting with a type
// byte) and the legacy one (a 128-byte header block, fixed-size sample records
// without type bytes and a 128- or 256-byte footer block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "data/models/dive_enums.h"
#include "shearwater/parser/parsed_dive.h"

namespace kb::shearwater {

class ShearwaterDiveParser {
public:
    /// A parser for logs written by `model` (the connected dive computer's
    /// model): the model decides the record size and which layouts exist.
    explicit ShearwaterDiveParser(model::ShearwaterModel model)
        : m_model(model)
    {
    }

    /// Parses one dive log. Never reads outside `bytes`; a field that would
    /// lie past its record counts as "no reading".
    /// Throws FormatException for a log that is empty, too short or lacks one
    /// of the opening or closing records 0 to 4, e.g.
    /// "Dive data too short: 1 bytes", "Legacy dive data too short",
    /// "Legacy dive data too short for final block",
    /// "Missing opening or closing record 3",
    /// "Maximum number of gas mixes reached",
    /// "parseOne: offset 0 out of range (data.length=0)".
    [[nodiscard]] ParseResult parseOne(std::span<const std::uint8_t> bytes) const;

    /// Where the dive's data ends in `bytes`: for a record-structured log,
    /// the end of the first 32-byte block starting with 0xFF rounded up to a
    /// multiple of 128 (at most the input length); the whole input for the
    /// Predator family, for a legacy log and when no such block exists.
    [[nodiscard]] static std::size_t findDiveEnd(std::span<const std::uint8_t> bytes, model::ShearwaterModel model);

    [[nodiscard]] model::ShearwaterModel model() const { return m_model; }

private:
    model::ShearwaterModel m_model;
};

} // namespace kb::shearwater
