// A terminal of a given size, as far as the station's view needs one:
// printable bytes with the last column's deferred wrap, CR, LF (scrolling at
// the bottom), and the sequences the view sends (cursor up, erase the line,
// erase below). Whatever else arrives is a stray: a control character that
// reached the terminal raw.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

class TerminalScreen {
public:
    TerminalScreen(std::size_t columns, std::size_t rows) : columns_(columns), lines_(rows) {}

    void feed(std::string_view bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == 0x1b) i = escape(bytes, i);
            else if (c == '\r') col_ = 0, pendingWrap_ = false;
            else if (c == '\n') line_feed();
            else if (c < 0x20 || c >= 0x7f) strays.push_back(std::string(1, static_cast<char>(c)));
            else put(static_cast<char>(c));
        }
    }

    // The rows as they stand, trailing blanks left out.
    std::vector<std::string> screen() const {
        std::vector<std::string> out;
        for (std::string l : lines_) {
            l.erase(l.find_last_not_of(' ') + 1);
            out.push_back(l);
        }
        return out;
    }

    // The screen's rows that are not blank.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const std::string &l : screen())
            if (!l.empty()) out.push_back(l);
        return out;
    }

    std::size_t wraps = 0;                 // printable bytes that went past the last column
    std::vector<std::string> scrolledOff;  // rows pushed off the top
    std::vector<std::string> strays;       // bytes and sequences it does not know
    std::vector<std::string> topRows;      // row 0 each time a line ended on it
    std::size_t deepestRow = 0;            // the lowest row the cursor reached

private:
    void put(char c) {
        if (pendingWrap_) {
            ++wraps;
            col_ = 0;
            pendingWrap_ = false;
            line_feed();
        }
        std::string &line = lines_[row_];
        if (line.size() < columns_) line.resize(columns_, ' ');
        line[col_] = c;
        if (col_ + 1 == columns_) pendingWrap_ = true;
        else ++col_;
    }

    void line_feed() {
        pendingWrap_ = false;
        if (row_ == 0) topRows.push_back(screen()[0]);
        if (row_ + 1 < lines_.size()) {
            deepestRow = std::max(deepestRow, ++row_);
            return;
        }
        scrolledOff.push_back(lines_.front());
        lines_.erase(lines_.begin());
        lines_.emplace_back();
    }

    // ESC [ n A, ESC [ 2 K, ESC [ J; the index of the sequence's last byte.
    std::size_t escape(std::string_view bytes, std::size_t at) {
        std::size_t j = at + 1;
        if (j < bytes.size() && bytes[j] == '[') {
            std::size_t n = 0, digits = 0;
            for (++j; j < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[j])); ++j, ++digits)
                n = n * 10 + static_cast<std::size_t>(bytes[j] - '0');
            if (j < bytes.size()) {
                const char final = bytes[j];
                if (final == 'A' && digits > 0) {
                    row_ -= std::min(row_, n);
                    pendingWrap_ = false;
                    return j;
                }
                if (final == 'K' && n == 2 && digits == 1) {
                    lines_[row_].clear();
                    return j;
                }
                if (final == 'J' && digits == 0) {
                    lines_[row_].resize(std::min(lines_[row_].size(), col_));
                    for (std::size_t r = row_ + 1; r < lines_.size(); ++r) lines_[r].clear();
                    return j;
                }
            }
        }
        strays.push_back(std::string(bytes.substr(at, std::min<std::size_t>(j + 1, bytes.size()) - at)));
        return at;  // what follows the ESC is read as it comes
    }

    std::size_t columns_;
    std::vector<std::string> lines_;
    std::size_t row_ = 0, col_ = 0;
    bool pendingWrap_ = false;
};

}  // namespace vt
