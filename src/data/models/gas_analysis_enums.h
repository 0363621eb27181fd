// The stored enumerations of a gas analysis: the role of the analysed gas and
// how the analysis was captured.
#pragma once

#include <optional>
#include <string_view>

namespace kb::model {

/// Role of an analysed gas; stored as text in gas_analyses.gas_role.
enum class GasRole { bailout, diluent };

/// "bailout" or "diluent".
[[nodiscard]] std::string_view gasRoleDbText(GasRole role);
/// Exactly "diluent" reads as diluent; any other text, or none, as bailout
/// ("Diluent" too: the stored text is case-sensitive).
[[nodiscard]] GasRole gasRoleFromDb(std::optional<std::string_view> text);

/// How an analysis was captured; stored in gas_analyses.capture_source.
enum class CaptureSource { screen, bridgeOk, usbOk };

/// None for screen (stored as NULL), "bridge_ok", "usb_ok".
[[nodiscard]] std::optional<std::string_view> captureSourceDbText(CaptureSource source);
/// Exactly "bridge_ok" or "usb_ok" read as their source; anything else,
/// or none, reads as screen.
[[nodiscard]] CaptureSource captureSourceFromDb(std::optional<std::string_view> text);

} // namespace kb::model
