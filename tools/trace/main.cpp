// quillo-trace: a wire trace that QUILLO_TRACE recorded, one line per frame,
// then a summary. Exit status 0 once the file is read, 2 for a file that is
// not such a trace (or is cut short: what came before is still shown).
#include <cstdio>
#include <cstring>
#include <string>

#include "pcapng_reader.h"
#include "trace_decoder.h"
#include "version.h"

namespace {

// Prints a recorded wire trace as text. main parses the options, has pcapng::read_trace load the
// file and trace_decode::decode turn it into lines and a summary, then renders head, listing and
// summary into one string written to stdout. Messages about a bad file go to stderr. A file that
// breaks off partway is still decoded as far as it was read, and that is reported after the
// output.
constexpr int EXIT_BAD_FILE = 2;

const char *const USAGE =
    "usage: quillo-trace [--summary] FILE\n"
    "Prints a wire trace that QUILLO_TRACE=FILE recorded: one line per frame, handshake\n"
    "word, AT line, port opening and failed read, with the frame's fields and check\n"
    "values, then a summary (stages, bytes and frames each way, retries, the first anomaly\n"
    "by its packet number and time). How the run was started (command line or library\n"
    "call, version, configuration file and digest) heads the output.\n"
    "\n"
    "  --summary      print the summary only\n"
    "  -h, --help     show this text\n"
    "  -v, --version  print the version\n"
    "\n"
    "Exit status: 0 when the file was read, 2 when it is not a trace (or is cut short).\n";

void put(const std::string &s, std::FILE *to) { (void)std::fwrite(s.data(), 1, s.size(), to); }

// The reader's message without the path it begins with, which ours names.
std::string reason(const std::string &error, const std::string &path) {
    // With path "a.trace", "a.trace: bad block" becomes "bad block"; a message without that prefix
    // passes unchanged.
    const std::string prefix = path + ": ";
    return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

}  // namespace

int main(int argc, char **argv) {
    bool summaryOnly = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            put(USAGE, stdout);
            return 0;
        }
        if (a == "-v" || a == "--version") {
            put("quillo-trace version " QUILLO_VERSION_TEXT "\n", stdout);
            return 0;
        }
        if (a == "--summary") {
            summaryOnly = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // A lone "-" does not get here; it is taken as the file name and handed to the reader
            // as it is.
            put("quillo-trace: unknown option " + a + "\n" + USAGE, stderr);
            return EXIT_BAD_FILE;
        } else if (path.empty()) {
            path = a;
        } else {
            put("quillo-trace: one file at a time\n" + std::string(USAGE), stderr);
            return EXIT_BAD_FILE;
        }
    }
    if (path.empty()) {
        put(USAGE, stderr);
        return EXIT_BAD_FILE;
    }

    pcapng::Trace trace;
    std::string readError;
    const bool whole = pcapng::read_trace(path, trace, readError);
    // A failed read that still yielded an interface or a transfer goes on to the decoder; giving
    // up is for a file that yielded neither.
    if (!whole && trace.interfaces.empty() && trace.transfers.empty()) {
        // A message that starts with "cannot read" is printed as it stands, since the file's
        // contents were not what failed. Other messages are reworded to say that the file is no
        // Quillo trace.
        const bool unreadable = readError.rfind("cannot read", 0) == 0;
        put("quillo-trace: " +
                (unreadable ? readError : path + " is not a Quillo trace (" + reason(readError, path) + ")") + "\n",
            stderr);
        return EXIT_BAD_FILE;
    }
    trace_decode::Decoded decoded;
    std::string decodeError;
    if (!trace_decode::decode(trace, decoded, decodeError)) {
        put("quillo-trace: " + path + " is not a Quillo trace (" + decodeError + ")\n", stderr);
        return EXIT_BAD_FILE;
    }
    std::string out = trace_decode::render_head(decoded);
    if (!out.empty()) out += "\n";
    if (!summaryOnly) out += trace_decode::render_listing(decoded) + "\n";
    out += trace_decode::render_summary(decoded);
    put(out, stdout);
    // Flushing here brings out a write failure, which gets status 1, apart from the 2 for a bad
    // file. It also puts the listing out ahead of the note on stderr below.
    if (std::fflush(stdout) != 0) return 1;
    if (!whole) {
        put("quillo-trace: " + path + " is cut short (" + reason(readError, path) + "); what came before is shown\n",
            stderr);
        return EXIT_BAD_FILE;
    }
    return 0;
}
