// Fuzzes the UTF-8 codec and the key order: decoding never reads past its end,
// always advances, and CompareUtf8 agrees with comparing the UTF-16 forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/foundation/key_order.h"
#include "engine/foundation/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const char* p = all.data();
    const char* end = p + all.size();
    while (p < end) {
        const tolma::TUtf8Char c = tolma::DecodeUtf8(p, end);
        if (c.Length < 1 || c.Length > 4 || p + c.Length > end || c.CodePoint > tolma::kMaxCodePoint) std::abort();
        char buf[4];
        if (c.Length > 1 && (tolma::EncodeUtf8(c.CodePoint, buf) != c.Length)) std::abort();
        p += c.Length;
    }
    const size_t half = size / 2;
    const std::string_view a = all.substr(0, half), b = all.substr(half);
    const std::u16string ua = tolma::Utf8ToUtf16(a), ub = tolma::Utf8ToUtf16(b);
    const int expected = ua < ub ? -1 : (ub < ua ? 1 : 0);
    if (tolma::CompareUtf8(a, b) != expected) std::abort();
    if (tolma::IsValidUtf8(a) && tolma::Utf16ToUtf8(ua) != a) std::abort();  // valid text round-trips
    return 0;
}
