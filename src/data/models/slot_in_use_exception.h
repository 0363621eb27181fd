// Raised when an oxygen cell is to be placed in a slot that another cell in
// service already holds, so the screen can name the cell in the way.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace kb::model {

/// what() is "SlotInUseException(slot=2, otherCellId=c1, otherLabel=A)",
/// with "null" for a cell without a label.
class SlotInUseException : public std::runtime_error {
public:
    SlotInUseException(int slot, std::string otherCellId, std::optional<std::string> otherLabel);

    [[nodiscard]] int slot() const { return m_slot; }
    [[nodiscard]] const std::string& otherCellId() const { return m_otherCellId; }
    [[nodiscard]] const std::optional<std::string>& otherLabel() const { return m_otherLabel; }

private:
    int m_slot;
    std::string m_otherCellId;
    std::optional<std::string> m_otherLabel;
};

} // namespace kb::model
