// Reads of database files through shared read-only memory mappings, so that a
// read of a block once the file is open costs a copy and no system call.
//
// Each descriptor opened through the file wrappers may get one mapping,
// reserved larger than the file so that growth rarely needs a new one. What
// another process does to the file is noticed as follows:
//   growth       a read beyond the size last seen asks the size again (fstat)
//                and maps anew when the file outgrew the reservation;
//   truncation   every truncation or emptying that goes through the file
//                wrappers steps a counter shared by all processes (a small file
//                of the lock folder) before and after it cuts the file; a read
//                compares the counter before and after its copy and, when it
//                moved, asks the size again and reads once more;
//   a fault      a page beyond the end of the file (a truncation from outside
//                the wrappers) is caught on the copy and answered the same way.
// So a read answers what pread would have answered: the bytes present, short at
// the end of the file, never bytes of a cut-off tail. A descriptor attached to
// its database's journal is read at a snapshot of the journal's commit
// sequence (journal_snapshot.h, by the file wrappers): a read never mixes two
// commits and never waits for a writer.
//
// Mappings serve only the real system calls: while a test installs another
// table of file operations, reads go through it.
#pragma once
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string>

namespace tolma {

// MappedRead's answer when the descriptor cannot be served from a mapping
// (not opened through the wrappers, not readable, no shared counter): the
// caller reads with pread.
inline constexpr int64_t kNotMapped = -2;

// Marks a descriptor opened through the file wrappers as one that may be
// mapped (writable: open for reading and writing, so that MappedWrite may
// write through its mapping); DbFileClose forgets it (and its mapping) before
// it is closed.
void AllowMapping(int handle, bool writable = false) noexcept;
void ForgetMapping(int handle) noexcept;

// Reads count bytes at offset (offset and count not negative): the bytes read,
// fewer at the end of the file, or kNotMapped.
int64_t MappedRead(int handle, int64_t offset, void* buffer, int64_t count) noexcept;

// Runs visit over count bytes at offset (count > 0) where the descriptor's
// mapping holds them, instead of copying them out: visit must read them
// knowing that another process may change them meanwhile (every length and
// offset checked at each load) and keep what it needs. A fault on a page
// beyond the end of the file ends the visit early; what it kept then is
// thrown away. Answers true when the bytes lay within the file and the visit
// ran whole with no truncation met; false when they cannot be visited (not
// mapped, beyond the end of the file, a cut, a fault): the caller reads a
// copy instead.
using TMappedVisit = void (*)(const uint8_t* bytes, void* arg) noexcept;
bool MappedVisit(int handle, int64_t offset, int64_t count, TMappedVisit visit, void* arg) noexcept;

// Writes the parts one after the other from offset on through the
// descriptor's shared mapping (the page cache, as pwritev would, but no
// system call): only for a descriptor allowed as writable, a range that lies
// within the file (nothing is written beyond its end) and the real system
// calls. False when the mapping could not take every byte (then any part of
// them may have been written, as by a write cut short: the caller writes
// them again with pwritev, which reports what failed, such as a full disk
// where the file has a hole). The file's times do not change with stores to
// a page already writable: the caller notes the change (futimens) after.
bool MappedWrite(int handle, int64_t offset, const struct iovec* parts, int count) noexcept;

// Ties the reads of a database file to the commit sequence of the database's
// journal (commit_sequence.h): a read copies the bytes of one commit, never
// of two. view is the journal's view when the caller has it (the entry takes
// its own reference), else null; the journal is looked for again whenever the
// shared counter moves (NoteJournalCreated), and at its path while none was
// found (CommitViewNow), so one created later is found.
struct TCommitView;
void AttachJournal(int handle, const std::string& journalPath, TCommitView* view) noexcept;
// The commit sequence the descriptor is attached to, or null: for reads that
// do not go through the mapping (they check it the same way). Looked for again
// first when its journal was given up (commit_sequence.h: its writer found it
// no longer at its path; the same file found at the path again is kept), when
// the shared counter moved since the last look (a journal created or
// replaced), so that no read of a commit in place goes unchecked, or, while
// it has none, when another descriptor of the process found one since; a
// snapshot the thread holds through the view it leaves is lost.
// counterSeen: the counter's value before the look (0 without a counter).
const TCommitView* CommitViewOf(int handle, uint64_t& counterSeen) noexcept;
const TCommitView* CommitViewOf(int handle) noexcept;
// True when the shared counter moved from counterSeen: a read made without
// a commit sequence may have met a journal's first commit in place.
bool CounterMovedSince(uint64_t counterSeen) noexcept;
// True when this process maps the shared counter of its lock folder.
bool SharedCounterMapped() noexcept;
// The commit sequence the descriptor is attached to as it stands now: looked
// for again when the shared counter moved since it was last looked for (a
// journal created or replaced). counterSeen: the counter's value before the
// look (0 without a counter). Unlike CommitViewOf, it looks at the journal's
// path again at every call while no journal was found, with a counter or
// without: a writer of another lock folder steps another counter (a search's
// or a single read's start and end, and, in a process without the counter,
// a read without a journal outside them).
const TCommitView* CommitViewNow(int handle, uint64_t& counterSeen) noexcept;
// Held by a thread around work that read a database without a journal (a
// search, a single read) and looks for one itself when the work ends
// (CommitViewNow), doing it again through one found: the reads within, of
// the descriptors of that journal path, do not look each.
class TJournalLookout {
public:
    explicit TJournalLookout(int handle) noexcept;
    ~TJournalLookout();
    TJournalLookout(const TJournalLookout&) = delete;
    TJournalLookout& operator=(const TJournalLookout&) = delete;
};
// True when this thread holds a lookout for the descriptor's journal path.
bool JournalLookedOutFor(int handle) noexcept;
// The key (JournalKey) of the journal path the descriptor is attached to;
// 0 when none.
uint64_t JournalKeyOf(int handle) noexcept;
// The descriptor's journal looked for at its path now, whatever the counter
// says (a stat): for a read whose view is not the one of the snapshot its
// thread holds of that journal path.
const TCommitView* LookForJournalAgain(int handle) noexcept;
// A journal file was created, or began to be used, where readers may look
// for it: steps the shared counter, so that they look again.
void NoteJournalCreated() noexcept;

// A write through this descriptor reached end: the file is at least that long.
void NoteWrittenUpTo(int handle, int64_t end) noexcept;

// What a descriptor opened through the wrappers is: its file (device, inode),
// its path as opened (absolute), and whether its writes belong to the writer's
// journal (a database file opened for writing).
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Journaled = false;
    std::string Path;
};
// Records the identity of a descriptor just opened (fstat); forgotten at close.
void NoteIdentity(int handle, const std::string& path, bool journaled) noexcept;
void ForgetIdentity(int handle) noexcept;
// The identity of a descriptor, or null when none was recorded.
const TFileIdentity* IdentityOf(int handle) noexcept;

// Called before and after a truncation or emptying of a file, and after a
// removal: steps the shared counter, so that readers of every process ask the
// size again.
void NoteTruncation() noexcept;
// The shared counter's value now (0 without one): a reader that kept it
// knows, when it has moved, that a file may have been cut or removed since.
uint64_t TruncationCount() noexcept;

}  // namespace tolma
