#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "device.h"
#include "faults.h"
#include "flash.h"
#include "noise.h"
#include "pty.h"
#include "replay.h"
#include "wire_log.h"

namespace sim {

namespace {

volatile std::sig_atomic_t g_stop = 0;
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    g_stop = 1;
    const char c = 0;
    [[maybe_unused]] const ssize_t n = write(g_stop_pipe[1], &c, 1);
}

// No SA_RESTART: a pacing sleep or a poll wakes up on the stop signal.
bool install_stop_signals() {
    if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGTERM, &sa, nullptr) != 0 || sigaction(SIGINT, &sa, nullptr) != 0) return false;
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

// Sleeps to an absolute point of the monotonic clock (steady_clock's clock).
void sleep_until(Clock::time_point t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    while (!g_stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Emulates a serial line: a byte takes ten bit times (8N1) in each direction,
// and each answer may wait a turnaround first.
class Pacer {
public:
    explicit Pacer(const Options &o) : line_rate_(o.line_rate), turnaround_(o.turnaround_us) {}

    // Holds a received batch until its last byte would have arrived.
    void received(std::size_t n, uint32_t baud) {
        if (!line_rate_ || baud == 0) return;
        rx_free_ = std::max(Clock::now(), rx_free_) + wire_time(n, baud);
        sleep_until(rx_free_);
    }

    // Holds an answer until it would have been sent in full.
    void sending(std::size_t n, uint32_t baud) {
        auto due = Clock::now() + turnaround_;
        if (line_rate_ && baud != 0) {
            due = std::max(due, tx_free_) + wire_time(n, baud);
            tx_free_ = due;
        }
        if (due > Clock::now()) sleep_until(due);
    }

private:
    static Clock::duration wire_time(std::size_t n, uint32_t baud) {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::nanoseconds(static_cast<int64_t>(n) * 10 * 1000000000 / baud));
    }
    bool line_rate_;
    std::chrono::microseconds turnaround_;
    Clock::time_point rx_free_{};
    Clock::time_point tx_free_{};
};

// Writes all of an answer; a host that stops reading holds us at most a second.
// The bytes that went out.
std::span<const uint8_t> write_answer(int fd, std::span<const uint8_t> answer) {
    auto bytes = answer;
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    while (!bytes.empty() && !g_stop) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, static_cast<int>(left));
    }
    if (!bytes.empty()) std::fprintf(stderr, "quillo-sim: %zu answer byte(s) not delivered\n", bytes.size());
    return answer.first(answer.size() - bytes.size());
}

template <class Model>
int poll_timeout_ms(const Model &model) {
    const auto deadline = model.idle_deadline();
    if (!deadline) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 1000000));
}

int fail(const std::string &error) {
    std::fprintf(stderr, "quillo-sim: %s\n", error.c_str());
    return 1;
}

// Feeds the host's bytes to the device model or the replay until stopped.
template <class Model>
int serve(Pty &pty, Model &model, WireLog &wire, Pacer &pacer, LineNoise &noise) {
    std::printf("PORT %s\n", pty.slave_path().c_str());
    std::fflush(stdout);

    std::array<uint8_t, 65536> buf{};
    while (!g_stop && !model.hangup_due()) {
        std::array<pollfd, 2> fds = {{{pty.master(), POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}}};
        const int ready = poll(fds.data(), fds.size(), poll_timeout_ms(model));
        if (ready < 0 && errno != EINTR) return fail(std::string("poll: ") + std::strerror(errno));
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            const ssize_t n = read(pty.master(), buf.data(), buf.size());
            if (n < 0 && errno != EAGAIN && errno != EINTR) return fail(std::string("read: ") + std::strerror(errno));
            if (n > 0) {
                const auto bytes = std::span<uint8_t>(buf.data(), static_cast<std::size_t>(n));
                wire.received(bytes);
                const uint32_t baud = pty.line_rate();
                noise.apply(bytes, baud, LineDir::ToDevice);
                pacer.received(bytes.size(), baud);
                if constexpr (std::is_same_v<Model, Device>)
                    model.on_bytes(bytes, baud, Clock::now());
                else
                    model.on_bytes(bytes, Clock::now());  // a replay follows the trace, not the rates
            }
        }
        model.on_idle(Clock::now());
    }
    return 0;
}

}  // namespace

int run_simulator(const Options &opts) {
    if (!install_stop_signals()) return fail("cannot install signal handlers");
    std::string error;
    ReplayScript script;
    if (!opts.replay.empty() && !load_script(opts.replay, script, error)) return fail(error);
    Flash flash;
    if (opts.replay.empty() && !flash.open(opts.flash, opts.ap_size, opts.cp_size, error)) return fail(error);
    EventLog events(opts.faults);
    if (!opts.record.empty() && !events.open(opts.record, error)) return fail(error);
    WireLog wire;
    if (!opts.wire.empty() && !wire.open(opts.wire, error)) return fail(error);
    Pty pty;
    if (!pty.open(error)) return fail(error);
    if (!opts.link.empty() && !pty.make_link(opts.link, error)) return fail(error);

    Pacer pacer(opts);
    LineNoise noise(opts.noise, [&](LineDir dir, uint64_t bit) {
        events.record("noise", std::string(dir == LineDir::ToDevice ? "to=device" : "to=host") +
                                   " bit=" + std::to_string(bit));
    });
    // The wire log shows the line at the host's end: what it sent, what reached it.
    std::vector<uint8_t> noisy;
    const auto send = [&](std::span<const uint8_t> bytes) {
        const uint32_t baud = pty.line_rate();
        noisy.assign(bytes.begin(), bytes.end());
        noise.apply(noisy, baud, LineDir::ToHost);
        pacer.sending(noisy.size(), baud);
        wire.sent(write_answer(pty.master(), noisy));
    };
    int rc = 0;
    if (opts.replay.empty()) {
        Device dev(opts, flash, events, send);
        rc = serve(pty, dev, wire, pacer, noise);
    } else {
        Replayer replayer(std::move(script), events, send, Clock::now());
        rc = serve(pty, replayer, wire, pacer, noise);
    }
    pty.close();  // a hang-up fault: the host sees the line drop
    flash.close();
    return rc;
}

}  // namespace sim
