// The port that records what it passes on (see trace.h).
#include <string>

#include "interrupt.h"
#include "trace.h"

TracingPort::TracingPort(std::unique_ptr<Port> inner, TraceFile &trace, LogSink &log, std::string originComment)
    : inner_(std::move(inner)), trace_(trace), log_(log), originComment_(std::move(originComment)) {}

// Every opening that succeeds is an interface of its own: a reopen at the
// agent's rate shows as the rate changing.
int32_t TracingPort::open_port(const char *portName, uint32_t baud, uint32_t timeout_ms) {
    const int32_t rc = inner_->open_port(portName, baud, timeout_ms);
    if (rc != 0) return rc;
    interface_ = trace_.add_interface(log_, portName ? portName : "", baud, originComment_);
    originComment_.clear();  // the first opening carries it
    return rc;
}

int32_t TracingPort::close_port() { return inner_->close_port(); }

// What the port took: all of it, or, when the write failed, nothing is known
// to have left, and the attempt is recorded with a comment.
// An operation that fails once the run is interrupted failed for that reason:
// it is recorded so, and it is the trace's last.
int32_t TracingPort::write_data(const uint8_t *data, uint64_t size) {
    const int32_t rc = inner_->write_data(data, size);
    if (rc != 0 && interrupt_requested()) {
        trace_.add_interruption(log_, interface_, TRACE_OUTBOUND, {data, data ? static_cast<std::size_t>(size) : 0},
                                interrupt_signal());
    } else if (data && size != 0) {
        trace_.add_transfer(log_, interface_, TRACE_OUTBOUND, {data, static_cast<std::size_t>(size)},
                            rc == 0 ? "" : "write of " + std::to_string(size) + " bytes failed");
    }
    return rc;
}

int32_t TracingPort::read_data(uint8_t *buffer, uint64_t size) {
    const int32_t rc = inner_->read_data(buffer, size);
    const uint64_t got = rc == 0 ? size : inner_->last_read_count();
    if (rc != 0 && interrupt_requested()) {
        trace_.add_interruption(log_, interface_, TRACE_INBOUND, {buffer, buffer ? static_cast<std::size_t>(got) : 0},
                                interrupt_signal());
    } else if (buffer) {
        trace_.add_transfer(log_, interface_, TRACE_INBOUND, {buffer, static_cast<std::size_t>(got)},
                            rc == 0 ? "" : "read of " + std::to_string(size) + " bytes failed");
    }
    return rc;
}

int32_t TracingPort::clear_read_buffer() { return inner_->clear_read_buffer(); }

int32_t TracingPort::last_open_error() const { return inner_->last_open_error(); }

uint64_t TracingPort::last_read_count() const { return inner_->last_read_count(); }

void TracingPort::pause_ms(int32_t ms) { inner_->pause_ms(ms); }

std::unique_ptr<Port> traced(std::unique_ptr<Port> inner, TraceFile *trace, LogSink &log,
                             std::string originComment) {
    if (!trace) return inner;
    return std::make_unique<TracingPort>(std::move(inner), *trace, log, std::move(originComment));
}
