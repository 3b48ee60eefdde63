// The temporary name of an output, the same on every platform.
#include <string>
#include <string_view>

#include "output_file.h"

namespace {

// A folder entry holds at most 255 characters; the prefix and the suffix take
// their share of it.
constexpr std::size_t NAME_KEPT = 200;

}  // namespace

std::string output_temp_name(std::string_view path, std::string_view separators, std::string_view suffix) {
    const std::size_t cut = path.find_last_of(separators);
    const std::size_t start = cut == std::string_view::npos ? 0 : cut + 1;
    std::string name(path.substr(0, start));
    name.append(".").append(path.substr(start, NAME_KEPT)).append(".quillo-tmp-").append(suffix);
    return name;
}
