// Supplies LOCALAPPDATA where the operating system has none, so that the data
// folder resolver can stay exactly what it is on Windows: on Linux the data
// folder lives under the XDG data home (~/.local/share by default).
#pragma once

#include <QString>

namespace kb::platform {

/// The folder to use for LOCALAPPDATA when the environment has none or an
/// empty one: the XDG data home on Linux; empty on Windows, where the
/// system always sets the variable.
[[nodiscard]] QString localAppDataFallback();

/// Sets LOCALAPPDATA in the process environment from `localAppDataFallback()`
/// when it is unset or empty; returns whether it did. Call at start-up before
/// the data folder is first resolved (the environment is not thread-safe).
bool supplyLocalAppData();

} // namespace kb::platform
