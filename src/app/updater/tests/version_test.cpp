/*
 * Checks version ordering in both directions over a table of pairs, and the refusal of malformed
 * text.
 */
#include <gtest/gtest.h>

#include "app/updater/version.h"

namespace {

using updater::compare_versions;
using updater::parse_version;

TEST(Version, OrdersByPrecedence) {
    // Each row: a < b.
    const std::vector<std::pair<const char*, const char*>> ordered = {
        {"1.0.18", "1.0.19"}, {"1.0.18", "1.1.0"},         {"1.0.18", "2.0.0"},
        {"1.0.9", "1.0.10"},  {"1.0.19-beta", "1.0.19"},   {"1.0.19-alpha", "1.0.19-beta"},
        {"1.0.19-2", "1.0.19-10"}, {"1.0.19-rc", "1.0.19-rc.1"}, {"1.0.19-9", "1.0.19-a"},
    };
    for (const auto& [a, b] : ordered) {
        auto va = parse_version(a);
        auto vb = parse_version(b);
        // Both must parse before the dereferences below. ASSERT ends the test here, where EXPECT
        // would go on to dereference an empty optional.
        ASSERT_TRUE(va && vb) << a << " " << b;
        EXPECT_LT(compare_versions(*va, *vb), 0) << a << " < " << b;
        EXPECT_GT(compare_versions(*vb, *va), 0) << b << " > " << a;
    }
    EXPECT_EQ(compare_versions(*parse_version("1.0.18+build.7"), *parse_version("1.0.18")), 0);
}

TEST(Version, RejectsMalformedText) {
    // "1.0.-1" fails in its core: the dash cuts it into "1.0." and "1", which leaves an empty
    // patch. The last entry is one above the largest 64-bit value.
    for (const char* bad : {"", "1.0", "1.0.18.1", "v1.0.18", "01.0.18", "1.0.x", "1.0.18-", "1.0.18-01",
                            "1.0.18-a..b", "1.0.18+", " 1.0.18", "1.0.-1", "18446744073709551616.0.0"}) {
        EXPECT_FALSE(parse_version(bad)) << '"' << bad << '"';
    }
}

}  // namespace
