// A database's journal file as the writer that holds the lock sees it: the
// boot id and salts that tell generations apart, the descriptors kept open
// between holds, the header and marker writes, the start of a generation, the
// reading of a frame and its replay into the files it names.
// Layout: docs/format/journal.md (encoded in journal_codec).
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/journal/commit_sequence.h"
#include "engine/journal/journal_codec.h"

namespace tolma {

// ---- Boot identity and salts -----------------------------------------------------

struct TBootId {
    uint8_t Bytes[kJournalBootIdSize] = {};
};
// This process's boot id (16 zero bytes when it cannot be read whole, as in a
// chroot or a container without /proc: then no restart can be told from the
// same boot).
TBootId CurrentBoot() noexcept;
bool Known(const TBootId& boot) noexcept;
// A random salt, never 0.
uint64_t NewSalt() noexcept;

// The overlay size that commits within a held lock, and the journal size from
// which a commit starts a new generation (SetJournalLimits).
int64_t OverlayLimit() noexcept;
int64_t CheckpointLimit() noexcept;

// ---- The journal file ----------------------------------------------------------------

// A journal as this thread knows it while it holds the lock.
struct TJournal {
    std::string Path;
    std::string Folder;  // with the trailing "/"
    int Fd = -1;
    int64_t Size = -1;   // the file's length when opened (extended by commits)
    dev_t Device = 0;    // the journal file's own device and inode (0: not known)
    uint64_t Inode = 0;
    bool Valid = false;  // header and marker read (or written)
    bool Broken = false; // a frame could not be applied: nothing more is committed
    bool Refused = false; // holds frames for files rewritten outside it: never replayed
    bool Cancelled = false; // holds a failed commit's frame that could not be cancelled on disk
    bool NoSpace = false;   // holds frames the files cannot take (their disk is full)
    bool TakenUp = false;   // TakeUpJournalAtPath made for this file
    uint64_t Salt = 0;
    TJournalHeader Header;  // as on disk (Salt equal to the member above)
    TJournalMarker Marker;
};

void CloseRaw(int fd) noexcept;
// Opens path through the I/O seam (O_CLOEXEC added, EINTR retried).
int OpenRaw(const std::string& path, int flags) noexcept;

// Opens the journal (creating it when create, after the model's mode and
// group); false when it does not exist (and create is false) or cannot be
// opened. The descriptor is kept for the thread's later holds, and used
// again only while it is the file at the journal's path.
bool OpenJournal(TJournal& j, bool create, const struct stat* model = nullptr) noexcept;
// True when the journal open as j is still the file at its path (the same
// device and inode): not renamed away, removed or replaced since it was
// opened. One stat.
bool JournalAtItsPath(const TJournal& j) noexcept;
// Closes the journal open as j (and the thread's kept descriptor of it) and
// forgets what was read of it, so that the next OpenJournal opens the file
// at the path.
void ForgetJournal(TJournal& j) noexcept;
// The commit sequence of the journal open as j (mapped at its first use);
// unmapped (nothing marked) when it cannot be had.
TCommitMark CommitMarkOf(const TJournal& j) noexcept;
// Makes the journal open as j the one this process writes through at its
// path, once it holds a generation and before anything goes in place through
// it (once per take: j.TakenUp): j's own given-up word is cleared (a journal
// renamed back), and when it is another file than the one this process took
// up there last, the files it wrote through at that path before (renamed
// away, removed or replaced since) are given up (GiveUpJournal), so that
// readers that still watch one, whatever lock folder they use, look for the
// journal at its path and find this one.
void TakeUpJournalAtPath(TJournal& j) noexcept;
// Gives up the files this process took up at journalPath, none being there
// now (before a direct change of a file: readers that watch one lose their
// snapshots). They stay known: the next file taken up there gives them up
// again, and their readers then find it.
void GiveUpJournalsAt(const std::string& journalPath) noexcept;

bool ReadExact(int fd, int64_t offset, void* buffer, int64_t count) noexcept;
bool WriteMarker(TJournal& j) noexcept;
// Writes j.Header with j.Salt (bytes 0..43 only: the commit sequence stays).
bool WriteHeader(TJournal& j) noexcept;
// A new generation: a new salt in the header, nothing applied. Its identity
// is written with its first frame (the files may be made or emptied before).
bool StartGeneration(TJournal& j) noexcept;
// Makes the journal at least `end` bytes long by writing zeros ahead of the
// frames (a failure leaves the frame to extend the file itself).
void ReserveJournal(TJournal& j, uint64_t end) noexcept;
// fdatasync, EINTR retried.
bool SyncJournalFd(int fd) noexcept;

// True when the journal at j's path shows no commit since j was last read
// or written by this thread: the same file, header and marker as j knows
// them and no frame after its end (one of a writer killed before its marker
// included), or, with none open, no journal at the path. What a writer whose
// lock file was replaced under it checks before it commits (database_lock.h).
bool JournalUnchangedSince(const TJournal& j) noexcept;

// Reads the frame at `at` whole when it is the next one of the generation.
bool ReadFrame(const TJournal& j, uint64_t at, uint64_t sequence, std::vector<uint8_t>& frame,
               TJournalFrameReader& reader);
// The length, flags and file table of the frame at `at` when its header is
// the next one of the generation, read without its entries and without the
// checksum test (for frames before the marker's end, which were checked
// when they were applied): what a checkpoint needs of them.
bool ReadFrameFiles(const TJournal& j, uint64_t at, uint64_t sequence, TJournalFrameHeader& header,
                    std::vector<std::string>& paths);
// The file a frame's stored path names (relative paths lie in the journal's folder).
std::string StoredPathTarget(const TJournal& j, const std::string& stored);
// Applies one checked frame to the files it names, in its order, up to the
// first write that fails (*error, when given: its errno, 0 when none). A file
// that no longer exists is skipped (nothing of it is left to mend). With
// sync, the files written are synced before it answers.
bool ApplyFrame(const TJournal& j, TJournalFrameReader& reader, bool sync, int* error = nullptr);

}  // namespace tolma
