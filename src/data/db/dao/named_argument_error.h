// An argument refused by name: which parameter, the value it was given and,
// when the caller has one, a fixed explanation. Screens show the explanation;
// tests and logs can tell which argument was wrong without parsing text.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kb::db {

/// what() is the message when there is one, else "Invalid argument (<name>):
/// <value>" so that a log line still says what was refused.
class NamedArgumentError : public std::invalid_argument {
public:
    NamedArgumentError(std::string name, std::string value, std::optional<std::string> message = std::nullopt)
        : std::invalid_argument(message ? *message : "Invalid argument (" + name + "): " + value)
        , m_name(std::move(name))
        , m_value(std::move(value))
        , m_message(std::move(message))
    {
    }

    /// The parameter's name, e.g. "role".
    [[nodiscard]] const std::string& name() const { return m_name; }
    /// The value that was refused, as given.
    [[nodiscard]] const std::string& value() const { return m_value; }
    /// The fixed explanation, or none.
    [[nodiscard]] const std::optional<std::string>& message() const { return m_message; }

private:
    std::string m_name;
    std::string m_value;
    std::optional<std::string> m_message;
};

} // namespace kb::db
