// Fuzzes the conversion of disk structures: any bytes of any kind convert
// without touching memory outside the structure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/foundation/byte_order.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t kind = data[0] % 17;
    const size_t need = tolma::DiskStructSize(kind);
    // Exactly the structure's size, so the sanitizer sees any overrun.
    std::vector<uint8_t> bytes(need > 0 ? need : 1);
    std::memcpy(bytes.data(), data + 1, std::min(size - 1, bytes.size()));
    const bool ok = tolma::ConvertFromDisk(bytes.data(), kind);
    if (ok) {
        tolma::ConvertToDisk(bytes.data(), kind);
        tolma::ConvertFromDisk(bytes.data(), kind);
    }
    tolma::ConvertToDisk(bytes.data(), kind);
    return 0;
}
