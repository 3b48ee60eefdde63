// The uploader of a server record (see uploader.h).
#include "uploader.h"

#include <cJSON.h>

#include <algorithm>

#include "record_time.h"

namespace station {
namespace {

// Rows per transaction: a whole station's burst in one, a bounded statement count.
constexpr std::size_t BATCH_ROWS = 512;
constexpr std::chrono::milliseconds CONNECT_WITHIN{10000};
// The wait after a failed attempt doubles up to this: a server that is back
// is seen within seconds, one that is away is not hammered.
constexpr std::chrono::milliseconds BACKOFF_MIN{250}, BACKOFF_MAX{8000};
// While the station waits for the end, it tries more often.
constexpr std::chrono::milliseconds BACKOFF_HURRY{500};

struct DeleteJson {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

// The statement's parameters taken from a spooled row; nothing when its data is not an object.
std::optional<std::vector<pg::Value>> params_of(const UploadStatement &st, const SpoolRow &row) {
    const std::unique_ptr<cJSON, DeleteJson> data(cJSON_Parse(row.data.c_str()));
    if (!data || !cJSON_IsObject(data.get())) return std::nullopt;
    std::vector<pg::Value> out;
    for (const std::string &name : st.params) {
        if (name == "uuid") out.emplace_back(row.uuid);
        else if (name == "parent_uuid") out.emplace_back(row.parentUuid);
        else {
            const cJSON *v = cJSON_GetObjectItemCaseSensitive(data.get(), name.c_str());
            out.push_back(cJSON_IsString(v) ? pg::Value(v->valuestring) : pg::Value());
        }
    }
    return out;
}

}  // namespace

std::string status_line(const UploadStatus &s) {
    std::string line = "record: " + std::to_string(s.waiting) + (s.waiting == 1 ? " row" : " rows") + " waiting";
    if (s.unreachable) line += " (server unreachable since " + s.since + ")";
    return line;
}

Uploader::Uploader(std::shared_ptr<Spool> spool, std::string uri, ServerLayout layout,
                   std::function<void(const UploadStatus &)> onChange)
    : spool_(std::move(spool)), uri_(std::move(uri)), layout_(std::move(layout)), onChange_(std::move(onChange)) {}

Uploader::~Uploader() { stop(); }

void Uploader::start(std::unique_ptr<pg::Connection> first, const UploadStatus &initial) {
    conn_ = std::move(first);  // its statements are prepared on the thread: a locked table holds up no device
    prepared_ = false;
    status_ = initial;
    refresh_count();
    thread_ = std::thread([this] { thread_main(); });
}

void Uploader::notify() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dirty_ = true;
    }
    changed_.notify_all();
}

void Uploader::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    waker_.wake();  // a statement or connect under way gives up now
    if (thread_.joinable()) thread_.join();
}

UploadStatus Uploader::status() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

bool Uploader::drain(std::chrono::milliseconds within) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        hurry_ = true;
    }
    changed_.notify_all();
    refresh_count();  // counts the caller's last rows too
    std::unique_lock<std::mutex> lock(mutex_);
    const bool done = statusChanged_.wait_for(lock, within, [&] { return status_.waiting == 0; });
    hurry_ = false;
    return done;
}

// Counted and stored under one lock: a count read before a later one cannot
// overwrite it.
void Uploader::refresh_count() {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string error;
    if (const auto n = spool_->waiting_count(error)) status_.waiting = *n;
    statusChanged_.notify_all();
}

// A change between reachable and unreachable is told once.
void Uploader::note(bool ok, const std::string &error) {
    UploadStatus now;
    bool changed;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        changed = status_.unreachable == ok;
        if (!ok && !status_.unreachable) status_.since = utc_now_text().substr(11, 8);
        status_.unreachable = !ok;
        status_.error = ok ? "" : error;
        now = status_;
    }
    if (changed && onChange_) onChange_(now);
}

void Uploader::wait_for_work() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || dirty_; });
}

// Until the back-off has passed, or the station hurries (then at most
// BACKOFF_HURRY), or stops; a row written meanwhile only updates the count.
void Uploader::wait_backoff(std::chrono::milliseconds backoff) {
    const auto until = std::chrono::steady_clock::now() + backoff;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        const bool hurried = hurry_;
        const auto deadline = hurried ? std::min(until, std::chrono::steady_clock::now() + BACKOFF_HURRY) : until;
        if (!changed_.wait_until(lock, deadline, [&] { return stop_ || dirty_ || hurry_ != hurried; })) return;
        if (dirty_) {
            dirty_ = false;
            lock.unlock();
            refresh_count();
            lock.lock();
        }
    }
}

void Uploader::thread_main() {
    std::chrono::milliseconds backoff = BACKOFF_MIN;
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            dirty_ = false;
        }
        std::string error;
        const auto rows = spool_->waiting(BATCH_ROWS, error);
        refresh_count();
        if (rows && rows->empty()) {
            wait_for_work();
            continue;
        }
        if (rows && send(*rows, error) && spool_->mark_sent(*rows, error)) {
            note(true, "");
            backoff = BACKOFF_MIN;
            continue;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;  // cut short by the exit, not by the server
        }
        note(false, error);
        wait_backoff(backoff);
        backoff = std::min(backoff * 2, BACKOFF_MAX);
    }
}

bool Uploader::connect(std::string &error) {
    if (conn_ && !prepared_) {
        prepared_ = prepare_statements(*conn_, error);
        if (!prepared_) conn_.reset();
        return prepared_;
    }
    if (conn_) return true;
    auto conn = pg::Connection::open(uri_, waker_, CONNECT_WITHIN, error);
    if (!conn || layout_.check(*conn, error) != SetUp::Ok || !prepare_statements(*conn, error)) return false;
    conn_ = std::move(conn);
    return true;
}

bool Uploader::prepare_statements(pg::Connection &conn, std::string &error) const {
    for (const UploadStatement &st : layout_.statements) {
        const pg::Result r = conn.prepare(st.table, st.sql, static_cast<int>(st.params.size()));
        if (!r.ok) {
            error = r.error;
            return false;
        }
    }
    return true;
}

// One transaction for the batch; false (with `error`) when it did not commit,
// so the rows stay waiting and go again. A commit whose answer was lost may
// have landed: the statements are upserts by uuid, so a second time changes nothing.
bool Uploader::send(const std::vector<SpoolRow> &rows, std::string &error) {
    if (!connect(error)) return false;
    const auto failed = [&](const pg::Result &r) {
        error = r.error;
        if (r.connectionLost || !conn_->run("ROLLBACK").ok) conn_.reset();
        return false;
    };
    pg::Result r = conn_->run("BEGIN");
    if (!r.ok) return failed(r);
    for (const SpoolRow &row : rows) {
        const auto st = std::find_if(layout_.statements.begin(), layout_.statements.end(),
                                     [&](const UploadStatement &s) { return s.table == row.table; });
        const auto params = st == layout_.statements.end() ? std::nullopt : params_of(*st, row);
        if (!params) {
            r = {};
            r.error = "the spooled row " + std::to_string(row.seq) + " of " + row.table + " cannot be sent";
            return failed(r);
        }
        r = conn_->run_prepared(st->table, *params);
        if (!r.ok) return failed(r);
        if (r.affected != 1) {
            r.ok = false;
            r.error = "the row " + row.uuid + " of " + row.table + " did not land (the row it belongs to is missing)";
            return failed(r);
        }
    }
    r = conn_->run("COMMIT");
    if (!r.ok) {
        error = r.error;
        conn_.reset();
        return false;
    }
    return true;
}

}  // namespace station
