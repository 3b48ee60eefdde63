// The fault matrix end to end: every stage of every action, every kind of
// fault, through Quillo and through the library's C host. One test per row
// and deliverable, so that ctest runs the rows side by side.
#include <gtest/gtest.h>

#include "fault_matrix.h"

namespace {

using fm::Front;

struct Param {
    Front front;
    std::size_t row;
};

void PrintTo(const Param &p, std::ostream *os) {
    *os << fm::front_name(p.front) << " " << fm::rows()[p.row].stage;
}

std::string param_name(const testing::TestParamInfo<Param> &info) {
    return std::string(info.param.front == Front::Cli ? "Quillo_" : "Library_") + fm::rows()[info.param.row].id;
}

std::vector<Param> all_params() {
    std::vector<Param> p;
    for (Front f : {Front::Cli, Front::Library})
        for (std::size_t i = 0; i < fm::rows().size(); ++i) p.push_back({f, i});
    return p;
}

std::string joined(const fm::Strings &lines) {
    std::string s;
    for (const auto &l : lines) s += "  " + l + "\n";
    return s.empty() ? "  (none)\n" : s;
}

class FaultMatrix : public testing::TestWithParam<Param> {};

TEST_P(FaultMatrix, EveryFaultEndsAsItMust) {
    const fm::Row &row = fm::rows()[GetParam().row];
    for (fm::Fault fault : fm::FAULTS) {
        SCOPED_TRACE(std::string(row.stage) + " / " + fm::fault_name(fault));
        const fm::CellResult c = fm::run_cell(row, fault, GetParam().front);
        // The AT row's expected lines name the port, known once the device runs.
        const fm::Expect e = fm::expected(row, fault, GetParam().front, c.port);
        if (!e.runs) {
            EXPECT_FALSE(c.ran);
            continue;
        }
        const std::string shown = "log:\n" + c.log;
        if (e.success) {
            EXPECT_EQ(c.status, 0) << shown;
            EXPECT_TRUE(c.errors.empty()) << "ERROR lines:\n" << joined(c.errors) << shown;
        } else {
            EXPECT_EQ(c.status, 255) << shown;
            EXPECT_EQ(c.errors, e.errors) << shown;
        }
        EXPECT_LE(c.seconds, c.bound) << "the retry budgets allow " << c.bound << " s\n" << shown;
        EXPECT_TRUE(c.contentsOk) << c.contentsNote << "\n" << shown;
        if (c.nextChecked) {
            EXPECT_TRUE(c.nextOpened) << "the following run did not open the port\n" << shown;
        }
        if (fault == fm::Fault::Killed) {
            EXPECT_TRUE(c.killed) << "the device never reached the fault\n" << shown;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, testing::ValuesIn(all_params()), param_name);

}  // namespace
