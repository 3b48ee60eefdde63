// Wall-clock times (see record_time.h): the civil date of a count of days
// since 1970, worked out by hand so that no platform call is needed.
#include "record_time.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace station {
namespace {

// Reads the system clock once per call, splits the milliseconds since 1970 into a UTC date and
// time of day, and prints them in one of two layouts. All arithmetic is on integers and rounds
// down, so times before 1970 come out right as well.
struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second, millisecond;
};

// Howard Hinnant's civil_from_days.
Civil civil_now() {
    using namespace std::chrono;
    const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Division truncates towards zero, so negative times are shifted first: -1 ms gives day -1 and
    // 86399999 ms within it, 23:59:59.999 on 1969-12-31.
    const int64_t days = (ms >= 0 ? ms : ms - 86'399'999) / 86'400'000;
    const int64_t inDay = ms - days * 86'400'000;
    // Days are counted from 0000-03-01, which puts the leap day at the end of a year. Day 0 gives
    // z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1970-01-01.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day, static_cast<unsigned>(inDay / 3'600'000), static_cast<unsigned>(inDay / 60'000 % 60),
            static_cast<unsigned>(inDay / 1000 % 60), static_cast<unsigned>(inDay % 1000)};
}

}  // namespace

std::string utc_now_text() {
    const Civil c = civil_now();
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second, c.millisecond);
    return text;
}

std::string utc_now_folder_name() {
    const Civil c = civil_now();
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u_%02u-%02u-%02u", static_cast<long long>(c.year), c.month, c.day,
                  c.hour, c.minute, c.second);
    return text;
}

}  // namespace station
