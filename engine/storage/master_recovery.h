// Repair of the cross-reference entries' flags after a writer was stopped or
// the power was lost: the deleted and not-actualized flags of an entry follow
// the newest version it points at. Run by the repair of the update open.
#pragma once
#include <cstdint>

#include "include/tolma64.h"

namespace tolma {

// For every valid MFN of every part of the context's master file (opened for
// writing): when the entry's XRF_DELETED or XRF_NOT_ACTUALIZED differs from
// REC_DELETED or REC_NOT_ACTUALIZED of the version it points at, the entry is
// rewritten with the version's flags (its offset and other flags kept). A cut
// or a power loss can leave the new offset with the old flags (a deleted flag
// that disagrees with the version, a new version not listed for indexing), or
// a version marked not actualized under an entry that says it is. Entries
// that are absent or point at a damaged version are left alone. Answers the
// entries rewritten (synced at the durability levels ordered and full), or -1
// when a read, write or sync fails.
int32_t RecoverEntryFlags(TDbSpace& space);

}  // namespace tolma
