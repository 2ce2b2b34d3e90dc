#pragma once
// Where a download lands. The name comes from a page (an attachment's name another user chose), so
// it is reduced to one plain file name before it touches the file system.
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// The last path component of `suggested` without control characters, leading dots or trailing dots
// and spaces, at most 200 bytes of whole UTF-8 characters; "file" when nothing is left.
std::string safe_file_name(std::string_view suggested);

// `dir / name` when no such file exists, else the first free "stem (n).ext" beside it.
std::filesystem::path unused_path(const std::filesystem::path& dir, const std::string& name);

}  // namespace shell
