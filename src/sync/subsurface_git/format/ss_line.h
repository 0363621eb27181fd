// The lossless line model of the Subsurface storage files. Every line the
// parser makes keeps its logical line, byte for byte and without its line end,
// in `source`, and is written back as exactly that text; the typed fields are
// a view for our own use. Lines we build have no `source` and are written from
// their fields. To change a parsed line, replace it with a built one.
//
// Texts are UTF-8 bytes held in std::string; quoted values are decoded with
// scanQuotedString and written with quoteString.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kb::subsurface {

/// One key=value pair of a field list. A value written in double quotes keeps
/// its quotes and escapes; a bare word without "=" has the empty value.
struct SsField {
    std::string key{};
    std::string value{};
    friend bool operator==(const SsField&, const SsField&) = default;
};
using SsFieldList = std::vector<SsField>;

/// A profile sample of a Divecomputer file: "  0:10 3.5m ndl=0:00".
struct SampleLine {
    std::optional<std::string> source{};
    std::string time{};
    std::vector<std::string> values{};
    SsFieldList fields{};
    /// `time` padded on the left with blanks to 6 bytes, the values, then the pairs.
    [[nodiscard]] std::string renderFromFields() const;
};

struct EventLine {
    std::optional<std::string> source{};
    std::string time{};
    SsFieldList fields{};
    [[nodiscard]] std::string renderFromFields() const;
};

struct PrefsLine {
    std::optional<std::string> source{};
    std::vector<std::string> parts{};
    [[nodiscard]] std::string renderFromFields() const;
};

struct UnitsLine {
    std::optional<std::string> source{};
    std::vector<std::string> parts{};
    [[nodiscard]] std::string renderFromFields() const;
};

struct WeightsystemLine {
    std::optional<std::string> source{};
    SsFieldList fields{};
    [[nodiscard]] std::string renderFromFields() const;
};

struct CylinderLine {
    std::optional<std::string> source{};
    SsFieldList fields{};
    [[nodiscard]] std::string renderFromFields() const;
    /// The value of the first pair with this key, as written.
    [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
};

struct FingerprintLine {
    std::optional<std::string> source{};
    SsFieldList fields{};
    [[nodiscard]] std::string renderFromFields() const;
};

struct DivecomputerIdLine {
    std::optional<std::string> source{};
    std::string model{}; ///< decoded
    SsFieldList fields{};
    [[nodiscard]] std::string renderFromFields() const;
};

struct TankSensorMappingLine {
    std::optional<std::string> source{};
    std::string firstValue{}; ///< decoded
    std::string secondValue{}; ///< decoded
    [[nodiscard]] std::string renderFromFields() const;
};

struct KeyvaluePairLine {
    std::optional<std::string> source{};
    std::string key{}; ///< decoded
    std::string value{}; ///< decoded
    [[nodiscard]] std::string renderFromFields() const;
};

struct GeoLine {
    std::optional<std::string> source{};
    std::string cat{}; ///< as written
    std::string origin{}; ///< as written
    std::string name{}; ///< decoded
    [[nodiscard]] std::string renderFromFields() const;
};

struct GpsLine {
    std::optional<std::string> source{};
    std::string latitude{}; ///< as written
    std::string longitude{}; ///< as written
    [[nodiscard]] std::string renderFromFields() const;
};

struct TagsLine {
    std::optional<std::string> source{};
    std::vector<std::string> tags{}; ///< decoded
    [[nodiscard]] std::string renderFromFields() const;
};

/// Any other keyword followed by exactly one quoted text: notes "…".
struct QuotedLine {
    std::optional<std::string> source{};
    std::string keyword{};
    std::string value{}; ///< decoded
    [[nodiscard]] std::string renderFromFields() const;
};

/// Any other keyword alone on its line. Only the parser makes these.
struct FlagLine {
    std::optional<std::string> source{};
    std::string keyword{};
    /// The keyword alone; a parsed flag line is always written as its source.
    [[nodiscard]] std::string renderFromFields() const;
};

/// Any other keyword followed by other text, kept as written.
struct ScalarLine {
    std::optional<std::string> source{};
    std::string keyword{};
    std::string value{};
    [[nodiscard]] std::string renderFromFields() const;
};

/// An empty line, or a known keyword whose rest does not fit its form.
struct RawLine {
    std::optional<std::string> source{};
    /// Throws std::logic_error "RawLine has no source": a raw line exists only
    /// as the text it was read from.
    [[nodiscard]] std::string renderFromFields() const;
};

using SsLine = std::variant<SampleLine, EventLine, PrefsLine, UnitsLine, WeightsystemLine, CylinderLine,
                            FingerprintLine, DivecomputerIdLine, TankSensorMappingLine, KeyvaluePairLine, GeoLine,
                            GpsLine, TagsLine, QuotedLine, FlagLine, ScalarLine, RawLine>;

/// The line's kept source, when it was parsed.
[[nodiscard]] const std::optional<std::string>& lineSource(const SsLine& line);

/// The text the line is written as: its source when it has one, else its
/// rendering (no line end).
[[nodiscard]] std::string lineText(const SsLine& line);

} // namespace kb::subsurface
