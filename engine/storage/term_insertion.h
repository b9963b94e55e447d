// Term insertion: adds one posting to one term of an inverted file opened for
// update, creating the term (first block, leaf entry, node splits up to a new
// root) when it is new; and the update open of the inverted file.
#pragma once
#include <cstdint>

#include "engine/foundation/posting.h"
#include "engine/foundation/status.h"
#include "include/tolma64.h"

namespace tolma {

// Opens the inverted file at path for reading and writing (others may only
// read), parts included, as OpenInvertedFile does. 0 or -401.
int32_t OpenInvertedFileForUpdate(TDbSpace& space, const char* path);

// Adds posting p to term in the part the term routes to. Answers:
//   kOk   added (also: p's Mfn or Pos, read as signed, is negative: nothing
//         written)
//   kFail the term is empty or longer than 255 bytes (nothing written)
//   -401  no inverted file, a damaged dictionary or chain, an inconsistent
//         control header, or a failed write
// Whatever was appended before a failure stays accounted in the control
// header. The dictionary and posting cursors of the term context are reset.
Status InsertTermPosting(TDbSpace& space, const char* term, const TPosting& p);

}  // namespace tolma
