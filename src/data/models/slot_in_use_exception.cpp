/*
 * Builds the exception for an occupied slot, composing its message from the same values the
 * accessors return.
 */
#include "data/models/slot_in_use_exception.h"

#include <utility>

namespace kb::model {
namespace {

std::string describe(int slot, const std::string& otherCellId, const std::optional<std::string>& otherLabel)
{
    return "SlotInUseException(slot=" + std::to_string(slot) + ", otherCellId=" + otherCellId +
        ", otherLabel=" + otherLabel.value_or("null") + ")";
}

} // namespace

// The base class is initialised before the members, so describe() reads both strings before they
// are moved from.
SlotInUseException::SlotInUseException(int slot, std::string otherCellId, std::optional<std::string> otherLabel)
    : std::runtime_error(describe(slot, otherCellId, otherLabel))
    , m_slot(slot)
    , m_otherCellId(std::move(otherCellId))
    , m_otherLabel(std::move(otherLabel))
{
}

} // namespace kb::model
