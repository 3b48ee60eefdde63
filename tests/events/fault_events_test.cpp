// The fault matrix with QUILLO_EVENTS set: every cell, through Quillo and
// through the library's C host, ends in exactly one result event, whose class
// and stage the table below gives. (tests/robustness checks the same cells'
// exit statuses, log lines, timing and contents.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "events_support.h"
#include "fault_matrix.h"

namespace {

using fm::Fault;
using fm::Front;

// Per row: the stage a failure ends in, the class of a device that falls
// silent (or hangs up, or dies) there, and of one that refuses for good.
struct RowClasses {
    const char *id;
    const char *stage;
    const char *silent;
    const char *refused;
};

const RowClasses CLASSES[] = {
    {"BootRomSync", "boot_rom_sync", "no_boot_rom", "no_boot_rom"},
    {"Header", "agent_download", "agent_download", "agent_download"},
    {"AgentDownload", "agent_download", "agent_download", "agent_download"},
    {"ImageHeader", "burn", "no_answer", "refused"},
    // A refused handshake is one that is never echoed.
    {"LpcHandshake", "burn", "no_answer", "no_answer"},
    {"BurnOne", "burn", "no_answer", "refused"},
    {"FirstChunk", "burn", "no_answer", "refused"},
    {"MiddleChunk", "burn", "no_answer", "refused"},
    {"LastChunk", "burn", "no_answer", "refused"},
    {"BurnStatus", "burn", "no_answer", "refused"},
    {"ErasePiece", "erase", "no_answer", "refused"},
    {"ReadPiece", "read", "no_answer", "refused"},
    {"Reset", "reset", "no_answer", "refused"},
    {"At", "boot_rom_sync", "no_boot_rom", "no_boot_rom"},
};

const RowClasses &classes_of(const fm::Row &row) {
    for (const RowClasses &c : CLASSES)
        if (std::string(c.id) == row.id) return c;
    throw std::runtime_error(std::string("no classes for row ") + row.id);
}

// The result line check_events.py prints for a failed cell.
std::string expected_failure(const fm::Row &row, Fault f, Front front) {
    const RowClasses &c = classes_of(row);
    const auto failed = [](const std::string &cls, const std::string &stage) {
        return "result failed " + cls + " " + stage;
    };
    // The library sends the AT line on a port of its own, then cannot open the vanished line.
    if (row.act == fm::Act::BurnAt && front == Front::Library) return failed("port_open", "at_reset");
    if (f == Fault::ShortAnswer && row.act == fm::Act::Read) return failed("bad_answer", c.stage);
    const bool refused = f == Fault::RefusedOut || (fm::late_spec(f) && fm::late_spec(f)->nextRefused);
    // A damaged answer to the reset: the restarted device hears the retries no more.
    return failed(refused ? c.refused : c.silent, c.stage);
}

struct Param {
    Front front;
    std::size_t row;
};

void PrintTo(const Param &p, std::ostream *os) { *os << fm::front_name(p.front) << " " << fm::rows()[p.row].stage; }

std::string param_name(const testing::TestParamInfo<Param> &info) {
    return std::string(info.param.front == Front::Cli ? "Quillo_" : "Library_") + fm::rows()[info.param.row].id;
}

std::vector<Param> all_params() {
    std::vector<Param> p;
    for (Front f : {Front::Cli, Front::Library})
        for (std::size_t i = 0; i < fm::rows().size(); ++i) p.push_back({f, i});
    return p;
}

class FaultEvents : public testing::TestWithParam<Param> {};

TEST_P(FaultEvents, EveryCellEndsInOneResultOfItsClass) {
    const fm::Row &row = fm::rows()[GetParam().row];
    qt::TempDir dir;
    int cell = 0;
    for (Fault fault : fm::FAULTS) {
        SCOPED_TRACE(std::string(row.stage) + " / " + fm::fault_name(fault));
        // The cell's programs inherit it; a following run of the cell appends a run of its own.
        const std::string file = dir.file("cell" + std::to_string(++cell) + ".ndjson");
        setenv("QUILLO_EVENTS", file.c_str(), 1);
        const fm::CellResult c = fm::run_cell(row, fault, GetParam().front);
        unsetenv("QUILLO_EVENTS");
        const fm::Expect e = fm::expected(row, fault, GetParam().front, c.port);
        if (!e.runs) continue;
        const auto runs = ev::check(file);
        ASSERT_EQ(runs.status, 0) << runs.err << "\nlog:\n" << c.log;
        // The faulted run is the first; check_events.py holds each run to one result.
        const auto lines = qt::lines_of(runs.out);
        const auto result = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
            return l.rfind("result ", 0) == 0;
        });
        ASSERT_NE(result, lines.end()) << runs.out;
        EXPECT_EQ(*result, e.success ? "result ok" : expected_failure(row, fault, GetParam().front))
            << runs.out << "\nlog:\n" << c.log;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultEvents, testing::ValuesIn(all_params()), param_name);

}  // namespace
