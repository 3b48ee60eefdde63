// Captures what the process writes to standard output (fd 1) while alive.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "test_files.h"

class StdoutCapture {
public:
    StdoutCapture() {
        std::fflush(stdout);
        // A file in a folder of its own, not tmpfile(): the Windows runtime makes
        // that one in the root of the drive, where test programs run side by
        // side take the same names.
        file_ = std::fopen(dir_.file("stdout").c_str(), "w+b");
        saved_ = dup(1);
        if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), 1) < 0) throw std::runtime_error("cannot capture stdout");
    }
    ~StdoutCapture() {
        restore();
        if (file_ != nullptr) std::fclose(file_);
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Stops capturing and returns everything written so far.
    std::string text() {
        restore();
        std::string out;
        std::rewind(file_);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) out.append(buf, n);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }

    qt::TempDir dir_;  // outlives file_, closed in the destructor
    std::FILE *file_ = nullptr;
    int saved_ = -1;
};
