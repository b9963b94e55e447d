// Repair of what a writer stopped in the middle of a change leaves in an
// inverted file: node splits whose left half was not yet shrunk, and chains
// whose first block's Total was not yet raised. Run by the update open and
// by a writer whose earlier write failed.
#pragma once
#include "engine/foundation/status.h"
#include "engine/storage/term_context.h"

namespace tolma {

// Walks the tree level by level. A node that still holds entries at or above
// the upper bound its parent gives it (a split stopped before its last
// writes) is finished as the split would have finished it: the Previous link
// of the node after its right half, then the node shrunk to its range with
// Next = the right half. Then every term's first-block Total is set to the
// postings its chain holds (big list: its data blocks). Clears NeedsRecovery
// on success. kOk, -401 on a damaged tree (nothing more is repaired), -402
// when a write fails.
Status RecoverInvertedFile(TTermContext& ctx);

}  // namespace tolma
