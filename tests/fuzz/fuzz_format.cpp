// Fuzzes the format interpreter: an arbitrary program (first byte: option
// bits) runs over a small record. Every run must end, answer a known code and
// leave a NUL-terminated output inside the output buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/format/format_run.h"
#include "engine/format/format_state.h"
#include "include/tolma64.h"

namespace {

TDbSpace* MakeContext() {
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    TDbSpace* space = Tolmainit();
    if (space == nullptr || TolmaInitSpaceDummy(space) != 0) std::abort();
    TolmaInitUACTAB(space);
    Tolmanewrec(space, 0);
    Tolmachangemfn(space, 0, 42);
    const struct {
        int32_t Tag;
        const char* Text;
    } fields[] = {{200, "x"}, {200, "y"}, {300, "^aA^bB"}, {300, "^bC<a=b><c>"}, {10, "\xD0\xB0\xD0\xB1\xC4\xB1"},
                  {11, " text ^1one^"}, {12, "12.5 -3 4"}};
    for (const auto& f : fields) Tolmafldadd(space, 0, f.Tag, 0, f.Text);
    return space;
}

bool KnownCode(int32_t code) {
    return code == 0 || (code >= 2 && code <= 102) || code == TOLMA_FORMAT_INTERNAL_FAILURE ||
           code == TOLMA_FORMAT_TOO_DEEP;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TDbSpace* space = MakeContext();
    if (size == 0) return 0;
    tolma_set_options(0, 0, static_cast<uint8_t>(data[0] & 1));
    const char* program = reinterpret_cast<const char*>(data + 1);
    size_t length = strnlen(program, size - 1);
    tolma::GrowContextText(space->FormatText, space->FormatCapacity, static_cast<int32_t>(length));
    std::memcpy(space->FormatText, program, length);
    space->FormatText[length] = 0;

    const int32_t code = Tolma_Format(space, 0, 1, 0, 32000, (data[0] & 2) ? nullptr : "TOLMA64");
    if (!KnownCode(code)) std::abort();
    if (strnlen(space->OutputText, static_cast<size_t>(space->OutputCapacity) + 1) >
        static_cast<size_t>(space->OutputCapacity)) {
        std::abort();
    }
    return 0;
}
