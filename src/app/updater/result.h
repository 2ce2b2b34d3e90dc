#pragma once
// Errors as values for the updater's module boundaries: a Result holds either a value or a short
// English error text built from a fixed prefix and a detail ("signature: key id mismatch").
#include <string>
#include <utility>
#include <variant>

namespace updater {

struct Error {
    std::string text;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<T>(state_); }
    const T& value() const { return std::get<T>(state_); }
    const std::string& error() const { return std::get<Error>(state_).text; }

private:
    std::variant<T, Error> state_;
};

struct Done {};
using Status = Result<Done>;

inline Error fail(std::string text) { return Error{std::move(text)}; }

}  // namespace updater
