// The wall clock and the millisecond sleep on POSIX.
#include <sys/time.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "platform_clock.h"
#include "utils.h"

stLocalTime local_time_now() {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,         local.tm_sec,     static_cast<int>(now.tv_usec / 1000)};
}

void m_sleep(int32_t len) {
    if (len > 0) std::this_thread::sleep_for(std::chrono::milliseconds(len));
}
