// Posting reading of the inverted file: the posting cursor of a term context
// (prepare, step, fields, total) over ordinary chains and big lists, and the
// bisections that find one posting in a block or a big list.
#pragma once
#include <cstdint>

#include "engine/foundation/posting.h"
#include "engine/storage/term_context.h"

namespace tolma {

// Answer of the bisections when a read or check fails (never a comparison).
inline constexpr int kSearchDamaged = kInvertedFileError;

// Prepares the postings of the term at the dictionary cursor.
// 0 (Total 0 and nothing to deliver for a term without postings), -202 a big
// list without a data block holding postings, -401 no cursor / damaged block.
int32_t InitPostings(TDbSpace& space);
int32_t InitPostings(TTermContext& ctx);

// Leaves the postings of the term at the dictionary cursor unprepared
// (PostingsPending): NextPosting, NextPostingRun, PostingField and
// PostingTotal prepare them first, once, and then answer as after
// InitPostings. A lookup that asks only whether its key is a term thus reads
// no posting block.
// state: the committed state the lookup read at (TTermContext::PendingState).
void DeferPostings(TTermContext& ctx, const TReadState& state) noexcept;

// Makes the next posting current. 0, or -401 at the end of the stream, on a
// damaged block or posting (the stream then ends), or with no file.
int32_t NextPosting(TDbSpace& space);

// Delivers up to max postings into out, the same ones in the same order as
// max calls of NextPosting would, the last of them current; answers how many
// (fewer than max only where NextPosting would have failed, which ends the
// stream as it does). The postings of a block already loaded are copied in
// one run instead of one call each.
int32_t NextPostingRun(TDbSpace& space, TPosting* out, int32_t max);

// Field 1 Mfn, 2 Tag, 3 Occ, 4 Pos of the current posting; -401 for another
// field, no posting cursor or no file.
int32_t PostingField(TDbSpace& space, int32_t field);

// Postings of the term at the cursor, or -401 with no file.
int32_t PostingTotal(TDbSpace& space);

// Bisection of p in the block at offset (header read into ctx.Block; postings
// read from disk). Answers 0 (p at position, the first equal met), 1 (absent;
// position = first greater), -1 (all smaller, position = Used; an empty block
// gives position 1), or kSearchDamaged. Current is the posting last compared;
// PostingIndex is one past it. A small block's postings are read whole and
// stay loaded (LoadedOffset); postings loaded of the block before are dropped
// otherwise, since a write may have changed it since.
int FindPostingInBlock(TTermContext& ctx, const TPosting& p, int32_t& position, int64_t offset);

// Bisection of p among the descriptors of the big list whose descriptor block
// is at offset, then FindPostingInBlock in the data block found (the last one
// whose First is not greater than p, or the first). offset becomes the data
// block's offset. Answers as FindPostingInBlock; -1 with position 0 for a big
// list without descriptors; kSearchDamaged also for a descriptor without block.
int FindPostingInBigList(TTermContext& ctx, int64_t& offset, const TPosting& p, int32_t& position);

// Searches p in the ordinary chain whose first block is at `first`: from the
// block its chain hint names when that block starts below p
// (ChainWalkStart), then block after block to the first one holding a posting
// not below p, or to the chain's end. With mustFind, a walk from a hint that
// does not find p walks again from the first block: a hint saves reads, it
// never makes a posting of the chain go unfound. offset becomes the block
// searched last; answers as FindPostingInBlock there.
int FindPostingInChain(TTermContext& ctx, int64_t first, const TPosting& p, int32_t& position, int64_t& offset,
                       bool mustFind);

// Looks term up (next-term flag clear), then p among its postings.
// The lookup's status when the term is absent, -202 when it has no postings,
// 0 found (Current = p), 1 absent (Current = next greater posting, also when
// it lies in a big list's next data block); when every posting of the term is
// smaller than p, the answer of one posting step (-401: the stream is at its
// end). -401 on damage. An ordinary chain is searched from the block its
// chain hint names (FindPostingInChain), or with hinted clear from its first
// block.
int32_t FindPosting(TDbSpace& space, const char* term, const TPosting& p, bool hinted = true);

}  // namespace tolma
