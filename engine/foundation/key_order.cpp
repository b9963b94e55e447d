// Key order of the dictionary: UTF-8 texts compared as UTF-16 code units.
#include "engine/foundation/key_order.h"

#include "engine/foundation/utf8.h"

namespace tolma {

int CompareUtf8(const char* a, const char* b, size_t la, size_t lb) noexcept {
    // A byte below 0x80 always decodes on its own, so a common ASCII prefix can
    // be skipped byte by byte without changing the result.
    size_t i = 0;
    const size_t common = la < lb ? la : lb;
    while (i < common && a[i] == b[i] && static_cast<unsigned char>(a[i]) < 0x80) ++i;
    TUtf16Reader ra(a + i, a + la);
    TUtf16Reader rb(b + i, b + lb);
    for (;;) {
        char16_t ua, ub;
        const bool ha = ra.Next(ua);
        const bool hb = rb.Next(ub);
        if (!ha || !hb) return ha ? 1 : (hb ? -1 : 0);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
}

}  // namespace tolma
