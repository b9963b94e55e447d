// The update context shared by actualization and the batch posting file: a
// write context of the caller's database (master file read/write with one
// slot, inverted file opened for update) and the term and posting lists of
// one call. While it is open this thread holds the database's writer lock,
// taken without waiting: a second writer of the same database gets -301.
//
// Repair after a stopped writer. Opening an inverted file for update normally
// walks the whole file to finish what a stopped writer left half done. The
// update context skips that walk when the file's clean marker says that the
// last session on it ended normally: a small file beside the inverted file's
// real path ("NAME.clean", made as the journal is, with the database files'
// owner, group and bits), where every writer of the database finds it
// whatever lock folder it was given, holding the token of the context that
// wrote it. A session takes the token away when it starts (it empties the
// file in place) and writes its own when it ends without a failure, so that
// every user who may write the database uses and renews the marker whoever
// made it, also in a folder with the sticky bit, where only a file's owner
// may remove it. A writer killed mid-session, a failed change, or a token of
// another boot (written before a power loss or a restart) says nothing, so
// the next session repairs; so does a marker that this user may neither
// write nor remove (its bits changed by hand).
//
// Keeping a context between calls. A run of guarded writes on one database
// would otherwise reopen every file, look up their names, resolve the marker's
// path and reread the dictionary for each record. The update context of a
// call is therefore kept with the caller's master file (TKeptWriter) when the
// call ends well: its files stay open and its caches (nodes, blocks, control
// header, chain hints) stay filled, while the lock is given up and the clean
// marker is written as after any session, holding the context's token. The
// next call takes the lock again and uses the kept context only when nothing
// else happened in between: the marker still holds its token (any other
// session, a writer outside update contexts and an emptying empty or
// rewrite the marker) and every file's path still names the file that is
// open (same device and inode; for the inverted file's files, whose nodes and
// blocks the context keeps, also the size and modification time that the
// call left), and the process is the one that opened it (a child made by
// fork holds a copy with the same token). Otherwise the kept context is closed and a
// fresh one opened. A multi-part master file or a ten-part inverted file is
// opened afresh for every call.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/journal/file_access.h"

#include "engine/actualize/term_generation.h"
#include "engine/storage/master_file.h"
#include "include/tolma64.h"

namespace tolma {

// Takes the token out of the clean marker of the inverted file at invPath, as
// a session does when it starts: a writer outside an update context is about
// to change the file, and what it may leave half done must be repaired by the
// next session.
void DropCleanMarker(const char* invPath);

class TUpdateContext : public TKeptWriter {
public:
    TUpdateContext() = default;
    ~TUpdateContext() override;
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
    // Commits the writes gathered so far under the held lock (writer_lock.h).
    // A batch's control header goes in with its exact logical end first, so
    // that the call's writes are one commit and its end (Suspend) has nothing
    // left to commit.
    bool CommitWrites() noexcept;
    // When the durability level is at least `from`: the end of a batch goes to
    // disk now (the exact control headers), then every inverted-file file the
    // session wrote is synced, and at the level full also the master files.
    // 0, or -403 when a write or sync fails.
    int32_t Settle(TDurability from) noexcept;

    // The end of a call that succeeded (Finish), keeping the files open: the
    // batch's control header is made exact, the clean marker written with
    // this context's token and the lock given up. False (nothing kept; the
    // caller closes) when the context cannot be kept.
    bool Suspend() noexcept;
    // The start of a later call on the database of space: true with the lock
    // taken again when the kept context still fits (see above), else false
    // with nothing taken (the caller closes it).
    bool Resume(const TDbSpace& space) noexcept;
    // Whether this context may be kept after its call.
    bool Keepable() const noexcept { return Keepable_; }

    TDbSpace& Space() noexcept { return *Space_; }

    TPList NewTerms;             // terms of the current version: value = posting index
    TPList OldTerms;             // terms of older versions: value = posting index
    TIfpPostingList TermPostings;  // value = 0 current version, k = k-th older version
    TTermWorkLists Work;

private:
    // A file of the context: the path that named it when it was opened, and
    // what the file was when the last call ended.
    struct TOpenFile {
        std::string Path;
        int Handle = -1;
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = -1;
        timespec Modified{};
        // Whether size and time count: the inverted file's files, whose nodes
        // and blocks the context keeps; the master file's are read afresh.
        bool Kept = false;
    };
    void NoteOpenFiles() noexcept;
    bool StampOpenFiles() noexcept;
    bool FilesUnchanged() const noexcept;

    TDbSpace* Space_ = nullptr;
    std::string LockName_;
    std::string JournalPath_;           // the database's journal (writer_lock.h)
    std::string MarkerPath_;
    int MarkerFd_ = -1;                 // the marker, held open while the context is kept
    std::string Token_;                 // written into the clean marker by this context
    pid_t Process_ = -1;                // the process that opened it (a forked child has a copy)
    std::string MstPath_, InvPath_;     // the caller's paths the context was opened for
    std::vector<TOpenFile> Files_;
    bool Locked_ = false;
    bool Batch_ = false;
    bool Clean_ = false;
    bool Keepable_ = false;
};

// The update context of one call on the database of a caller's context: the
// one its master file keeps when it still fits, else a fresh one (kept after
// a call that ends with Finish). The lists are empty at the start of a call.
class TUpdateCall {
public:
    TUpdateCall(TDbSpace& caller, bool runAsBatch);
    ~TUpdateCall();
    TUpdateCall(const TUpdateCall&) = delete;
    TUpdateCall& operator=(const TUpdateCall&) = delete;

    // 0, or -301 when no update context could be opened (nothing held).
    int32_t Result() const noexcept { return Result_; }
    TUpdateContext& Context() noexcept { return *Uc_; }
    // Every change of the call succeeded (see TUpdateContext::Finish).
    void Finish() noexcept { Finished_ = true; }

private:
    TDbSpace& Caller_;
    TUpdateContext* Uc_ = nullptr;
    std::unique_ptr<TUpdateContext> Fresh_;  // a context not (yet) kept
    int32_t Result_ = 0;
    bool Finished_ = false;
};

}  // namespace tolma
