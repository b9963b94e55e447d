// Dictionary access of the selectors that read terms of the call's database
// or of another one named in their argument: the database opened for one
// call (through its parameter file) and closed again, and the key buffer a
// term is prepared in.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

// Size of the key buffer: a term of at most 254 bytes and its NUL, with room
// for any key the dictionary calls write back.
inline constexpr size_t kTermBufferSize = 256;

// term upper-cased, cut to at most 254 bytes of whole UTF-8 characters and
// put into a zero-filled key buffer of kTermBufferSize bytes.
std::string PrepareTermKey(std::string_view term);

// The database a selector reads: the call's own context when the name
// (empty: the call's database) is the call's database name, else a context
// of its own, closed when this object ends.
class TTermDatabase {
public:
    TTermDatabase() = default;
    TTermDatabase(const TTermDatabase&) = delete;
    TTermDatabase& operator=(const TTermDatabase&) = delete;
    ~TTermDatabase();

    // The inverted file alone, at parameter path 2 + name; a missing
    // parameter file means the data folder. ignoreCase compares the name
    // with the call's database name without regard to ASCII case. False
    // when the name is not a plain name; a damaged parameter file throws
    // SelectorFailure (LoadSelectorParFile); an inverted file that does not
    // open leaves a context that finds nothing.
    bool OpenTerms(const UniforCall& call, std::string_view name, bool ignoreCase);

    TDbSpace* Space() const { return space_; }

private:
    TDbSpace* space_ = nullptr;
    TDbSpace* own_ = nullptr;
};

// First posting of the term in space, upper-cased and cut as a key: true
// with its MFN, tag and occurrence when the term exists and has a posting.
struct TFirstPosting {
    int32_t Mfn = 0;
    int32_t Tag = 0;
    int32_t Occ = 0;
};
bool FindFirstPosting(TDbSpace& space, std::string_view term, TFirstPosting& posting);

}  // namespace tolma
