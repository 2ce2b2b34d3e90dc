#pragma once
// Release versions in the MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD] form and their precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

// nullopt for anything that is not a well-formed version (leading zeros, empty parts, a "v" prefix).
std::optional<Version> parse_version(std::string_view text);

// <0, 0, >0 as `a` orders before, equal to or after `b`; build metadata is ignored and a
// pre-release orders before its release.
int compare_versions(const Version& a, const Version& b);

}  // namespace updater
