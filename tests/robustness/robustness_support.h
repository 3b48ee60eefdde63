// Support of the robustness tests and benches: programs run in the
// background, waits on the device's record, and what /proc says of a process.
#pragma once

#include <sys/inotify.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace rb {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Record lines that are `name` or begin with `name` and a blank.
inline std::size_t record_count(const std::string &record, const std::string &name) {
    std::size_t n = 0;
    for (const auto &line : qt::lines_of(qt::read_text(record)))
        n += line == name || line.rfind(name + " ", 0) == 0;
    return n;
}

// Watches a device's record file for new lines.
class RecordWatch {
public:
    explicit RecordWatch(const std::string &record) : record_(record), fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_.get() < 0 || inotify_add_watch(fd_.get(), record.c_str(), IN_MODIFY) < 0)
            throw std::runtime_error("inotify on " + record + " failed");
    }
    int fd() const { return fd_.get(); }
    void drain() const {
        char buf[4096];
        while (read(fd_.get(), buf, sizeof buf) > 0) {
        }
    }
    bool has(const std::string &name, std::size_t count = 1) const { return record_count(record_, name) >= count; }
    // Waits until the record holds `count` lines of `name`; false at the deadline.
    bool wait_for(const std::string &name, std::size_t count, Clock::time_point deadline) const {
        for (;;) {
            drain();
            if (has(name, count)) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_.get(), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        }
    }

private:
    std::string record_;
    Fd fd_;
};

// Watches a folder for files created, written or renamed in it.
class FolderWatch {
public:
    explicit FolderWatch(const std::string &folder) : fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_.get() < 0 ||
            inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO | IN_DELETE) < 0)
            throw std::runtime_error("inotify on " + folder + " failed");
    }
    // Waits until `done()` holds, looking again at each change; false at the deadline.
    template <class Done>
    bool wait_until(Done done, Clock::time_point deadline) const {
        for (;;) {
            char buf[4096];
            while (read(fd_.get(), buf, sizeof buf) > 0) {
            }
            if (done()) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{fd_.get(), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        }
    }

private:
    Fd fd_;
};

// A program running in the background, its outputs in files; killed and
// reaped with the object unless waited for.
class Child {
public:
    Child(const std::string &prog, const Strings &args, const std::string &outFile, const std::string &errFile) {
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(prog.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        start_ = Clock::now();
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Close-on-exec: the program keeps only the copies on 0, 1 and 2.
            const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (in < 0 || out < 0 || err < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }
    // Exit status 0..255, or -1 when a signal ended it; the peak resident
    // memory (KiB) and the run's seconds are kept.
    int wait() {
        if (pid_ <= 0) return status_;
        int st = 0;
        rusage ru{};
        wait4(pid_, &st, 0, &ru);
        seconds_ = std::chrono::duration<double>(Clock::now() - start_).count();
        maxRssKb_ = ru.ru_maxrss;
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    double seconds() const { return seconds_; }
    long max_rss_kb() const { return maxRssKb_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    Clock::time_point start_;
    double seconds_ = 0;
    long maxRssKb_ = 0;
};

// Open descriptors of a process, from /proc/PID/fd; -1 when it is gone.
inline int fd_count(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = qt::fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != qt::fs::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

// A "Vm...:" figure of /proc/PID/status in KiB; -1 when it is gone.
inline long vm_kb(pid_t pid, const std::string &key) {
    for (const auto &line : qt::lines_of(qt::read_text("/proc/" + std::to_string(pid) + "/status")))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return -1;
}

}  // namespace rb
