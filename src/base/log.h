#pragma once
// Leveled diagnostics with a target per module ("app_lib::screen_share") and texts that carry a
// bracketed prefix ("[screen_share] ..."). Nothing is written unless ZORVANE_LOG names a level
// (error, warn, info, debug, trace); the sink is standard error.
#include <sstream>
#include <string_view>

namespace zlog {

enum class Level { error = 0, warn, info, debug, trace };

// True when a record of this level would be written.
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view text);
// Re-reads ZORVANE_LOG (tests and start-up).
void configure_from_env();

class Record {
public:
    Record(Level level, std::string_view target) : level_(level), target_(target) {}
    ~Record() { write(level_, target_, stream_.str()); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    template <typename T> Record& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }

private:
    Level level_;
    std::string_view target_;
    std::ostringstream stream_;
};

}  // namespace zlog

// Usage: ZLOG(info, "app_lib::capture") << "[capture] started " << id;
// The stream expression is not evaluated when the level is off.
#define ZLOG(lvl, target) \
    if (!::zlog::enabled(::zlog::Level::lvl)) {} else ::zlog::Record(::zlog::Level::lvl, target)
