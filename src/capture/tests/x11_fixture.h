#pragma once
// A private Xvfb for the whole test binary (a free display number chosen by the server itself) and
// test windows run as separate X clients, so their windows belong to other processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace capture::testing {

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH) with stdin and stdout connected to pipes.
    explicit ChildProcess(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
    }
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    int output_fd() const { return from_child_; }

    // One line of the child's stdout ("" at end of output).
    std::string read_line() {
        std::string line;
        char c;
        while (read(from_child_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    void write_line(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] auto n = write(to_child_, text.data(), text.size());
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        close(to_child_);
        close(from_child_);
    }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
};

// Starts Xvfb on a display it picks, and points DISPLAY at it.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        xvfb_pid_ = fork();
        if (xvfb_pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-noreset", "-nolisten",
                   "tcp", "+extension", "Composite", "+extension", "DAMAGE", "+extension", "RANDR", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    void TearDown() override {
        if (xvfb_pid_ > 0) {
            kill(xvfb_pid_, SIGTERM);
            waitpid(xvfb_pid_, nullptr, 0);
        }
    }
    static const std::string& display() { return display_; }

private:
    pid_t xvfb_pid_ = -1;
    static inline std::string display_;
};

// The test window program (test_window.cpp) as a separate X client.
class TestWindow {
public:
    explicit TestWindow(std::vector<std::string> args) : process_(with_program(std::move(args))) {
        const std::string id = process_.read_line();
        if (id.empty()) throw std::runtime_error("test window did not start");
        window_ = std::stoull(id);
    }
    std::uint64_t id() const { return window_; }
    pid_t pid() const { return process_.pid(); }
    // Sends a command and waits until the window has carried it out.
    void command(const std::string& line) {
        process_.write_line(line);
        process_.read_line();
    }
    void close() { process_.stop(); }

private:
    static std::vector<std::string> with_program(std::vector<std::string> args) {
        args.insert(args.begin(), ZORVANE_TEST_WINDOW);
        return args;
    }
    ChildProcess process_;
    std::uint64_t window_ = 0;
};

inline void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

}  // namespace capture::testing
