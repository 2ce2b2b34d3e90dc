#pragma once
// Leveled diagnostics with a target per module ("app_lib::screen_share") and texts that carry a
// bracketed prefix ("[screen_share] ..."). Each module has one Logger that carries both, so a line
// names neither. Nothing is written unless ZORVANE_LOG names a level (error, warn, info, debug,
// trace); the sink is standard error.
#include <sstream>
#include <string_view>

namespace zlog {

enum class Level { error = 0, warn, info, debug, trace };

// True when a record of this level would be written.
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view text);
// Re-reads ZORVANE_LOG (tests and start-up).
void configure_from_env();

// A module's logger: the target of its records and the prefix its texts start with.
struct Logger {
    std::string_view target;  // "app_lib::updater"
    std::string_view prefix;  // "updater": texts read "[updater] ..."
};

class Record {
public:
    Record(Level level, const Logger& logger) : level_(level), target_(logger.target) {
        stream_ << '[' << logger.prefix << "] ";
    }
    // A record whose text carries its own prefix.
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

// Usage: ZLOG(info, kLog) << "started " << id; with kLog a zlog::Logger.
// The stream expression is not evaluated when the level is off.
#define ZLOG(lvl, target) \
    if (!::zlog::enabled(::zlog::Level::lvl)) {} else ::zlog::Record(::zlog::Level::lvl, target)
