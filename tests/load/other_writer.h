// Test support for loads beside another program (header-only): records that
// the other program writes in the database meanwhile.
#pragma once
#include <cstdint>
#include <string>

#include "include/tolma64.h"

namespace load_test {

// Writes count new records through space (open on the database, one slot at
// least), record i holding the one field tag with text + i, each by the
// guarded call without its indexing; false at the first that is not written.
inline bool WriteOtherRecords(TDbSpace* space, int32_t tag, const std::string& text, int count) {
    for (int i = 1; i <= count; ++i) {
        Tolmanewrec(space, 0);
        Tolmafldadd(space, 0, tag, 0, (text + std::to_string(i)).c_str());
        int32_t written = -1;
        if (TolmaRecUpdateTime(space, 0, 0, 0, 30, &written, nullptr) != 0 || written != 0) return false;
    }
    return true;
}

}  // namespace load_test
