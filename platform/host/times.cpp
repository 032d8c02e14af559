// DOS date/time and local-time conversions.
#include <ctime>
#include "platform/host/host_internal.h"

namespace {

// A FILETIME counts 100-nanosecond ticks since 1601-01-01.
const int64_t TICKS_PER_SECOND = 10000000;
const int64_t SECONDS_1601_TO_1970 = 11644473600LL;

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t days_from_civil(int y, unsigned m, unsigned d) {
    // The year is shifted to start in March, so a leap day falls at the end of it. Checked:
    // 1970-01-01 gives 0, and 2000-03-01 gives era 5, yoe 0, doy 0, so 730485 - 719468 = 11017.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = (unsigned)(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (int64_t)doe - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint64_t ticks_of(const FILETIME* ft) {
    return ((uint64_t)ft->dwHighDateTime << 32) | ft->dwLowDateTime;
}

void store(FILETIME* ft, uint64_t ticks) {
    ft->dwLowDateTime = (DWORD)ticks;
    ft->dwHighDateTime = (DWORD)(ticks >> 32);
}

}  // namespace

BOOL DosDateTimeToFileTime(WORD date, WORD time, FILETIME* result) {
    static const unsigned month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The date packs the years since 1980 into 7 bits, the month into 4 and the day into 5. The
    // time packs the hour into 5 bits, the minute into 6 and half the seconds into 5. For example,
    // 0x5A21 decodes to 2025-01-01.
    int year = 1980 + (date >> 9);
    unsigned month = (date >> 5) & 15, day = date & 31;
    unsigned hour = time >> 11, minute = (time >> 5) & 63, second = (time & 31) * 2;
    // A zero date has month 0, so it fails here.
    if (month < 1 || month > 12 || day < 1) return FALSE;
    unsigned last = month_days[month - 1] + (month == 2 && leap(year) ? 1 : 0);
    if (day > last || hour > 23 || minute > 59 || second > 59) return FALSE;
    int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    store(result, (uint64_t)(secs + SECONDS_1601_TO_1970) * TICKS_PER_SECOND);
    return TRUE;
}

// The time is read as the host's local wall-clock time (mktime decides daylight saving), the
// same way Info-ZIP unzip turns a DOS time into a file time.
BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
    uint64_t ticks = ticks_of(local);
    // The sub-second remainder is split off here and added back unchanged at the end.
    int64_t secs = (int64_t)(ticks / TICKS_PER_SECOND) - SECONDS_1601_TO_1970;
    uint64_t rest = ticks % TICKS_PER_SECOND;
    time_t as_utc = (time_t)secs;
    struct tm parts;
    // The ticks are broken into fields as if they were UTC. mktime then reads the same fields as
    // local time, so the result is the local wall-clock moment as UTC.
    if (!gmtime_r(&as_utc, &parts)) return FALSE;
    parts.tm_isdst = -1;
    time_t real = mktime(&parts);
    // mktime also returns -1 for the second before 1970, so -1 counts as a failure only when that
    // is not the input.
    if (real == (time_t)-1 && secs != -1) return FALSE;
    int64_t out = ((int64_t)real + SECONDS_1601_TO_1970);
    // Results before 1601 cannot be stored as ticks, so they fail.
    if (out < 0) return FALSE;
    store(utc, (uint64_t)out * TICKS_PER_SECOND + rest);
    return TRUE;
}

void GetLocalTime(SYSTEMTIME* now) {
    time_t t = time(nullptr);
    struct tm parts {};
    // Milliseconds are always reported as 0.
    localtime_r(&t, &parts);
    *now = SYSTEMTIME{WORD(parts.tm_year + 1900), WORD(parts.tm_mon + 1), WORD(parts.tm_wday),
                      WORD(parts.tm_mday), WORD(parts.tm_hour), WORD(parts.tm_min),
                      WORD(parts.tm_sec), 0};
}
