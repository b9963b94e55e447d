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
// read), parts included, as OpenInvertedFile does, then repairs what a
// stopped writer left (RecoverInvertedFile; this reads the whole dictionary
// and the headers of every chain). 0 or -401.
int32_t OpenInvertedFileForUpdate(TDbSpace& space, const char* path);

// Adds posting p to term in the part the term routes to. The descent that
// places the term always reads the tree afresh (or from the write-through
// cache of a batch), never from a reading context's index-node cache. Answers:
//   kOk   stored (also: p's Mfn or Pos, read as signed, is negative: nothing
//         written)
//   kFail the term is empty, longer than 255 bytes or not valid UTF-8
//         (nothing written)
//   -401  no inverted file, a damaged dictionary or chain, or an
//         inconsistent control header
//   -402  a read or write of the files failed (for example files opened
//         read-only); the term context then repairs the files before its
//         next change (RecoverInvertedFile)
// Whatever was appended before a failure stays accounted in the control
// header. The dictionary and posting cursors of the term context are reset.
Status InsertTermPosting(TDbSpace& space, const char* term, const TPosting& p);

// Adds the postings run[0 .. n) to term as InsertTermPosting would one by
// one, writing each block once where it can: a new term gets one first block
// holding the run, and a run sorted in posting order that starts past the
// last posting of the term's chain (a single posting too) fills the chain's
// last block and one new block (posting_writer.h, AppendRunToChain). Any
// other run goes one by one.
// Answers as InsertTermPosting; after a failure a leading part of the run
// may be stored.
Status InsertTermPostings(TDbSpace& space, const char* term, const TPosting* run, int32_t n);

// The same, where the caller wants the postings once: one search of the term
// and of p among its postings both tells whether the term holds them already
// and places them, so nothing is looked up twice.
//   InsertTermPostingIfAbsent adds p unless the term holds a posting equal to
//   it; added tells whether p was added (false: an equal posting is there and
//   nothing was written, or the answer is not kOk). A posting never stored
//   (see InsertTermPosting) counts as added.
//   InsertTermPostingsIfNew adds the run as InsertTermPostings does when the
//   term cannot hold any of its postings: a new term, or a run sorted in
//   posting order that starts past the last posting of the term's chain (a
//   run of one also where it belongs inside the chain, when the term holds
//   no equal posting). done tells whether it did; otherwise nothing was
//   written.
// Answers as InsertTermPosting.
Status InsertTermPostingIfAbsent(TDbSpace& space, const char* term, const TPosting& p, bool& added);
Status InsertTermPostingsIfNew(TDbSpace& space, const char* term, const TPosting* run, int32_t n, bool& done);

// ---- Update batches ----------------------------------------------------------
// A batch is a run of InsertTermPosting / DeletePosting calls on an inverted
// file opened with OpenInvertedFileForUpdate, during which the caller holds
// the database's writer lock (no other process changes the files). While it
// runs, every term context keeps what it read and wrote of its files (nodes,
// root word, control header, block headers, file sizes) and answers from that
// instead of reading again. Every change is still written to the file at once,
// in the same crash-safe order: a posting is stored when the call answers kOk.
// A failed write drops the kept state. Readers of other contexts are not
// affected. Batches do not nest; Begin on a running batch starts it afresh.
//   BeginInvertedBatch: kOk, or -401 when no inverted file is open.
//   EndInvertedBatch: drops the kept state; harmless without a batch.
Status BeginInvertedBatch(TDbSpace& space) noexcept;
void EndInvertedBatch(TDbSpace& space) noexcept;

// Scope of one batch: begins it on construction, ends it on destruction.
class TInvertedBatch {
public:
    explicit TInvertedBatch(TDbSpace& space) noexcept : Space_(space), Status_(BeginInvertedBatch(space)) {}
    ~TInvertedBatch() { EndInvertedBatch(Space_); }
    TInvertedBatch(const TInvertedBatch&) = delete;
    TInvertedBatch& operator=(const TInvertedBatch&) = delete;
    Status Result() const noexcept { return Status_; }

private:
    TDbSpace& Space_;
    Status Status_;
};

}  // namespace tolma
