// Test support on POSIX: running the real binaries, and the simulated device
// as a child process. The helpers every platform builds are in test_files.h.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.h"

namespace qt {

struct RunResult {
    int status = -1;  // exit status 0..255, or -1 when killed by a signal
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell), capturing both outputs. A run that
// outlives `timeout` is killed and reported with status -1.
inline RunResult run_program(const std::string &prog, const std::vector<std::string> &args,
                             const std::string &cwd = "", std::chrono::seconds timeout = std::chrono::seconds(120)) {
    int outp[2], errp[2];
    if (pipe2(outp, O_CLOEXEC) != 0 || pipe2(errp, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A test that dies (a sanitizer abort) must not leave the child holding
        // the test runner's output open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(outp[1], 1);
        dup2(errp[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(prog.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(outp[1]);
    close(errp[1]);
    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = (!killed && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
    return r;
}

inline RunResult run_quillo(const std::vector<std::string> &args, const std::string &cwd = "",
                            std::chrono::seconds timeout = std::chrono::seconds(120)) {
    return run_program(QUILLO_BIN, args, cwd, timeout);
}

// The simulated device, started as `quillo-sim --flash F --record R ARGS...`.
// The constructor waits for its "PORT <path>" line; the destructor stops it.
class SimDevice {
public:
    SimDevice(const std::string &dir, const std::vector<std::string> &args = {}) {
        flash_ = dir + "/flash.bin";
        record_ = dir + "/events.log";
        start(args);
    }
    // Reuses an existing flash file (a second device run over the same flash).
    // An empty `flash`: no flash model at all (a device that replays a trace).
    SimDevice(const std::string &flash, const std::string &record, const std::vector<std::string> &args)
        : flash_(flash), record_(record) {
        start(args);
    }
    ~SimDevice() { stop(); }
    SimDevice(const SimDevice &) = delete;
    SimDevice &operator=(const SimDevice &) = delete;

    const std::string &port() const { return port_; }
    const std::string &flash_file() const { return flash_; }
    const std::string &record_file() const { return record_; }
    pid_t pid() const { return pid_; }

    // The events the device recorded so far, one per line.
    std::vector<std::string> events() const { return lines_of(read_text(record_)); }
    // Events that begin with `name` followed by a blank or the line end.
    std::vector<std::string> events(const std::string &name) const {
        std::vector<std::string> out;
        for (const auto &e : events())
            if (e == name || e.rfind(name + " ", 0) == 0) out.push_back(e);
        return out;
    }

    // Flash contents: the file holds the AP flash, then the CP flash, each
    // byte complemented (a new sparse file reads as erased 0xFF).
    std::vector<uint8_t> ap_flash(uint32_t off, uint32_t len) const { return flash_bytes(off, len); }
    std::vector<uint8_t> cp_flash(uint32_t off, uint32_t len, uint32_t ap_size = 0x1000000) const {
        return flash_bytes(static_cast<uint64_t>(ap_size) + off, len);
    }

    // Stops the device and waits for it (idempotent).
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        if (out_fd_ >= 0) close(out_fd_);
        out_fd_ = -1;
    }

private:
    void start(const std::vector<std::string> &args) {
        std::vector<std::string> all = {"--record", record_};
        if (!flash_.empty()) all.insert(all.begin(), {"--flash", flash_});
        all.insert(all.end(), args.begin(), args.end());
        int outp[2];
        if (pipe2(outp, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(outp[1], 1);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(QUILLO_SIM_BIN));
            for (const auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(QUILLO_SIM_BIN, argv.data());
            _exit(127);
        }
        close(outp[1]);
        out_fd_ = outp[0];
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_fd_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char c;
            if (read(out_fd_, &c, 1) != 1) break;
            got.push_back(c);
        }
        const std::string prefix = "PORT ";
        if (got.rfind(prefix, 0) != 0 || got.back() != '\n') {
            stop();
            throw std::runtime_error("quillo-sim did not announce its port: " + got);
        }
        port_ = got.substr(prefix.size(), got.size() - prefix.size() - 1);
    }

    std::vector<uint8_t> flash_bytes(uint64_t off, uint32_t len) const {
        std::vector<uint8_t> v(len, 0);  // bytes past the file's end are erased (stored 0)
        std::ifstream in(flash_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(off));
        in.read(reinterpret_cast<char *>(v.data()), len);
        for (auto &b : v) b = static_cast<uint8_t>(~b);
        return v;
    }

    std::string flash_;
    std::string record_;
    std::string port_;
    pid_t pid_ = -1;
    int out_fd_ = -1;
};

}  // namespace qt
