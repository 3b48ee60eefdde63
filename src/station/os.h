// What the station asks of the system (os_posix.cpp, os_win32.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace station {

// Whether the view may draw in place: standard error is a terminal.
bool stderr_is_terminal();
// The character cells of the terminal on standard error, read anew at each
// redraw so that the view follows a resize (SIGWINCH needs no handler of its
// own then); 0 where unknown.
struct TerminalSize {
    int columns = 0;
    int rows = 0;
};
TerminalSize stderr_terminal_size();
// This machine's name, for the record; empty when unknown.
std::string host_name();

// The names that leave a folder, seen as they leave, so that a device that
// goes and comes back between two scans is still seen to have gone. Linux:
// inotify on the folder (watched from the moment it exists); Windows: nothing
// is watched, the scans alone decide.
class FolderChanges {
public:
    explicit FolderChanges(std::string dir);
    ~FolderChanges();
    FolderChanges(const FolderChanges &) = delete;
    FolderChanges &operator=(const FolderChanges &) = delete;

    // Waits up to `timeout_ms` for a change in the folder or an interruption;
    // the names (without the folder) that left meanwhile.
    std::vector<std::string> wait(int timeout_ms);

private:
    struct Watch;
    std::string dir_;
    std::unique_ptr<Watch> watch_;
};

}  // namespace station
