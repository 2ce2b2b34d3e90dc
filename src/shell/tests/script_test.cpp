#include <gtest/gtest.h>

#include "shell/script.h"

TEST(ScriptTemplating, LiteralsCannotBreakOutOfTheirQuotes) {
    struct Case {
        std::string input;
        std::string literal;
    };
    const Case cases[] = {
        {"Анна", R"("\u0410\u043d\u043d\u0430")"},
        {R"(a"b)", R"("a\"b")"},
        {R"(back\slash)", R"("back\\slash")"},
        {"line\nbreak\r\t", R"("line\nbreak\r\t")"},
        {"</script><script>alert(1)</script>", R"("\u003c/script>\u003cscript>alert(1)\u003c/script>")"},
        {"\xE2\x80\xA8x\xE2\x80\xA9", R"("\u2028x\u2029")"},
        {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
        {"bad\xFFutf8", R"("bad\ufffdutf8")"},
        {"'single' `tick` ${x}", R"("'single' `tick` ${x}")"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::js_string_literal(c.input), c.literal) << c.input;
}

TEST(ScriptTemplating, FillsSlotsInOrder) {
    EXPECT_EQ(shell::script_from_template("showNotification({}, {}, {})", {"t", "b\"", ""}),
              R"(showNotification("t", "b\"", ""))");
    EXPECT_EQ(shell::script_from_template("hideIncomingCall()", {}), "hideIncomingCall()");
}
