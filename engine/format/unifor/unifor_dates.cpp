/*
 * Implements the "3" selectors of the universal function. Each reads local time through LocalNow,
 * which uses the moment set by SetUniforClock when one is set and the system clock otherwise. Date
 * arithmetic turns yyyymmdd texts into day counts since 1970-01-01 with DaysFromCivil, shifts or
 * subtracts them, and turns them back with CivilFromDays through DateText. ExistingDate and
 * DateText throw SelectorFailure, which ends the format run, for dates that do not exist or fall
 * outside years 1..9999. DateSelectors hands the kRows table to the caller.
 */
#include "engine/format/unifor/unifor_dates.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/format/unifor/unifor_helpers.h"

namespace tolma {
namespace {

// While true, LocalNow reads gFixedTime instead of the system clock. Both are set by
// SetUniforClock.
std::atomic<bool> gClockFixed{false};
std::atomic<std::time_t> gFixedTime{0};

std::tm LocalNow() {
    const std::time_t now = gClockFixed.load() ? gFixedTime.load() : std::time(nullptr);
    std::tm parts{};
    // localtime_r is the POSIX call. It breaks the moment down in the process's local time zone.
    localtime_r(&now, &parts);
    return parts;
}

std::string Padded(int64_t value, int width) {
    char buffer[32];
    // "%0*lld" takes the width as an argument, so Padded(7, 2) gives "07". A wider value is not
    // cut: Padded(12345, 4) gives "12345".
    std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
    return buffer;
}

// Days since 1970-01-01 of a proleptic Gregorian date (any year).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Moves January and February into the previous year, so each year starts in March and the leap
    // day falls at its end. For example, 2000-03-01 gives era 5, yoe 0, doy 0 and doe 0, so the
    // result is 5 * 146097 - 719468 = 11017 days.
    y -= m <= 2;
    // Floor division, so negative years also fall into 400-year eras of 146097 days each.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of the March-based year. (153 * mp + 2) / 5 is the first day of month mp counted from
    // March: mp 0 gives 0, mp 1 gives 31.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    // Inverse of DaysFromCivil. It moves the origin to the start of a March-based era and splits
    // the count into era, year of era and day of year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Removes the leap days already passed in the era before dividing by 365, which gives a year
    // of era from 0 to 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the following civil year, hence the added (m <= 2).
    y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int64_t y, int64_t m) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // kDays is indexed by m - 1, so m must be 1..12. ExistingDate checks m before it gets here.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Days of a date that must exist (years 1..9999); a date that does not
// exist ends the format run.
int64_t ExistingDate(int64_t y, int64_t m, int64_t d) {
    // The || chain tests m before DaysInMonth is reached, so that index stays in range.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) throw SelectorFailure{};
    return DaysFromCivil(y, m, d);
}

std::string DateText(int64_t days) {
    int64_t y, m, d;
    CivilFromDays(days, y, m, d);
    // A day sum can leave years 1..9999 even from a valid date, for example 99991231 plus one day.
    // That also ends the run.
    if (y < 1 || y > 9999) throw SelectorFailure{};
    return Padded(y, 4) + Padded(m, 2) + Padded(d, 2);
}

// An 8-digit date of "3B" and "3C": a part that is not a number reads as 1.
int64_t LenientDate(std::string_view text) {
    // A missing or non-numeric part reads as 1. "2024" gives 2024-01-01, and an empty text gives
    // 0001-01-01.
    auto part = [&](size_t at, size_t n) { return DecimalOr(at < text.size() ? text.substr(at, n) : "", 1); };
    return ExistingDate(part(0, 4), part(4, 2), part(6, 2));
}

void Today(UniforCall& call) {
    if (!call.Rest().empty()) return;  // "3" followed by an unassigned character
    const std::tm now = LocalNow();
    // tm_year counts from 1900 and tm_mon from 0.
    call.Result = Padded(now.tm_year + 1900, 4) + Padded(now.tm_mon + 1, 2) + Padded(now.tm_mday, 2);
}
void Year(UniforCall& call) { call.Result = Padded(LocalNow().tm_year + 1900, 4); }
void Month(UniforCall& call) { call.Result = Padded(LocalNow().tm_mon + 1, 2); }
void Day(UniforCall& call) { call.Result = Padded(LocalNow().tm_mday, 2); }
// "% 100" keeps the last two digits: 2024 gives "24" and 2005 gives "05".
void ShortYear(UniforCall& call) { call.Result = Padded((LocalNow().tm_year + 1900) % 100, 2); }
void MonthNumber(UniforCall& call) { call.Result = std::to_string(LocalNow().tm_mon + 1); }
void DayNumber(UniforCall& call) { call.Result = std::to_string(LocalNow().tm_mday); }
void TimeOfDay(UniforCall& call) {
    const std::tm now = LocalNow();
    call.Result = Padded(now.tm_hour, 2) + ":" + Padded(now.tm_min, 2) + ":" + Padded(now.tm_sec, 2);
}

constexpr const char* kNominative[12] = {"январь", "февраль", "март",     "апрель",  "май",    "июнь",
                                         "июль",   "август",  "сентябрь", "октябрь", "ноябрь", "декабрь"};
constexpr const char* kGenitive[12] = {"января", "февраля", "марта",     "апреля",  "мая",    "июня",
                                       "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
constexpr const char* kEnglish[12] = {"january", "february", "march",     "april",   "may",      "june",
                                      "july",    "august",   "september", "october", "november", "december"};

void MonthName(UniforCall& call, const char* const (&names)[12]) {
    const int32_t n = DecimalOr(call.Rest(), 0);
    // Only a month number from 1 to 12 picks a name. Anything else, a non-number included, gives
    // the text "unknown month".
    call.Result = n >= 1 && n <= 12 ? names[n - 1] : "unknown month";
}
void Nominative(UniforCall& call) { MonthName(call, kNominative); }
void Genitive(UniforCall& call) { MonthName(call, kGenitive); }
void English(UniforCall& call) { MonthName(call, kEnglish); }

// "3B" yyyymmdd, separator, days.
void AddDays(UniforCall& call) {
    const std::string_view rest = call.Rest();
    // The date is the first 8 characters and the count starts at index 9, so the separator at
    // index 8 can be any character. For example, "20240228 2" gives "20240301".
    const int64_t days = LenientDate(rest.substr(0, 8));
    const int32_t n = DecimalOr(rest.size() > 9 ? rest.substr(9) : "", 0);
    call.Result = DateText(days + n);
}

// "3C" date1, separator, date2.
void DayDifference(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const int64_t first = LenientDate(rest.substr(0, 8));
    // The result is first minus second: "20240301,20240228" gives "2". A missing second date reads
    // as 0001-01-01.
    const int64_t second = LenientDate(rest.size() > 9 ? rest.substr(9, 8) : "");
    call.Result = std::to_string(first - second);
}

// "3J": a Julian calendar date as a Gregorian one.
void JulianToGregorian(UniforCall& call) {
    const std::string_view rest = call.Rest();
    auto part = [&](size_t at, size_t n) {
        // The fallback of -1 makes a missing or non-numeric part end the run.
        const int32_t value = DecimalOr(at < rest.size() ? rest.substr(at, n) : "", -1);
        if (value < 0) throw SelectorFailure{};
        return value;
    };
    const int64_t y = part(0, 4);
    const int64_t m = part(4, 2);
    int64_t d = part(6, 2);
    // The gap between the calendars grows by one day in each century year not divisible by 400.
    // For 1900 it is 19 - 4 - 2 = 13, so Julian 19000315 gives 19000328.
    int64_t offset = y / 100 - y / 400 - 2;
    // In such a century year the Julian leap day has not yet passed in January and February, so
    // the gap is one less: 19000215 gives 19000227.
    if (y % 100 == 0 && y % 400 != 0 && m <= 2) --offset;
    // 29 February exists in the Julian year but not in the Gregorian one. It is read as 28
    // February with one more day of offset, so 19000229 gives 19000313.
    if (m == 2 && d == 29 && !IsLeap(y)) {
        d = 28;
        ++offset;
    }
    call.Result = DateText(ExistingDate(y, m, d) + offset);
}

// "3M": a date-time serial number (days since 1899-12-30) as text.
void SerialToText(UniforCall& call) {
    // The number is parsed by hand. The integer and fraction digits are joined and divided by
    // 10^scale, so "1.5" gives digits "15", scale 1 and value 1.5.
    std::string_view rest = call.Rest();
    bool negative = false;
    if (!rest.empty() && rest[0] == '-') {
        negative = true;
        rest.remove_prefix(1);
    }
    const size_t point = rest.find('.');
    std::string digits(rest.substr(0, point));
    size_t scale = 0;
    if (point != std::string_view::npos) {
        digits += rest.substr(point + 1);
        scale = rest.size() - point - 1;
    }
    const int64_t whole = Decimal64Or(digits, -1);
    double value = 0;
    // Any character other than 0..9 leaves value at 0, which prints as "18991230 000000".
    if (whole >= 0 && digits.find_first_not_of("0123456789") == std::string::npos) {
        value = static_cast<double>(whole) / std::pow(10.0, static_cast<double>(scale));
        if (negative) value = -value;
    }
    const double dayPart = std::trunc(value);
    // The time of day comes from the absolute fraction, so a negative serial counts hours forward
    // within its day. For example, -1.25 gives "18991229 060000".
    int64_t ms = std::llround(std::fabs(value - dayPart) * 86400000.0);
    int64_t days = static_cast<int64_t>(dayPart);
    // Rounding can reach a whole day, for example with 0.9999999999. That day is carried into the
    // day count, away from zero.
    if (ms >= 86400000) {
        ms -= 86400000;
        days += value < 0 ? -1 : 1;
    }
    constexpr int64_t kSerialBase = -25569;  // 1899-12-30 in days since 1970-01-01
    int64_t y, m, d;
    // More than 4e6 days in either direction is past years 1..9999, so such values give the error
    // text at once.
    if (std::fabs(dayPart) > 4.0e6) {
        call.Result = "Date Format Error";
        return;
    }
    CivilFromDays(days + kSerialBase, y, m, d);
    if (y < 1 || y > 9999) {
        call.Result = "Date Format Error";
        return;
    }
    // ms is below one day here, so seconds runs from 0 to 86399. For example, 45.5 gives "19000213
    // 120000".
    const int64_t seconds = ms / 1000;
    call.Result = Padded(y, 4) + Padded(m, 2) + Padded(d, 2) + " " + Padded(seconds / 3600, 2) +
                  Padded(seconds / 60 % 60, 2) + Padded(seconds % 60, 2);
}

constexpr UniforSelector kRows[] = {
    {"3", Today},               // current date yyyymmdd
    {"30", Year},              // current year, 4 digits
    {"31", Month},             // current month, 2 digits
    {"32", Day},               // current day, 2 digits
    {"33", ShortYear},         // last 2 digits of the year
    {"34", MonthNumber},       // month without leading zero
    {"35", DayNumber},         // day without leading zero
    {"36", Nominative},        // month name, nominative
    {"37", Genitive},          // month name, genitive
    {"38", English},           // month name in English
    {"39", TimeOfDay},         // current time hh:nn:ss
    {"3B", AddDays},           // date plus n days
    {"3C", DayDifference},     // difference of two dates in days
    {"3J", JulianToGregorian}, // Julian date as Gregorian
    {"3M", SerialToText},      // serial number as "yyyymmdd hhnnss"
};

}  // namespace

#ifdef TOLMA_TEST_SEAMS
// The time is stored before the flag, so a reader that sees the flag set also sees the new time.
void SetUniforClock(std::optional<std::time_t> fixed) {
    gFixedTime.store(fixed.value_or(0));
    gClockFixed.store(fixed.has_value());
}
#endif

UniforSelectorTable DateSelectors() { return kRows; }

}  // namespace tolma
