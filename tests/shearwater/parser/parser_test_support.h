// Readable failure output for the parsed-dive records in parser tests.
#pragma once

#include <ostream>

#include "shearwater/parser/parsed_dive.h"
#include "shearwater/parser/shearwater_models.h"

namespace kb::shearwater {

// GoogleTest finds PrintTo through the namespace of the printed type, so these overloads must stay
// in kb::shearwater. This one has to be declared before the sample overload that calls it.
inline void PrintTo(const TankPressureReading& r, std::ostream* os)
{
    *os << "(tank " << r.tankIndex << ": " << r.pressure << ")";
}

inline void PrintTo(const ParsedDiveSample& s, std::ostream* os)
{
    *os << "{t=" << s.timeMs << " depth=" << s.depth << " temp=" << s.temperature << " status=" << s.status
        << " ppo2=" << s.ppo2 << " cells=" << s.cellMv0 << "/" << s.cellMv1 << "/" << s.cellMv2 << " sp=" << s.setpoint
        << " cns=" << s.cns << " gas=" << s.o2 << "/" << s.he << " stop=" << s.decoStopDepth << " deco=" << s.decoTime
        << " tts=" << s.tts << " tanks=[";
    // No separator is needed, since each reading prints its own parentheses; a sample without
    // readings shows an empty pair of brackets.
    for (const auto& r : s.tankPressures)
        PrintTo(r, os);
    *os << "]}";
}

inline void PrintTo(const GasMix& g, std::ostream* os) { *os << g.toString(); }

// The quotes make an empty tank name visible in the failure text.
inline void PrintTo(const TankInfo& t, std::ostream* os)
{
    *os << "{begin=" << t.beginPressure << " end=" << t.endPressure << " serial=" << t.serial
        << " max=" << t.maxPressure << " reserve=" << t.reservePressure << " name=\"" << t.name << "\" "
        << toText(t.usage) << "}";
}

} // namespace kb::shearwater
