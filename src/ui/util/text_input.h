// What typed text turns into before it is stored.
#pragma once

#include <QString>

#include <optional>
#include <string>

namespace kb::ui {

/// The trimmed text, none when that is empty.
[[nodiscard]] inline std::optional<std::string> trimmedOrNone(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed.toStdString();
}

} // namespace kb::ui
