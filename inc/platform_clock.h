// The wall clock for the log's time stamp. One implementation file per
// platform (src/utils/clock_*.cpp), which also holds m_sleep of utils.h.
#pragma once

struct stLocalTime {
    int year;   // e.g. 2023
    int month;  // 1 to 12
    int day;    // 1 to 31
    int hour;
    int minute;
    int second;
    int millisecond;
};

// The current local date and time, with milliseconds.
stLocalTime local_time_now();
