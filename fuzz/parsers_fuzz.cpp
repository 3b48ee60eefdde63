// Fuzz target: the parameter parsers of the erase, read-memory, burn-list and
// erase-list request texts. Each gets the text in a buffer exactly as wide as
// its request field (the erase and read texts without a terminator, as the
// parsers bound themselves; the list texts terminated, as their callers
// guarantee), so a read past the field is an AddressSanitizer finding.
// Besides that: what a parser reports is consistent with the text.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "action.h"
#include "fake_port.h"
#include "fuzz_support.h"
#include "global_def.h"
#include "profile.h"

namespace {

void expect(bool ok, const char *what) {
    if (!ok) fz::finding("%s", what);
}

// The text in a heap block of exactly `width` bytes; terminated within it when `terminate`.
std::unique_ptr<char[]> field(std::string_view text, std::size_t width, bool terminate) {
    // For width 8 and a text of 8 bytes, the unterminated form copies all 8, while the terminated
    // one copies 7 and puts the NUL in f[7].
    auto f = std::make_unique<char[]>(width);
    const std::size_t n = std::min(text.size(), terminate ? width - 1 : width);
    std::memcpy(f.get(), text.data(), n);
    if (n < width) f[n] = '\0';
    return f;
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void erase_text(std::string_view text) {
    auto f = field(text, ERASE_SECTION_LEN, false);
    // The view stops at the first NUL and leaves out the field's last byte, so the checks below
    // judge at most ERASE_SECTION_LEN - 1 characters.
    const std::string_view seen(f.get(), strnlen(f.get(), ERASE_SECTION_LEN - 1));
    uint32_t addr = 0, size = 0;
    // A nonzero start value exposes a successful parse that leaves the type unset when the text
    // has no second space.
    uint8_t type = 0xEE;
    const int32_t rc = parse_erase_params(fz::quillo_ctx(), f.get(), &addr, &size, &type);
    expect(rc == 0 || rc == -1, "erase parser result is neither 0 nor -1");
    if (rc == 0) expect(seen.find(' ') != std::string_view::npos, "erase parser took a text without a length");
    // "0 1000" has one space, so the type must come back 0; "0 1000 1" has two and may yield
    // another value.
    if (rc == 0) expect(type == 0 || seen.find(' ', seen.find(' ') + 1) != std::string_view::npos,
                        "erase parser found a type that the text lacks");
}

void read_text(std::string_view text) {
    auto f = field(text, READ_SECTION_LEN, false);
    const std::string_view seen(f.get(), strnlen(f.get(), READ_SECTION_LEN - 1));
    uint32_t addr = 0, size = 0;
    auto path = std::make_unique<char[]>(PATH_LEN);
    // Filled without a NUL, so a terminator found below must have been written by the parser.
    std::memset(path.get(), 'x', PATH_LEN);
    const int32_t rc = parse_readmem_params(fz::quillo_ctx(), f.get(), &addr, &size, path.get());
    expect(rc == 0 || rc == -1, "read parser result is neither 0 nor -1");
    if (rc != 0) return;
    expect(std::memchr(path.get(), '\0', PATH_LEN) != nullptr, "read path is not terminated");
    const std::size_t first = seen.find(' ');
    expect(first != std::string_view::npos, "read parser took a text without a length");
    const std::size_t second = seen.find(' ', first + 1);
    // Everything after the second space belongs to the path, later spaces included: "0 16 a b"
    // must give "a b", and "0 16" an empty path.
    const std::string_view rest = second == std::string_view::npos ? std::string_view() : seen.substr(second + 1);
    expect(rest == path.get(), "read path is not the rest of the text");
}

void burn_list_text(std::string_view text) {
    auto f = field(text, BURN_LIST_LEN, true);
    // The upper-cased copy is taken before the call, since the parser gets a writable buffer and
    // may change it.
    const std::string up = upper(f.get());
    char list[IMAGE_TYPE_COUNT][10];
    std::memset(list, 'x', sizeof list);
    uint8_t count = 0xEE;
    const int32_t rc = parse_burnlist_params(fz::quillo_ctx(), f.get(), list, &count);
    expect(rc == 0 || rc == -1, "burn-list parser result is neither 0 nor -1");
    if (rc != 0) return;
    expect(count >= 1 && count <= gQuillo_profile.imageTypes.size(), "burn-list parser counts outside the table");
    for (uint8_t i = 0; i < count; ++i) {
        expect(std::memchr(list[i], '\0', sizeof list[i]) != nullptr, "burn-list entry is not terminated");
        // The search runs in the upper-cased text, so "ap" in the input may come back as "AP",
        // while a lower-case entry fails.
        expect(up.find(list[i]) != std::string::npos, "burn-list entry is not in the text");
    }
}

void erase_list_text(std::string_view text) {
    auto f = field(text, ERASE_LIST_LEN, true);
    const std::string up = upper(f.get());
    uint8_t all = 0xEE, nvm = 0xEE, cal = 0xEE;
    const int32_t rc = parse_eraselist_params(fz::quillo_ctx(), f.get(), &all, &nvm, &cal);
    // Areas count as substrings in either case: "nvm,cal" wants NVM and CAL, and "recall" wants
    // both ALL and CAL.
    const bool want[3] = {up.find("ALL") != std::string::npos, up.find("NVM") != std::string::npos,
                          up.find("CAL") != std::string::npos};
    expect((rc == 0) == (want[0] || want[1] || want[2]), "erase-list parser disagrees on the areas named");
    if (rc != 0) return;
    // Each bool compares as 0 or 1, so a flag left at 0xEE fails whether or not its area was
    // named.
    expect(all == want[0] && nvm == want[1] && cal == want[2], "erase-list flags are not the areas named");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fz::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // The first byte picks the parser and is not part of the text: 6 % 4 = 2 picks the burn list.
    switch (data[0] % 4) {
    case 0: erase_text(text); break;
    case 1: read_text(text); break;
    case 2: burn_list_text(text); break;
    default: erase_list_text(text); break;
    }
    return 0;
}
