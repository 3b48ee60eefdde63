// What the station asks of the system on Windows: whether standard error is
// a console that takes the cursor movements (virtual terminal processing
// switched on) and its size, and the computer's name for the record.
#include <windows.h>

#include <string>
#include <vector>

#include "interrupt.h"

#include "os.h"

namespace station {

bool stderr_is_terminal() {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || !GetConsoleMode(err, &mode)) return false;
    return SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The visible window of the console, not its buffer. A console that wraps as
// soon as its last column is written would scroll on a row of full width: the
// view is given one column less.
TerminalSize stderr_terminal_size() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return {};
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return {columns > 1 ? columns - 1 : columns, info.srWindow.Bottom - info.srWindow.Top + 1};
}

std::string host_name() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

struct FolderChanges::Watch {};

FolderChanges::FolderChanges(std::string dir) : dir_(std::move(dir)), watch_(std::make_unique<Watch>()) {}

FolderChanges::~FolderChanges() = default;

// COM ports come and go by name; the scans see them.
std::vector<std::string> FolderChanges::wait(int timeout_ms) {
    (void)wait_for_interrupt(timeout_ms);
    return {};
}

}  // namespace station
