// Actualization of a record: brings the inverted file in line with the
// record's current version by the index definition (TolmaRecIfUpdate0),
// moving only the postings that differ from the last actualized version, and
// then moves the actualization marks.
//
// Crash safety. Marks move only after every posting change succeeded, so a
// record whose actualization was cut short (killed, or -403) stays marked not
// actualized and its last actualized version keeps its mark. The versions
// written since then are the only ones whose postings an interrupted run can
// have half applied; every run therefore takes the terms of all of them and
// sets, for each (term, posting) that differs between them, the number of
// copies in the inverted file to the number the current version gives. That
// makes every run exact whatever earlier runs left behind. A run whose change
// fails (a damaged file, a failed read) sets every (term, posting) it changed
// back to the copies it found, so that the record keeps all the postings of
// its actualized version, and answers -403.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/posting.h"
#include "include/tolma64.h"

namespace tolma {

class TUpdateContext;

// TolmaRecIfUpdate0(space, slot, mfn): 0 done or nothing to do; -102 bad
// slot; -301 the update context cannot be opened (another writer holds the
// database); -300 database locked; -400 no master file; -605 the record
// cannot be read; -140 MFN out of range; -403 an inverted-file change failed
// (the postings changed before it are set back; the record stays marked not
// actualized). The current version is read into
// slot; older versions into slot + 1 when the context has it, else into slot
// (slot + 2 with an ".IFS" tag map).
int32_t ActualizeRecord(TDbSpace& space, int32_t slot, int32_t mfn);

// Postings of the records gathered for one pass of a list's actualization.
inline constexpr int32_t kListPassPostings = 100000;
// The time one pass may take, in milliseconds: the main ini's [MAIN]
// ListPassMs, kListPassMs when it is absent or below 1. A pass stops
// gathering records when the time it took so far and what applying the
// postings gathered will take (at the pace of the last pass) reach it.
inline constexpr int32_t kListPassMs = 500;
int32_t ListPassMs();

// Actualizes the records listed in mfns from index `from` on
// (TolmaRecIfUpdate0 for each, within one hold of the lock), gathering the
// records that were never actualized and have one version: their postings are
// added in term and posting order in passes of up to kListPassPostings
// postings and about ListPassMs milliseconds, and the records of a pass are marked actualized once every
// posting of the pass is in (a run cut short leaves them marked not
// actualized; a later actualization makes them exact). Other records are
// actualized one by one, their postings (of every version compared) counting
// toward the pass's bound. With next, the call ends after the first pass that
// the bound ended, its work committed, and sets *next to the index of the
// first record not yet done (mfns.Count at the end), so that the caller may
// let other writers in between passes; *next stays as it was when the call
// stopped before that. 0 when every record is done; -102; -301; -300 or
// -400 (nothing done); -403 a change failed (what its pass or record changed
// is set back, and the run stops); else the first
// failing record's code (-605, -140), the others being done.
int32_t ActualizeRecords(TDbSpace& space, int32_t slot, const TIntList& mfns, int32_t from = 0,
                         int32_t* next = nullptr);

// After a batch posting file added its postings through uc: marks
// actualized each record of mfns that has a single version, is not deleted,
// is marked not actualized and whose postings under caller's index definition
// are all in the inverted file now (each as often as the record gives it).
// The records are read in a context of their own; the caller's slots do not
// change. A failed mark ends the work (the record stays marked not
// actualized, which a later actualization makes right).
void MarkIndexedRecords(const TDbSpace& caller, TUpdateContext& uc, std::vector<int32_t>& mfns);

// Keeps in the context's active index definition only the lines that depend
// on a tag whose fields differ between the records in the two slots (".IFS"
// definitions).
void ReduceFstToChangedTags(TDbSpace& space, int32_t currentSlot, int32_t oldSlot);

// Before the index changes for records, what their indexing depends on is on
// disk (at the durability levels ordered and full): the control record that
// makes a new record's MFN valid and the entry that points at the version
// indexed. Else a power loss could keep postings and lose the record (its MFN
// goes to the next new record, which inherits them) or its new version (the
// entry back at an older one, not listed for actualization). The caller's
// context syncs what it wrote (a guarded write's control record and entry);
// with everyPart the update context also syncs every part's master files,
// for versions that other contexts or processes wrote (once per list or file).
// False when a sync fails.
bool SyncRecordsBeforeIndexing(TDbSpace& caller, TDbSpace& update, bool everyPart);

// For a run of postings of term in posting order (equal ones side by side):
// present[i] = the copies of run[i] that the term holds in the update
// context's inverted file. One lookup of the run's first posting and one walk
// forward along the term's postings, merged with the run.
void CountCopiesOfRun(TDbSpace& update, const char* term, const TPosting* run, int32_t n, int32_t* present);

// Sets the number of copies of posting p of term in the update context's
// inverted file to target. 0, or -403 when a change fails.
int32_t SetPostingCount(TDbSpace& update, const char* term, const TPosting& p, int32_t target);

}  // namespace tolma
