// Every failure says why: what Quillo adds on standard error about a port
// that did not open, or a board whose agent still runs, the station puts into
// the device's log, its row's error and the summary.
#include <sys/file.h>

#include "station_fixture.h"

namespace {

using st::Strings;

constexpr const char *AGENT_RUNNING =
    "the agent is already running: use -s, or reset the device with -r after the burn";

class StationFailureReasons : public st::StationTest {};

TEST_F(StationFailureReasons, TheRowSaysWhyTheDeviceFailed) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    // Another program's hold on a port: the lock the station's opening takes too.
    const std::string held = device().port();
    const rb::Fd holder(open(held.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    const std::string missing = dir_.file("ttyUSB9");
    const std::string agent = device({"--agent-running", "921600"}).port(), silent = device({"--silent"}).port();
    const struct {
        std::string port;
        std::string error;  // the whole row error, or its beginning when `prefix`
        bool prefix;
    } rows[] = {
        {held,
         "Open com port fail, port = " + held +
             ": Device or resource busy; another program holds the port: close it and try again",
         false},
        {missing, "Open com port fail, port = " + missing + ": No such file or directory; ", true},
        {agent, std::string("DL boot sync fail: ") + AGENT_RUNNING, false},
        {silent, "DL boot sync fail", false},  // nothing answers: no more to say
    };
    const std::string db = dir_.file("record.db");
    Strings args = {"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", dir_.file("logs")};
    for (const auto &row : rows) args.push_back(row.port);
    const auto r = station(args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    for (const auto &row : rows) {
        SCOPED_TRACE(row.port);
        const auto found = qt::query_rows(db, "SELECT result, error, log_path FROM device_runs WHERE port = '" +
                                                  row.port + "'");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0][0], "failed");
        const std::string &error = found[0][1];
        if (row.prefix) EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
        else EXPECT_EQ(error, row.error);
        // The summary shows the same; the log has the reason on a line of its own.
        EXPECT_NE(r.out.find(error), std::string::npos) << r.out;
        const Strings errors = qt::log_messages(qt::read_text(found[0][2]), "ERROR");
        ASSERT_FALSE(errors.empty());
        std::string joined = errors[0];
        for (std::size_t i = 1; i < errors.size(); ++i) joined += ": " + errors[i];
        EXPECT_EQ(joined, error);
    }
    // The agent was asked once, at its rate; the silent board's line stays as Quillo's.
    EXPECT_EQ(devices_[1]->events("lpc_sync").size(), 1u) << e2e::events_text(*devices_[1]);
}

}  // namespace
