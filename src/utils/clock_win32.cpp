// The wall clock and the millisecond sleep on Windows.
#include <windows.h>

#include "platform_clock.h"
#include "utils.h"

stLocalTime local_time_now() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

void m_sleep(int32_t len) {
    if (len > 0) Sleep(static_cast<DWORD>(len));
}
