// Cancelled frames and the journal's lines on standard error.
#include "engine/journal/journal_failures.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "engine/journal/file_access.h"

namespace tolma {

namespace {

// Length of the msync at the end of NoteCancelledFrame, counted from the start of the mapping.
constexpr size_t kPage = 4096;

// The writer's mapping of the journal's first page, when the journal reaches
// past the note.
uint8_t* NotePlace(const TJournal& j) noexcept {
    // A journal whose size is known and ends before byte 992 (960 + 32) has no room for the note;
    // a negative Size is not refused here, so the mapping alone decides.
    if (j.Size >= 0 && j.Size < kJournalCancelOffset + static_cast<int64_t>(kJournalCancelSize)) return nullptr;
    const TCommitMark mark = CommitMarkOf(j);
    return mark.Base != nullptr ? static_cast<uint8_t*>(mark.Base) + kJournalCancelOffset : nullptr;
}

}  // namespace

// Reads the note from the journal's first bytes (head must reach byte 992). A note from another
// generation's salt cancels nothing.
bool CancelNoteOf(const uint8_t* head, uint64_t salt, TJournalCancel& cancel) noexcept {
    return DecodeJournalCancel(head + kJournalCancelOffset, kJournalCancelSize, cancel) && cancel.Salt == salt;
}

// Does nothing when there is no mapped place or the frame's header does not decode. The header's
// checksum, with the salt and sequence, names the one frame that is not to be replayed.
void NoteCancelledFrame(const TJournal& j, std::string_view frame, uint64_t sequence) noexcept {
    TJournalFrameHeader header;
    uint8_t* place = NotePlace(j);
    if (place == nullptr ||
        !DecodeJournalFrameHeader(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), header))
        return;
    // Encoded whole on the stack first, so the shared page gets the finished note in one copy.
    uint8_t note[kJournalCancelSize];
    EncodeJournalCancel(TJournalCancel{j.Salt, sequence, header.Checksum}, note);
    std::memcpy(place, note, sizeof note);
    // Best effort: a disk that failed the journal's sync may fail this too;
    // the page stays in the cache for every process of this boot either way.
    ::msync(place - kJournalCancelOffset, kPage, MS_SYNC);
}

// Zeroes the four bytes at the frame's offset and syncs. Only when both succeed is the shared note
// cleared, since the frame on disk then cancels itself. On failure the answer is false and the
// note stays.
bool CancelFrameOnDisk(TJournal& j, uint64_t at) noexcept {
    static constexpr uint8_t kNoMagic[4] = {};
    const bool cancelled = DbFileWrite(j.Fd, static_cast<int64_t>(at), kNoMagic, sizeof kNoMagic) ==
                               static_cast<int64_t>(sizeof kNoMagic) &&
                           SyncJournalFd(j.Fd);
    if (cancelled) ClearCancelNote(j);
    return cancelled;
}

void ClearCancelNote(const TJournal& j) noexcept {
    static constexpr uint8_t kNone[kJournalCancelSize] = {};
    uint8_t* place = NotePlace(j);
    // Writes only when the note is not already zeros, so a clean shared page is not dirtied.
    if (place != nullptr && std::memcmp(place, kNone, sizeof kNone) != 0) std::memcpy(place, kNone, sizeof kNone);
}

void ReportJournalTrouble(TJournalTrouble trouble, const std::string& path, uint64_t salt) noexcept {
    static std::mutex reportedMutex;
    static std::set<std::tuple<std::string, uint64_t, int>> reported;
    static pid_t reporter = 0;  // a forked child is another process: it says it again
    // A failure to lock or to insert (such as std::bad_alloc) drops the report, so no exception
    // leaves this noexcept function.
    try {
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (reporter != ::getpid()) {
            reported.clear();
            reporter = ::getpid();
        }
        // Each path, salt and kind of trouble is printed once per process; a repeat returns here.
        if (!reported.emplace(path, salt, static_cast<int>(trouble)).second) return;
    } catch (...) {
        return;
    }
    // Printed after the lock is released. A trouble value with no case is recorded but prints
    // nothing.
    switch (trouble) {
        case TJournalTrouble::kForeign:
            std::fprintf(stderr,
                         "tolma: the journal %s holds changes that the files beside it do not lead to (they were "
                         "replaced or rewritten outside it, as by a restore or a copy, or their file system numbers "
                         "files anew): nothing of it is replayed and the database is not written; remove the journal "
                         "once the files are the ones wanted\n",
                         path.c_str());
            break;
        case TJournalTrouble::kCancelled:
            std::fprintf(stderr,
                         "tolma: the journal %s holds a commit that failed (its sync failed) and cannot be written "
                         "to cancel it: that commit is never replayed, and the database is not written until the "
                         "journal can be written\n",
                         path.c_str());
            break;
        case TJournalTrouble::kDiskFull:
            std::fprintf(stderr,
                         "tolma: the disk is full: the journal %s holds commits that its database's files could not "
                         "take; they are read from the journal, and the database is not written until space is "
                         "freed\n",
                         path.c_str());
            break;
    }
}

}  // namespace tolma
