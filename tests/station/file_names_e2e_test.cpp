// Every device's log and trace are files of its own, whatever its name:
// names that read the same once made fit for a file name, and a name too long
// for one, each get a file that no other device writes.
#include <set>

#include "station_fixture.h"

namespace {

using st::Strings;

class StationFileNames : public st::StationTest {};

TEST_F(StationFileNames, EveryDeviceHasALogAndATraceOfItsOwn) {
    add_image(e2e::KIND_AP, 0x0, 0x1000);
    const std::string links = dir_.file("links"), logs = dir_.file("logs"), traces = dir_.file("traces");
    qt::fs::create_directories(links);
    // "a b" reads as "a_b" in a file name, and the third takes the second's "-2".
    // A 255-byte name leaves no room for an extension.
    Strings names = {"a b", "a_b", "a_b-2", std::string(255, 'n')};
    Strings ports;
    for (const std::string &name : names) {
        ports.push_back(links + "/" + name);
        qt::fs::create_symlink(device().port(), ports.back());
    }
    const std::string db = dir_.file("record.db");
    Strings args = {"-c", cfg(), "-b", "AP", "--record", db, "--log-dir", logs, "--trace-dir", traces};
    args.insert(args.end(), ports.begin(), ports.end());
    const auto r = station(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(qt::lines_of(r.out).back(), "4 devices: 4 ok, 0 failed");

    const auto rows = qt::query_rows(db, "SELECT port, log_path FROM device_runs");
    ASSERT_EQ(rows.size(), names.size());
    std::set<std::string> logPaths, traceNames;
    for (const Strings &row : rows) {
        SCOPED_TRACE(row[0]);
        const qt::fs::path log(row[1]);
        EXPECT_TRUE(logPaths.insert(row[1]).second);
        EXPECT_EQ(log.parent_path(), qt::fs::path(logs));
        EXPECT_LE(log.filename().string().size() + 3, 255u);  // room for ".pcapng" too
        // The log is this device's alone: Quillo's lines for its port, once.
        const auto msgs = qt::log_messages(qt::read_text(row[1]));
        // A path longer than a port name may be is opened as the device it leads to.
        const std::string opened = row[0].size() < 256 ? row[0] : qt::fs::canonical(row[0]).string();
        EXPECT_EQ(e2e::count_of(msgs, "Open com port success, port = " + opened), 2u) << row[1];
        EXPECT_EQ(e2e::count_of(msgs, "Burn action success"), 1u) << row[1];
        // Its trace is named as its log, and holds one pcapng section.
        const qt::fs::path trace = qt::fs::path(traces) / log.filename().replace_extension(".pcapng");
        traceNames.insert(trace.filename().string());
        const auto bytes = qt::read_bytes(trace.string());
        ASSERT_GE(bytes.size(), 28u) << trace;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0x0A, 0x0D, 0x0D, 0x0A}));
    }
    EXPECT_EQ(traceNames.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(devices_[i]->events("image").size(), 1u) << names[i];
}

}  // namespace
