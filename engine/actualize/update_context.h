// The update context shared by actualization and the batch posting file: a
// write context of the caller's database (master file read/write with one
// slot, inverted file opened for update) and the term and posting lists of
// one call. While it is open this thread holds the database's writer lock,
// taken without waiting: a second writer of the same database gets -301.
//
// Repair after a stopped writer. Opening an inverted file for update normally
// walks the whole file to finish what a stopped writer left half done. The
// update context skips that walk when the file's clean marker says that the
// last session on it ended normally: a small file in the lock folder, named
// after the database's mutex and the inverted file's path, that a session
// removes when it starts and writes again when it ends without a failure. A
// writer killed mid-session, a failed change, or a fresh boot (the lock
// folder is emptied) leaves no marker, so the next session repairs.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/file_access.h"

#include "engine/actualize/term_generation.h"
#include "include/tolma64.h"

namespace tolma {

// Removes the clean marker of the inverted file at invPath (lockName: its
// database's mutex name): a writer outside an update context is about to
// change the file, and what it may leave half done must be repaired by the
// next session.
void DropCleanMarker(const std::string& lockName, const char* invPath);

class TUpdateContext {
public:
    TUpdateContext() = default;
    ~TUpdateContext();
    TUpdateContext(const TUpdateContext&) = delete;
    TUpdateContext& operator=(const TUpdateContext&) = delete;

    // Takes the writer lock of space's database (a hold of this thread
    // counts; another holder makes it fail), opens the master file of space
    // read/write with one slot and its inverted file for update. 0, or -301
    // (nothing stays open or held). With runAsBatch the whole session is one
    // update batch (term_insertion.h), which starts from what the last such
    // session of this process kept when the files are still as it left them.
    int32_t Open(const TDbSpace& space, bool runAsBatch = false);
    // Closes the files and gives the lock up; idempotent. Writes the clean
    // marker when Finish() was called since Open.
    void Close() noexcept;
    // Records that every change of this session succeeded.
    void Finish() noexcept { Clean_ = true; }
    // When the durability level is at least `from`: the end of a batch goes to
    // disk now (the exact control headers), then every inverted-file file the
    // session wrote is synced, and at the level full also the master files.
    // 0, or -403 when a write or sync fails.
    int32_t Settle(TDurability from) noexcept;

    TDbSpace& Space() noexcept { return *Space_; }

    TPList NewTerms;             // terms of the current version: value = posting index
    TPList OldTerms;             // terms of older versions: value = posting index
    TIfpPostingList TermPostings;  // value = 0 current version, k = k-th older version
    TTermWorkLists Work;

private:
    TDbSpace* Space_ = nullptr;
    std::string LockName_;
    std::string MarkerPath_;
    bool Locked_ = false;
    bool Batch_ = false;
    bool Clean_ = false;
};

}  // namespace tolma
