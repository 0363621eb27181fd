#include "sync/subsurface_git/format/unit_parsing.h"

#include <array>

#include "util/number_text.h"

namespace kb::subsurface {

namespace {

// Numbers in these files are written by programs, but a leading "+" reads the
// same to every reader of the format, so it is accepted like a "-".
constexpr util::ParseNumberOptions kNumberOptions{.commaAsDecimal = false, .allowPlus = true};

} // namespace

std::optional<double> parseLengthMeters(std::string_view text)
{
    if (text.empty() || text.back() != 'm')
        return std::nullopt;
    return util::parseFiniteDouble(text.substr(0, text.size() - 1), kNumberOptions);
}

std::optional<std::int64_t> parseTimeSeconds(std::string_view text)
{
    // At most three parts; a fourth colon makes the shape wrong.
    std::array<std::string_view, 3> parts;
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto colon = text.find(':', start);
        const auto part = text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        if (count == parts.size())
            return std::nullopt;
        parts[count++] = part;
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    if (count < 2)
        return std::nullopt;

    // h*3600 + m*60 + s, or m*60 + s, every step checked so that an
    // overflowing time reads as none rather than as a wrapped value.
    static constexpr std::array<std::int64_t, 3> kScales{3600, 60, 1};
    std::int64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto value = util::parseInt64(parts[i], true);
        if (!value)
            return std::nullopt;
        const std::int64_t scale = kScales[kScales.size() - count + i];
        std::int64_t scaled = 0;
        if (__builtin_mul_overflow(*value, scale, &scaled) || __builtin_add_overflow(total, scaled, &total))
            return std::nullopt;
    }
    return total;
}

std::optional<PressureLexeme> parsePressureBar(std::string_view text)
{
    const auto at = text.find("bar");
    if (at == std::string_view::npos || at == 0)
        return std::nullopt;
    const auto bar = util::parseFiniteDouble(text.substr(0, at), kNumberOptions);
    if (!bar)
        return std::nullopt;
    const auto after = text.substr(at + 3);
    if (after.empty())
        return PressureLexeme{*bar, std::nullopt};
    if (after.front() != ':')
        return std::nullopt;
    const auto sensor = util::parseInt64(after.substr(1), true);
    if (!sensor)
        return std::nullopt;
    return PressureLexeme{*bar, *sensor};
}

} // namespace kb::subsurface
