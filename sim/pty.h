// The pseudo-terminal the host talks to. The simulator keeps the slave open
// itself for the whole run: the master then never sees a hang-up while no
// host has the port open, and the slave tells the rate the host set.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Pty {
public:
    Pty() = default;
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool open(std::string &error);
    // Makes `path` a symlink to the slave, replacing an older symlink there.
    bool make_link(const std::string &path, std::string &error);
    // Closes both sides: the host sees the line hang up.
    void close();

    int master() const { return master_; }
    const std::string &slave_path() const { return slave_path_; }
    // The rate the host's termios holds now (its output rate), 0 when unknown.
    uint32_t line_rate() const;

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
    std::string link_;
};

// termios2 lives apart from <termios.h>; see line_rate.cpp.
uint32_t read_line_rate(int tty_fd);

}  // namespace sim
