// The fault matrix as a table: every stage (row) of every action against
// every kind of fault (column), run end to end against quillo-sim, each cell
// showing its outcome ("ok" success, "-1" failure) and the run's duration,
// marked "!" when it is not the expected outcome (see
// tests/robustness/fault_matrix.h). Exit status 1 when any cell is marked "!".
//
//   cmake --build build --target matrix_bench && build/bench/matrix/matrix_bench [quillo|library|both]
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fault_matrix.h"

namespace {

constexpr int STAGE_WIDTH = 15;
constexpr int CELL_WIDTH = 15;
constexpr const auto &COLUMNS = fm::FAULTS;

int print_matrix(fm::Front front) {
    std::printf("\n%s, uart_timeout 5 ms (erase and read 10, AT 20); each cell: outcome and duration\n"
                "late Nrb: answers N receive budgets (8 read attempts) late, x2 twice in a row, x1 once;\n"
                "no: the piece after refused for good\n",
                fm::front_name(front));
    std::printf("%-*s", STAGE_WIDTH, "stage");
    for (fm::Fault f : COLUMNS) std::printf("%-*s", CELL_WIDTH, fm::fault_name(f));
    std::printf("the stage's error\n");
    int wrong = 0;
    std::vector<std::string> notes;
    for (const fm::Row &row : fm::rows()) {
        std::printf("%-*s", STAGE_WIDTH, row.stage);
        std::fflush(stdout);
        for (fm::Fault f : COLUMNS) {
            const fm::CellResult c = fm::run_cell(row, f, front);
            const fm::Expect e = fm::expected(row, f, front, c.port);
            if (!fm::matches(c, e)) {
                ++wrong;
                std::string errs;
                for (const auto &l : c.errors) errs += " [" + l + "]";
                notes.push_back(std::string(row.stage) + " / " + fm::fault_name(f) + ": ! status " +
                                std::to_string(c.status) + errs + (c.contentsOk ? "" : " " + c.contentsNote) +
                                (c.nextChecked && !c.nextOpened ? " port not reopened" : ""));
            }
            std::printf("%-*s", CELL_WIDTH, fm::cell_text(c, e).c_str());
            std::fflush(stdout);
        }
        std::string errs;
        for (const auto &l : fm::expected(row, fm::Fault::HangUp, front, "PORT").errors)
            errs += (errs.empty() ? "" : " / ") + l;
        std::printf("%s\n", errs.c_str());
    }
    for (const auto &n : notes) std::printf("  %s\n", n.c_str());
    return wrong;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string which = argc > 1 ? argv[1] : "both";
    if (which != "quillo" && which != "library" && which != "both") {
        std::fprintf(stderr, "usage: matrix_bench [quillo|library|both]\n");
        return 2;
    }
    int wrong = 0;
    if (which != "library") wrong += print_matrix(fm::Front::Cli);
    if (which != "quillo") wrong += print_matrix(fm::Front::Library);
    std::printf("\n%d cell(s) not as expected\n", wrong);
    return wrong == 0 ? 0 : 1;
}
