#pragma once
// File-system work of the updater: a private download folder, exclusive new files, reading a file
// back and the atomic replacement of the installed program.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"

namespace updater::platform {

// A folder only this user may enter; it is removed with its contents when the object goes away.
class PrivateDir {
public:
    static base::Result<PrivateDir> create(const std::filesystem::path& parent);
    PrivateDir(PrivateDir&& other) noexcept;
    PrivateDir& operator=(PrivateDir&&) = delete;
    ~PrivateDir();
    const std::filesystem::path& path() const { return path_; }

private:
    explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;  // empty once moved from
};

// A file created anew (never an existing file or a link), readable and writable by this user only.
class NewFile {
public:
    static base::Result<NewFile> create(const std::filesystem::path& path);
    NewFile(NewFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();
    base::Result<> write(std::span<const std::uint8_t> bytes);
    base::Result<> close();

private:
    explicit NewFile(int fd) : fd_(fd) {}
    int fd_;
};

base::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes `bytes` to a new file beside `target` with the target's permissions, flushes it to disk
// and renames it over `target`. On failure `target` is untouched and the new file is removed.
base::Result<> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The file of the running program.
std::filesystem::path running_executable();

}  // namespace updater::platform
