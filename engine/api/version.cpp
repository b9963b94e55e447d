// The library's version text.
#include <cstring>

#include "include/tolma64.h"

namespace {
constexpr char kVersionText[] = "2017.1";
}

extern "C" TOLMA_API void TolmaDLLVersion(char* buffer, int32_t maxLength) {
    if (buffer == nullptr) return;
    if (maxLength < 0) maxLength = 0;
    size_t n = std::strlen(kVersionText);
    // Clamped to maxLength, so text plus terminator take at most maxLength + 1 bytes; a negative
    // length writes only the terminator.
    if (n > static_cast<size_t>(maxLength)) n = static_cast<size_t>(maxLength);
    std::memcpy(buffer, kVersionText, n);
    buffer[n] = '\0';
}
