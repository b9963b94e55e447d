// The global counter of the universal function ("++C"): named counters kept
// as records of the counter database in the data folder, read, advanced or
// set under the record lock and the database's writer lock.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "include/tolma64.h"

namespace tolma {

// Waits of the counter's lock and write, in milliseconds.
inline constexpr int32_t kCounterWaitMs = 5000;

// Brings a database's index in line with the record just written from slot
// 0 (its MFN given). Installed by the layer that owns actualization; without
// one the counter database's index is left as it stands.
using TCounterIndexUpdater = int32_t (*)(TDbSpace& space, int32_t mfn);
void SetCounterIndexUpdater(TCounterIndexUpdater updater) noexcept;

// The counter name's value after the amount was applied: empty amount, "0" or
// a text that is no number and does not begin with "!" reads; a nonzero
// decimal number advances (the new value is answered); "!" resets the
// template's run of "*" to zeros and "!text" sets the value (both answer
// nothing). Every failure answers the empty text; a locked record is always
// written or unlocked again.
std::string UniforGlobalCounter(std::string_view name, std::string_view amount);

// The counter's new value when advanced by amount: the digits at the run of
// "*" (width wide, starting at run) of template in current, plus amount, 0
// when negative, zero-padded or cut to its last width digits when width > 1.
std::string AdvanceCounterValue(std::string_view templ, size_t run, size_t width, std::string_view current,
                                int64_t amount);

}  // namespace tolma
