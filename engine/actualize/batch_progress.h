// How far a batch posting file has been applied: a small record beside the
// file (its name + ".applied"), so that a retry of a file kept after a failure,
// or after a writer that was stopped, applies each of its lines at most once.
//
// The record is one text line of seven decimal numbers:
//   device inode size mtime-seconds mtime-nanoseconds applied begun
// The first five identify the posting file (a record of another file of the
// same name counts for nothing); every line before byte `applied` is applied;
// the lines from `applied` up to byte `begun` form the batch that was being
// applied, of which any part may have reached the inverted file. Then one
// line per posting of that batch that its term held before the batch began
// (the baseline; insertions list the postings held once or more, removals
// those held twice or more):
//   copies mfn tag occurrence position term-length term
// With it a retry sets each posting of the batch to the count the batch was
// to leave (baseline + lines that add it, or baseline - lines that remove it)
// whatever part of the batch reached the file. The record reaches the disk
// (at the durability levels ordered and full) before the batch changes the
// inverted file.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/posting.h"

namespace tolma {

// Copies of a posting that its term held before a batch began.
struct TBaselineCopies {
    std::string Term;
    TPosting Posting{};
    int32_t Copies = 0;
};

class TBatchProgress {
public:
    // Reads the record of fileName, whose open descriptor is fd; a missing,
    // unreadable or foreign record means nothing was applied. False when fd
    // cannot be examined.
    bool Load(const char* fileName, int fd);

    // Bytes of the file whose lines are all applied.
    int64_t Applied() const noexcept { return Applied_; }
    // End of the batch that was being applied (Applied() when none was).
    int64_t Begun() const noexcept { return Begun_; }

    // The baseline of the batch [Applied(), Begun()).
    const std::vector<TBaselineCopies>& Baseline() const noexcept { return Baseline_; }

    // Records that every line before `from` is applied and the lines of
    // [from, to) are being applied now, with their baseline (a temporary file
    // synced, renamed into place and the folder synced). False when the
    // record cannot be written.
    bool Begin(int64_t from, int64_t to, std::vector<TBaselineCopies> baseline);

    // The file was applied to its end and removed: the record goes too, once
    // the file's removal is on disk (ordered and full: their folder synced),
    // so that no power loss brings the file back without its record.
    void Remove() noexcept;

private:
    std::string Path_;
    struct stat File_ {};
    int64_t Applied_ = 0;
    int64_t Begun_ = 0;
    std::vector<TBaselineCopies> Baseline_;
};

}  // namespace tolma
