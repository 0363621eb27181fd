// The argument of a copy operation that must be able to clear a nullable
// field: no wrapper keeps the field, a wrapper replaces it with its content,
// and a wrapper holding none clears it.
#pragma once

#include <optional>

namespace kb::util {

/// `std::optional<Wrapped<T>>` is a copy parameter: std::nullopt keeps,
/// `Wrapped<T>{value}` sets, `Wrapped<T>{}` clears.
template <class T>
struct Wrapped {
    std::optional<T> value;
};

/// The field after applying an optional wrapper to its current value.
template <class T>
[[nodiscard]] std::optional<T> applyWrapped(const std::optional<Wrapped<T>>& update, const std::optional<T>& current)
{
    return update ? update->value : current;
}

} // namespace kb::util
