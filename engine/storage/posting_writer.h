// The posting side of the inverted-file writer: the control header of an
// insertion (TIfpWriteSession), appends with preallocation at the logical end
// of ".ifp", a posting added to an existing term's chain or big list, the first
// block of a new term, node-space preallocation, and posting deletion.
//
// Crash safety (docs/format/inverted-file.md, "Order of writes"): whatever a
// write appends (blocks) or allocates (nodes) is recorded in the control
// header on disk (Persist) before any link to it is written; each block
// change is one commit write; a first block's Total is raised last. An
// interrupted insertion may waste space or leave a Total one short (repaired
// by RecoverInvertedFile), never lose a stored posting or share a block.
#pragma once
#include <cstdint>

#include "engine/foundation/posting.h"
#include "engine/foundation/status.h"
#include "engine/storage/term_context.h"

namespace tolma {

inline constexpr int64_t kIfpGrowChunk = 1000000;        // zero bytes appended at once
inline constexpr int64_t kNodeGrowChunk = 2048000;       // 1000 nodes
inline constexpr int64_t kEndReserve = 65536;            // logical end written ahead during a batch

// The control header of ".ifp" while one insertion runs.
struct TIfpWriteSession {
    TTermContext& Ctx;
    TIfpFileHeader Header{};
    bool Dirty = false;

    explicit TIfpWriteSession(TTermContext& ctx) noexcept : Ctx(ctx) {}

    // Reads the header; an empty ".ifp" first receives (20, 0, 0, 0, -2).
    // kOk, or -401 when it cannot be read or written, or when a marked header
    // names a logical end inside the header itself or beyond the file's end.
    Status Load() noexcept;
    bool Marked() const noexcept { return Header.Mark == IFP_HEADER_MARK; }
    // Writes the header when it changed and the file carries the mark (during
    // a batch, only when the header on disk no longer covers it; see
    // WriteExactIfpHeader).
    Status Persist() noexcept;
};

// At the end of an update batch: writes the control header with the exact
// logical end when the one on disk runs ahead of it. kOk or -402.
Status WriteExactIfpHeader(TTermContext& ctx) noexcept;

// The append offset: the logical end when the header is marked, else the
// physical size of ".ifp" (-1 when unknown).
int64_t IfpEndOffset(TIfpWriteSession& s) noexcept;

// Writes count bytes at offset: inside the logical file in place; at the
// logical end (or offset < 0) as an append, first extending the physical file
// by 1,000,000 zero bytes (count + 1,000,000 when count >= 1,000,000) when the
// append would reach it, then advancing the logical end. Without the mark,
// every write goes to its offset. kOk; -401 when a write fails, or when the
// stretch straddles the logical end or touches the control header (a damaged
// offset; nothing is written then).
Status WriteWithPreallocation(TIfpWriteSession& s, const void* buffer, int64_t offset, int64_t count) noexcept;

// Node-space preallocation of ".l01" / ".n01" for node number n: with a marked
// header whose node count is below n, writes 2,048,000 zero bytes at
// (count + 1) * 2048 when the file is not longer than (count + 2) * 2048, then
// sets the count to n. kOk or -401 (also for a count that is negative or
// names nodes beyond the file).
Status EnsureLeafNodeSpace(TIfpWriteSession& s, int32_t n) noexcept;
Status EnsureIndexNodeSpace(TIfpWriteSession& s, int32_t n) noexcept;

// Writes the first block of a new term at the append offset (header then the
// posting, two appends) and records it in the header on disk. The block's
// offset goes to offset. kOk or -401.
Status AppendFirstBlock(TIfpWriteSession& s, const TPosting& p, int64_t& offset) noexcept;

// Adds p to the postings of the term whose first block (or big-list descriptor
// block) is at `first`; the term's leaf entry is entry `entry` of ctx.LeafNode,
// leaf number `leaf` (rewritten when a big list's descriptor block moves).
// Equal postings are stored again, except with present given: the search that
// places p also tells whether the term holds a posting equal to p, and when it
// does nothing is written and *present is set (else it is cleared and p is
// added). kOk or -401 (a damaged chain, a failed write).
Status InsertPostingIntoTerm(TIfpWriteSession& s, int64_t first, int32_t leaf, int32_t entry, const TPosting& p,
                             bool* present = nullptr);

// A run of postings at once. AppendFirstBlockRun writes the first block of a
// new term holding run[0 .. n) (capacity n) as one append and records it in
// the header on disk; offset receives the block's offset. AppendRunToChain
// adds the sorted run[0 .. n) to the ordinary chain from `first` when run[0]
// is not below any of its postings: as many as fit go into the last block's
// free slots, the rest into one new block appended and linked after it (the
// last block's header, written last of the chain, is the commit; the first
// block's Total is raised after it). appended tells whether it did (the term
// then held none of the run's postings: they all lie past its last one); a
// big list, an emptied term or a run that does not start past the chain's end
// is left to InsertPostingIntoTerm (nothing written). kOk or -401 / -402.
Status AppendFirstBlockRun(TIfpWriteSession& s, const TPosting* run, int32_t n, int64_t& offset) noexcept;
Status AppendRunToChain(TIfpWriteSession& s, int64_t first, const TPosting* run, int32_t n, bool& appended);

// Inserts descriptor d, in First order, into descriptors[0 .. m-2] (sorted;
// room for m; m >= 2).
void InsertBigListDescriptor(TBigListDescriptor* descriptors, int32_t m, const TBigListDescriptor& d) noexcept;

// Removes one posting equal to p from term (1..255 bytes). kOk when removed;
// -202 when the term, its postings or the posting are absent (nothing
// changes); -1 for an empty or overlong term; -401 on a damaged file or no
// inverted file; -402 when a read or write fails.
Status DeletePosting(TDbSpace& space, const char* term, const TPosting& p);

}  // namespace tolma
