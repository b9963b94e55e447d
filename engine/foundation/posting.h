// One posting of the inverted file, in host order: which record, field,
// field occurrence and word position a term was found at.
#pragma once
#include <cstdint>

namespace tolma {

struct TPosting {
    uint32_t Mfn;
    uint32_t Tag;
    uint32_t Occurrence;
    uint32_t Position;
};

inline bool operator==(const TPosting& a, const TPosting& b) noexcept {
    return a.Mfn == b.Mfn && a.Tag == b.Tag && a.Occurrence == b.Occurrence &&
           a.Position == b.Position;
}

}  // namespace tolma
