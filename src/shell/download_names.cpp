/*
 * Reduces a suggested name to one bare file name, then finds a path in a folder that is not taken
 * yet.
 */
#include "shell/download_names.h"

#include <system_error>

namespace shell {

namespace {
constexpr std::size_t kMaxNameBytes = 200;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::string safe_file_name(std::string_view suggested) {
    // Both separators count on every platform: "a/b\c.txt" gives "c.txt", and "a/" ends up as
    // "file".
    if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char ch : suggested) {
        const auto c = static_cast<unsigned char>(ch);
        // The unsigned cast matters: with a signed char, UTF-8 bytes from 0x80 up would be
        // negative and dropped here.
        if (c < 0x20 || c == 0x7F) continue;
        name += ch;
    }
    // A leading dot hides the file; trailing dots and spaces are dropped by some file systems.
    const auto first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // If a three-byte character fills bytes 199 to 201, byte 200 is a continuation, so the cut
    // moves back to 199 and drops it whole.
    if (name.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && is_continuation(static_cast<unsigned char>(name[cut]))) --cut;
        name.resize(cut);
    }
    return name.empty() ? "file" : name;
}

std::filesystem::path unused_path(const std::filesystem::path& dir, const std::string& name) {
    std::error_code error;
    std::filesystem::path candidate = dir / name;
    if (!std::filesystem::exists(candidate, error)) return candidate;
    const std::filesystem::path plain(name);
    // "notes.txt" becomes "notes (1).txt".
    const std::string stem = plain.stem().string();
    // Only the last extension is split off: "a.tar.gz" becomes "a.tar (1).gz".
    const std::string extension = plain.extension().string();
    for (int n = 1;; ++n) {
        candidate = dir / (stem + " (" + std::to_string(n) + ")" + extension);
        if (!std::filesystem::exists(candidate, error)) return candidate;
    }
}

}  // namespace shell
