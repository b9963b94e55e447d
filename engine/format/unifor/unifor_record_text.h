// Record text and status selectors of the universal function: "+0" (the
// record as numbered lines), "+@" (the record as nested key-value text),
// "+3A" (the fields alone as lines), "+4" (one field of slot 0 by rank) and
// "+6" (one status flag of slot 0).
#pragma once
#include <cstdint>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable RecordTextSelectors();

// 64 locked + 8 not actualized + 1 logically deleted, for the slot's record.
uint32_t UniforRecordStatusBits(TDbSpace& space, int32_t slot);

}  // namespace tolma
