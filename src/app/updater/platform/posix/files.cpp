/*
 * Does the updater's file work with POSIX calls, so that it can control permissions, refuse links
 * and flush to disk. PrivateDir and NewFile hold a downloaded package's folder and file and
 * release them in their destructors, while read_file loads a file up to a limit. replace_file
 * installs new bytes by completing a hidden file beside the target and renaming it as the last
 * step that can fail. Failures come back as results with the system's error text.
 */
#include "app/updater/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace updater::platform {
namespace {

std::string errno_text() { return std::strerror(errno); }

// Closes a descriptor on every path out of a function.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Hands the descriptor to the caller and leaves the destructor nothing to do; replace_file
    // uses this to see the result of close.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

base::Result<> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the
        // other 6. A call interrupted by a signal is repeated.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(errno_text());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return base::Done{};
}

}  // namespace

base::Result<PrivateDir> PrivateDir::create(const std::filesystem::path& parent) {
    // mkdtemp replaces the six X characters in place, so this string must be writable and
    // afterwards holds the real name.
    std::string pattern = (parent / "zorvane-update-XXXXXX").string();
    // mkdtemp creates the folder with mode 0700.
    if (!::mkdtemp(pattern.data())) return base::fail("cannot create a private folder in " + parent.string() + ": " + errno_text());
    return PrivateDir(pattern);
}

// Cleared explicitly because a moved-from path need not be empty, and its destructor would then
// remove the folder the new owner uses.
PrivateDir::PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PrivateDir::~PrivateDir() {
    if (path_.empty()) return;
    // The overload with an error code keeps remove_all from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

base::Result<NewFile> NewFile::create(const std::filesystem::path& path) {
    // O_EXCL makes the call fail if the name exists, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return base::fail("cannot create " + path.string() + ": " + errno_text());
    return NewFile(fd);
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
}

base::Result<> NewFile::write(std::span<const std::uint8_t> bytes) { return write_all(fd_, bytes); }

base::Result<> NewFile::close() {
    // Forgotten before closing, so the destructor does not close it again even if close reports an
    // error. The destructor drops such errors, so callers who need to know that the data was
    // accepted must call this.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return base::fail(errno_text());
    return base::Done{};
}

base::Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return base::fail("cannot open " + path.string() + ": " + errno_text());
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail("cannot read " + path.string() + ": " + errno_text());
        }
        if (n == 0) break;
        // Checked before appending, so `out` never grows past the limit. A file of exactly
        // max_bytes passes and one byte more fails.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return base::fail(path.string() + " is too large");
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

base::Result<> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    // A bare file name has no parent path and means the current folder.
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    struct stat info {};
    // Used when the target does not exist yet.
    mode_t mode = 0755;
    if (::stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return base::fail(target.string() + " is not a regular file");
        // Keeps the permission, set-id and sticky bits and drops the file type.
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        return base::fail("cannot inspect " + target.string() + ": " + errno_text());
    }

    // For /opt/app/zorvane this gives /opt/app/.zorvane.update-XXXXXX. Staying in the same folder
    // keeps both names on one file system, which rename requires.
    std::string staged = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
    Fd fd(::mkostemp(staged.data(), O_CLOEXEC));
    if (fd.get() < 0) return base::fail("cannot create a file beside " + target.string() + ": " + errno_text());
    // The message is built before this runs, so unlink cannot change the errno it reports.
    auto discard = [&staged](std::string why) {
        ::unlink(staged.c_str());
        return base::fail(std::move(why));
    };
    if (auto written = write_all(fd.get(), bytes); !written) return discard("cannot write the new program: " + written.error());
    // Done after writing, since a write can clear set-id bits. Unlike a mode given at creation,
    // fchmod is not reduced by the umask.
    if (::fchmod(fd.get(), mode) != 0) return discard("cannot set permissions: " + errno_text());
    // Must come before the rename; otherwise a crash could leave the target's name on a file whose
    // contents never reached the disk.
    if (::fsync(fd.get()) != 0) return discard("cannot flush the new program: " + errno_text());
    if (::close(fd.release()) != 0) return discard("cannot close the new program: " + errno_text());
    // Replaces the name in one step, so other programs see either the old file or the complete new
    // one.
    if (::rename(staged.c_str(), target.c_str()) != 0) return discard("cannot replace " + target.string() + ": " + errno_text());

    // Make the rename itself durable; the replacement has already happened if this fails.
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
    return base::Done{};
}

std::filesystem::path running_executable() {
    std::error_code error;
    // The link names the file of the current process; if it cannot be read, the result is an empty
    // path instead of an exception.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

}  // namespace updater::platform
