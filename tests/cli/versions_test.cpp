// Every program says its version the same way: `-v` and `--version` print
// "<program> version V<project version>" on standard output and end the run.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "version.h"

namespace {

TEST(Versions, EveryProgramPrintsItsVersion) {
    const struct {
        const char *bin;
        const char *name;
    } programs[] = {
        {QUILLO_BIN, "Quillo"},
        {QUILLO_STATION_BIN, "quillo-station"},
        {QUILLO_TRACE_BIN, "quillo-trace"},
        {QUILLO_SIM_BIN, "quillo-sim"},
    };
    for (const auto &p : programs)
        for (const char *option : {"-v", "--version"}) {
            SCOPED_TRACE(std::string(p.name) + " " + option);
            const auto r = qt::run_program(p.bin, {option});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, std::string(p.name) + " version " QUILLO_VERSION_TEXT "\n");
            EXPECT_EQ(r.err, "");
        }
}

}  // namespace
