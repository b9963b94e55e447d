// The "3" family of the universal function: the current date and time in
// fixed forms, month names, arithmetic on yyyymmdd dates, Julian to Gregorian
// dates and date-time serial numbers as text. "Now" comes from one clock
// that tests can fix.
#pragma once
#include <ctime>
#include <optional>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable DateSelectors();

#ifdef TOLMA_TEST_SEAMS
// Test support, built only into the tests' programs: fixes the clock of the
// date selectors to a moment (seconds since the epoch, read in local time);
// nullopt returns to the system clock.
void SetUniforClock(std::optional<std::time_t> fixed);
#endif

}  // namespace tolma
