// The Quillo command line: help and version, option errors, over-long
// arguments, dispatch of the action named last.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Runs the real Quillo binary with many argument lists and compares its exit status, standard
// output and standard error. The help text is pinned in full and reused wherever a run should end
// in help, so a change to an option's description has to be made here too. The cases go from
// options that end the run, through options that cannot be parsed, to a parsed command line that
// names no action or names split.
const std::string kHelp =
    "Quillo is a tool to burn image files\n"
    "\n"
    "USAGE:\n"
    "    Quillo [options] <command> [<arguments...>]\n"
    "\n"
    "VERSION:\n"
    "    V1.1.0\n"
    "\n"
    "OPTIONS:\n"
    "    -p, --port              Set uart or usb port\n"
    "    -c, --cfgfile           Set configuretion file path\n"
    "    -b, --burn              Burn image,params: [BL|AP|CP|FF|OTHER1|OTHER2|OTHER3|OTHER4|OTHER5]\n"
    "    -B, --burnlist          Burn image list, params: [BL|AP|CP|FF] [BL|AP|CP|FF] [BL|AP|CP|FF|..]...\n"
    "    -e, --erase             Erase specified section: [addr] [length] [type]\n"
    "    -E, --eraselist         Erase flash type list, params: [all|nvm|cal] [all|nvm|cal] [all|nvm|cal]\n"
    "    -R, --readmem,          Read memory from UE, params: [addr] [length] [path]\n"
    "    -r, --reset             System reset after burn\n"
    "    -s, --skip              Skip agent boot download\n"
    "    -v, --version           Print tool version\n"
    "    -h, --help              Print help information\n";

const std::string kUnsupported = "Unsupported action: ";

TEST(Cli, NoArgumentsPrintsTheHelp) {
    const auto r = qt::run_quillo({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHelp);
    // Nine lines up to and including OPTIONS: and one for each of the eleven options make 20.
    EXPECT_EQ(qt::lines_of(r.out).size(), 20u);
    EXPECT_EQ(r.err, "");
}

// Options take effect in the order given: -v before -h prints the version alone, and an action
// named earlier, such as -b BL, has not run by the time -h ends the run.
TEST(Cli, HelpAndVersionEndTheRunWhereTheyStand) {
    const std::string version = "Quillo version V1.1.0\n";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-v"}, version},
        {{"--version"}, version},
        {{"-h"}, kHelp},
        {{"--help"}, kHelp},
        {{"-b", "BL", "-h"}, kHelp},
        {{"-p", "COM3", "-c", "a.ini", "-S", "-v"}, version},
        {{"-v", "-h"}, version},
    };
    for (const auto &[args, expected] : cases) {
        const auto r = qt::run_quillo(args);
        EXPECT_EQ(r.status, 0) << args.front();
        EXPECT_EQ(r.out, expected) << args.front();
    }
}

// Covers an unknown short option, unknown long ones and options whose argument is absent. The -S
// in front of --burnx=AP is a valid action, there to show that it is not started before the whole
// line has been parsed.
TEST(Cli, BadOptionsPrintTheDiagnosticAndTheHelp) {
    const std::vector<std::string> cases[] = {{"-x"}, {"--bogus"}, {"-S", "--burnx=AP"}, {"-p"}, {"--cfgfile"}};
    for (const auto &args : cases) {
        const auto r = qt::run_quillo(args);
        // An exit code of -1 reaches the parent as 255, since only its low eight bits are kept.
        EXPECT_EQ(r.status, 255) << args.back();
        EXPECT_EQ(r.out, kHelp) << args.back();  // and no action ran
        // The wording is left open; a diagnostic just has to reach standard error.
        EXPECT_NE(r.err, "") << args.back();
    }
}

// Ports, flags and stray words name no action, so the name in the message stays empty and the
// output is the bare prefix without a line end.
TEST(Cli, NoActionOptionIsUnsupported) {
    const std::vector<std::string> cases[] = {
        {"-p", "COM3", "-c", "a.ini"},
        {"-p", "COM3", "stray", "-r", "-s", "words"},
    };
    for (const auto &args : cases) {
        const auto r = qt::run_quillo(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kUnsupported);
    }
}

// Every argument field takes at most its width less the terminator.
TEST(Cli, OverLongArgumentsAreRefused) {
    // width counts the terminator: for -E it is 30, so 29 characters pass, 30 are refused and the
    // message says 29.
    struct Case {
        const char *opt;
        const char *long_name;
        std::size_t width;
    };
    const Case cases[] = {
        {"-p", "port", 256},     {"-c", "cfgfile", 256},  {"-b", "burn", 40},     {"-B", "burnlist", 40},
        {"-e", "erase", 32},     {"-E", "eraselist", 30}, {"-R", "readmem", 280},
    };
    for (const auto &c : cases) {
        const std::string fits(c.width - 1, 'x');
        const std::string too_long(c.width, 'x');
        // -h after the argument shows that parsing got past it.
        auto r = qt::run_quillo({c.opt, fits, "-h"});
        EXPECT_EQ(r.status, 0) << c.long_name;
        EXPECT_EQ(r.out, kHelp) << c.long_name;
        EXPECT_EQ(r.err, "") << c.long_name;

        r = qt::run_quillo({c.opt, too_long, "-h"});
        EXPECT_EQ(r.status, 255) << c.long_name;
        // Had parsing gone on to -h, the help would be here; empty output shows that the run
        // stopped at the argument.
        EXPECT_EQ(r.out, "") << c.long_name;
        EXPECT_EQ(r.err, "Quillo: argument of --" + std::string(c.long_name) + " is too long (at most " +
                             std::to_string(c.width - 1) + " characters)\n");
    }
    // The long form and an attached argument are refused the same way.
    auto r = qt::run_quillo({"--readmem=" + std::string(280, 'y')});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Quillo: argument of --readmem is too long (at most 279 characters)\n");
    r = qt::run_quillo({"-E" + std::string(30, 'z')});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Quillo: argument of --eraselist is too long (at most 29 characters)\n");
}

// Split with a configuration that cannot be read fails in its own words.
TEST(Cli, SplitRunsAndItsFailureBecomesTheExitStatus) {
    qt::TempDir dir;
    // Never created, so split gets as far as loading its configuration and no further.
    const std::string missing = dir.file("missing.ini");
    const std::vector<std::string> cases[] = {
        {"-S"},
        {"--split", "-c", missing},
        {"stray", "-b", "AP", "word", "-S", "-c", missing},  // the last action option wins
        {"-e", "0 1000 0", "--cfgfile=" + missing, "-S"},
    };
    for (const auto &args : cases) {
        const auto r = qt::run_quillo(args, dir.path().string());
        EXPECT_EQ(r.status, 255) << args.front();
        EXPECT_TRUE(qt::contains_line(qt::log_messages(r.out, "ERROR"), "Ini file parse fail")) << r.out;
        // Together with the error above, this shows that dispatch found split, and that the
        // failure came from the action rather than from the name lookup.
        EXPECT_EQ(r.out.find(kUnsupported), std::string::npos) << r.out;
    }
}

}  // namespace
