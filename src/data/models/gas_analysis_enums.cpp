/*
 * Translates gas roles and capture sources to their stored text and back. Reading never fails:
 * unknown or missing text falls back to bailout or screen, so an unrecognised value is not
 * preserved if it is written back.
 */
#include "data/models/gas_analysis_enums.h"

namespace kb::model {

std::string_view gasRoleDbText(GasRole role) { return role == GasRole::diluent ? "diluent" : "bailout"; }

GasRole gasRoleFromDb(std::optional<std::string_view> text)
{
    return text && *text == "diluent" ? GasRole::diluent : GasRole::bailout;
}

std::optional<std::string_view> captureSourceDbText(CaptureSource source)
{
    switch (source) {
    case CaptureSource::bridgeOk:
        return "bridge_ok";
    case CaptureSource::usbOk:
        return "usb_ok";
    case CaptureSource::screen:
        // Screen has no text of its own and leaves the switch for the empty result.
        break;
    }
    return std::nullopt;
}

CaptureSource captureSourceFromDb(std::optional<std::string_view> text)
{
    if (text && *text == "bridge_ok")
        return CaptureSource::bridgeOk;
    if (text && *text == "usb_ok")
        return CaptureSource::usbOk;
    return CaptureSource::screen;
}

} // namespace kb::model
