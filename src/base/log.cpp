/*
 * Filters log records by one atomic threshold and prints those that pass to standard error, one
 * line each. The threshold comes from the environment during static initialisation and again on
 * each configure_from_env call. Both enabled and write compare a level's number with it.
 */
#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace zlog {
namespace {
// -1 = no sink.
std::atomic<int> g_max_level{-1};
std::mutex g_write_mutex;  // keeps records whole when threads write at once

const char* level_name(Level level) {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "?";
}

// An unset variable or an unknown word, "ERROR" in capitals included, gives -1, below Level::error
// (0), so no level passes.
int parse_level(const char* text) {
    if (!text) return -1;
    const std::string value(text);
    if (value == "error") return 0;
    if (value == "warn" || value == "warning") return 1;
    if (value == "info") return 2;
    if (value == "debug") return 3;
    if (value == "trace") return 4;
    return -1;
}

struct Init {
    Init() { configure_from_env(); }
} g_init;
}  // namespace

void configure_from_env() { g_max_level = parse_level(std::getenv("ZORVANE_LOG")); }

bool enabled(Level level) { return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view text) {
    if (!enabled(level)) return;
    std::lock_guard lock(g_write_mutex);
    // The views need not end in a zero byte, so their sizes are passed as precisions.
    std::fprintf(stderr, "%-5s %.*s: %.*s\n", level_name(level), static_cast<int>(target.size()), target.data(),
                 static_cast<int>(text.size()), text.data());
}

}  // namespace zlog
