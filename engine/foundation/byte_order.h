// Byte order of the disk structures: big-endian word loads and stores for the
// disk codecs (each file's structures are encoded and decoded by its own
// codec in the storage and journal layers), little-endian ones for the
// library files.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tolma {

// ---- Word helpers (no alignment needed) -------------------------------------

inline uint32_t LoadBe32(const void* p) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
inline uint16_t LoadBe16(const void* p) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline int32_t LoadBe32Signed(const void* p) noexcept { return static_cast<int32_t>(LoadBe32(p)); }
inline void StoreBe32(void* p, uint32_t v) noexcept {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}
inline void StoreBe16(void* p, uint16_t v) noexcept {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}
// Library files are little-endian.
inline uint32_t LoadLe32(const void* p) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
inline uint16_t LoadLe16(const void* p) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline void StoreLe32(void* p, uint32_t v) noexcept {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreLe16(void* p, uint16_t v) noexcept {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace tolma
