// The batch posting file: a text file of postings, one posting and its term a
// line ("MFN TAG OCC POS TERM", lines ended by CR or CR LF, Ctrl-Z ends the
// file), added to or removed from the inverted file in batches of 100000
// lines, by ten part workers when the inverted file is partitioned.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/foundation/posting.h"
#include "include/tolma64.h"

namespace tolma {

inline constexpr int32_t kPostingBatchSize = 100000;

// Reads one line (without its line end). Answers false for a line the file
// format ignores: empty, fewer than four blanks, or nothing after the fourth.
// A number field that is not a signed 32-bit decimal integer reads as 0. The
// term is the rest of the line, byte for byte.
bool ParsePostingLine(std::string_view line, TPosting& posting, std::string_view& term) noexcept;

// Applies the file: every line's posting added to its term, or removed when
// remove is set. After a file that added postings, each record it names that
// now has all of its postings in the inverted file (a record never
// actualized, of one version) is marked actualized (MarkIndexedRecords). 0
// (every batch applied; the file is deleted); -301 the update
// context cannot be opened; -300 database locked / -400 no master file
// (nothing changed, the file stays); -403 the file cannot be opened or read,
// or a change failed (batches applied before stay applied; the file stays).
// batchSize: lines per batch (at least 1).
int32_t ApplyPostingFile(TDbSpace& space, const char* fileName, bool remove,
                         int32_t batchSize = kPostingBatchSize);

}  // namespace tolma
