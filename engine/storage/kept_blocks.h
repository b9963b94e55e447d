// The posting blocks that a writer keeps during an update batch
// (term_insertion.h), by their offset in ".ifp": each block's header with
// its last posting, and the postings of a small block. A batch looks up the
// first and last blocks of tens of thousands of terms, most of them not kept
// yet: the look-up probes one flat table (a node-based map would miss the
// cache two or three times for a block it does not hold), and the blocks
// themselves lie in chunks that never move, so that a kept block stays
// where it is until it is erased or the whole is cleared.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/posting.h"
#include "engine/storage/inverted_codec.h"

namespace tolma {

struct TKeptBlock {
    TPostingBlockHeader Header{};
    TPosting Last{};        // last used posting (valid when Header.Used >= 1)
    bool HaveLast = false;
    // The used postings (host order) of a small block, when known.
    std::vector<TPosting> Postings;
    bool HavePostings = false;
};

class TKeptBlocks {
public:
    // The block kept at offset, or null.
    TKeptBlock* Find(int64_t offset) noexcept;
    // The block kept at offset, made (empty) when none is. Throws
    // std::bad_alloc (nothing changes then).
    TKeptBlock& Get(int64_t offset);
    void Erase(int64_t offset) noexcept;
    // Forgets every block.
    void Clear() noexcept;
    size_t Size() const noexcept { return Count_; }

private:
    static constexpr uint32_t kFree = 0xFFFFFFFFu;
    static constexpr uint32_t kErased = 0xFFFFFFFEu;
    static constexpr size_t kChunk = 1024;  // blocks a chunk
    struct TSlot {
        int64_t Offset;
        uint32_t Block;  // index of the block, kFree or kErased
    };

    size_t Home(int64_t offset) const noexcept;
    TKeptBlock& At(uint32_t block) noexcept { return Chunks_[block / kChunk][block % kChunk]; }
    void Rehash(size_t slots);

    std::vector<TSlot> Slots_;  // a power of two of them, at most half in use
    std::vector<std::unique_ptr<TKeptBlock[]>> Chunks_;
    uint32_t Blocks_ = 0;  // blocks handed out (erased ones included)
    size_t Count_ = 0;     // blocks kept
    size_t Erased_ = 0;    // slots marked erased
};

}  // namespace tolma
