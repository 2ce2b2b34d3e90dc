#include "shell/download_names.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(SafeFileName, KeepsOnePlainNameOfWhatAPageSuggests) {
    const struct {
        const char* suggested;
        const char* expected;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"отчёт за май.txt", "отчёт за май.txt"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\evil.exe", "evil.exe"},
        {"a\nb\tc\x7f.txt", "abc.txt"},
        {"name. . ", "name"},
        {"..", "file"},
        {"", "file"},
        {"dir/", "file"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell::safe_file_name(c.suggested), c.expected) << c.suggested;
}

TEST(SafeFileName, ShortensLongNamesOnACharacterBoundary) {
    std::string long_name;
    for (int i = 0; i < 150; ++i) long_name += "я";  // two bytes each
    const std::string safe = shell::safe_file_name(long_name + ".txt");
    EXPECT_LE(safe.size(), 200u);
    EXPECT_EQ(safe.size() % 2, 0u);
    EXPECT_EQ(safe, long_name.substr(0, 200));
}

TEST(UnusedPath, NumbersNamesThatAreTaken) {
    const auto dir = std::filesystem::temp_directory_path() / ("zorvane-download-names-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    EXPECT_EQ(shell::unused_path(dir, "notes.txt"), dir / "notes.txt");
    std::ofstream(dir / "notes.txt") << "1";
    EXPECT_EQ(shell::unused_path(dir, "notes.txt"), dir / "notes (1).txt");
    std::ofstream(dir / "notes (1).txt") << "2";
    EXPECT_EQ(shell::unused_path(dir, "notes.txt"), dir / "notes (2).txt");
    std::ofstream(dir / "README") << "3";
    EXPECT_EQ(shell::unused_path(dir, "README"), dir / "README (1)");
    std::filesystem::remove_all(dir);
}

}  // namespace
