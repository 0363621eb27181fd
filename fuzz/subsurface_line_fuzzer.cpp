// libFuzzer target for the Subsurface line format: any bytes, read as each of
// the four file kinds, must either fail with a SubsurfaceFormatException or
// serialize back to exactly themselves (with one line feed added when they do
// not end in one), never crash, hang or read out of bounds. Built and run by
// tools/fuzz-subsurface-lines.sh (clang), seeded with tests/fixtures/subsurface.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sync/subsurface_git/format/subsurface_file.h"
#include "sync/subsurface_git/format/subsurface_format_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string expected(text);
    if (!expected.empty() && expected.back() != '\n')
        expected += '\n';
    using Kind = kb::subsurface::SubsurfaceFileKind;
    for (const auto kind : {Kind::top, Kind::site, Kind::dive, Kind::divecomputer}) {
        try {
            const auto file = kb::subsurface::parseSubsurfaceFile(text, kind);
            if (kb::subsurface::serializeSubsurfaceFile(file) != expected)
                __builtin_trap();
        } catch (const kb::subsurface::SubsurfaceFormatException&) {
            // An unterminated quoted text is a clean refusal; anything else
            // escapes and is a finding.
        }
    }
    return 0;
}
