// Version, build number and build date of this build, for the About tab and
// the crash reports' release name.
#pragma once

#include <QDate>
#include <QString>

#include <optional>

namespace kb::platform {

[[nodiscard]] QString appVersionName(); ///< "1.1.0"
[[nodiscard]] int appBuildNumber(); ///< 45
[[nodiscard]] QString buildDate(); ///< year-month-day, fixed when the build was configured

/// The build date for display ("9 Nov 2026"), or none when it is not a real
/// day written as yyyy-MM-dd.
[[nodiscard]] std::optional<QString> formatBuildDate(const QString& buildDate);
[[nodiscard]] std::optional<QString> formatBuildDate();

} // namespace kb::platform
