// Chain hints of a writer: for a term's first block, a later block of the same
// chain, so that a posting search can start there instead of walking every
// block; and their keeping (with an update batch's kept state) between update
// sessions of one process, for as long as the files stay as a session left them.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/posting.h"
#include "engine/storage/term_context.h"

namespace tolma {

// Where a search for p in the chain from `first` may start: the hinted block
// when it lies after the first block and holds postings, the first of which
// is below p (every block before it then holds only postings below p), else
// first. One read of the block's header and first posting; a block that fails
// any check is not used. A hint is only ever noted for a block of the chain,
// and dropped with everything the context learnt of the files when they may
// have changed without it (a failed write, another writer, an emptying); a
// search that must find its posting and does not from the hinted block walks
// again from the first one (FindPostingInChain).
int64_t ChainWalkStart(TTermContext& ctx, int64_t first, const TPosting& p) noexcept;

// Records that `block` belongs to the chain from `first` (blocks never leave
// their chain: a split links the new block after the old one and nothing is
// freed).
void NoteChainBlock(TTermContext& ctx, int64_t first, int64_t block) noexcept;

// Between sessions: SaveChainHints keeps ctx's hints (and, with keptState,
// the update batch state ctx.Kept: nodes, root word, control header, block
// headers and postings, which the batch wrote through to the files) under key,
// together with the identity, size and modification time of the three files
// and the control header. LoadChainHints hands them back to a later session
// only when all of these are unchanged (another writer's change, an emptied or
// replaced file drops them); the kept state only when keptState is set (and
// without its blocks, which others may change in place), else ctx.Kept is left
// as it is. DropChainHints forgets what is kept under key.
void SaveChainHints(TTermContext& ctx, const std::string& key, bool keptState) noexcept;
void LoadChainHints(TTermContext& ctx, const std::string& key, bool keptState) noexcept;
void DropChainHints(const std::string& key) noexcept;

}  // namespace tolma
