#pragma once
// Errors as values at module boundaries: a Result holds either a value or a short English error
// text built from a fixed prefix and a detail ("signature: key id mismatch"). Texts are composed
// where the failure is found and passed up unchanged, so pages and logs see the same words.
#include <string>
#include <utility>
#include <variant>

namespace base {

struct Error {
    std::string text;
};

// The value of an operation that returns nothing but may fail: Result<>.
struct Done {};

template <typename T = Done>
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

inline Error fail(std::string text) { return Error{std::move(text)}; }
inline Result<> done() { return Done{}; }

}  // namespace base
