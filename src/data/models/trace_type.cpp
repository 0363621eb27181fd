/*
 * Converts chart traces to and from their names, both ways resting on the one switch in
 * traceTypeName.
 */
#include "data/models/trace_type.h"

namespace kb::model {

std::string_view traceTypeName(TraceType trace)
{
    switch (trace) {
    case TraceType::ppo2:
        return "ppo2";
    case TraceType::setpoint:
        return "setpoint";
    case TraceType::deco:
        return "deco";
    case TraceType::cells:
        return "cells";
    case TraceType::tanks:
        return "tanks";
    case TraceType::gasChanges:
        return "gasChanges";
    case TraceType::density:
        return "density";
    case TraceType::end:
        return "end";
    case TraceType::gf99:
        return "gf99";
    case TraceType::ceiling:
        return "ceiling";
    case TraceType::waterTemp:
        return "waterTemp";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "ppo2";
}

std::optional<TraceType> traceTypeFromName(std::string_view name)
{
    // Comparing against traceTypeName keeps both directions in step; a trace left out of
    // kAllTraceTypes would never be found.
    for (TraceType t : kAllTraceTypes)
        if (traceTypeName(t) == name)
            return t;
    return std::nullopt;
}

} // namespace kb::model
