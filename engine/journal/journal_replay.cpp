// The replay of a journal.
#include "engine/journal/journal_replay.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/foundation/file_lookup.h"
#include "engine/journal/journal_checkpoint.h"
#include "engine/journal/journal_failures.h"
#include "engine/journal/journal_identity.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/journal_unapplied.h"

namespace tolma {
namespace {

// Where a replay starts: after the marker's applied frames in the boot that
// wrote it (they are in the files, or in the cache that holds them); after
// another boot, or without a boot id to tell, after the frames the marker
// says are on disk (every frame from the first when it names none, or when
// the frame headers up to them do not hold).
void ReplayStart(const TJournal& j, const TJournalMarker& marker, bool rebooted, uint64_t& at, uint64_t& sequence) {
    if (!rebooted) {
        at = marker.End;
        sequence = marker.AppliedSequence;
        return;
    }
    at = kJournalFirstFrame;
    sequence = 0;
    uint64_t next = kJournalFirstFrame;
    for (uint64_t n = 1; n <= marker.SyncedThrough; ++n) {
        uint8_t head[kJournalFrameHeaderSize];
        TJournalFrameHeader h;
        if (!ReadExact(j.Fd, static_cast<int64_t>(next), head, sizeof head) ||
            !DecodeJournalFrameHeader(head, sizeof head, h) || h.Salt != marker.Salt || h.Sequence != n ||
            h.Length < kJournalFrameHeaderSize || h.Length > marker.End - next)
            return;
        next += h.Length;
    }
    at = next;
    sequence = marker.SyncedThrough;
}

}  // namespace

namespace {

bool LackOfSpace(int error) noexcept { return error == ENOSPC || error == EDQUOT; }

// After the frames before it were replayed: the failed commit's frame at
// `at` is cancelled on disk (its magic), so that no restart replays it. When
// the journal cannot be written, the take is refused until it can.
bool SettleCancelledFrame(TJournal& j, uint64_t at) noexcept {
    if (CancelFrameOnDisk(j, at)) return true;
    ReportJournalTrouble(TJournalTrouble::kCancelled, j.Path, j.Salt);
    j.Cancelled = true;
    return false;
}

}  // namespace

bool Recover(TJournal& j) noexcept {
    try {
        j.Valid = false;
        if (!OpenJournal(j, false)) return true;  // no journal: nothing to do
        uint8_t head[kJournalFirstFrame];
        if (DbFileRead(j.Fd, 0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return true;  // empty
        TJournalHeader header;
        if (!DecodeJournalHeader(head, kJournalHeaderSize, header)) return true;  // never began: nothing in it
        j.Header = header;
        j.Salt = header.Salt;
        // The journal at the path is this writer's from here: the files it
        // wrote through there before are given up, before anything below
        // goes in place.
        TakeUpJournalAtPath(j);
        TJournalMarker marker;
        if (!DecodeJournalMarker(head + kJournalMarkerOffset, kJournalMarkerSize, marker) || marker.Salt != j.Salt) {
            marker = TJournalMarker{};
            marker.Salt = j.Salt;
        }
        // A frame whose commit was answered as failed is never replayed, nor
        // anything after it (nothing is written after it before its
        // cancellation is on disk).
        TJournalCancel cancel;
        const bool noted = CancelNoteOf(head, j.Salt, cancel);
        const TBootId boot = CurrentBoot();
        const bool rebooted = std::memcmp(marker.BootId, boot.Bytes, kJournalBootIdSize) != 0;
        uint64_t at = 0;
        uint64_t sequence = 0;
        ReplayStart(j, marker, rebooted, at, sequence);
        const uint64_t first = sequence;
        std::vector<uint8_t> frame;
        TJournalFrameReader reader;
        const bool pending = ReadFrame(j, at, sequence + 1, frame, reader) && !(noted && Cancels(cancel, reader.Header()));
        const TFiles files = FilesAtHand(j, marker, !rebooted, pending);
        if (files != TFiles::kTheirs) {
            // Another inode may be the same file numbered anew (a file system
            // that numbers files at each mount) as well as other files: frames
            // to make are refused either way, never dropped.
            if (pending) {
                ReportJournalTrouble(TJournalTrouble::kForeign, j.Path, j.Salt);
                j.Refused = true;
                // Readers read these files as they are: no frame of this
                // journal is rolled back over them (a phase whose words tell
                // nothing ends a writer's that died in place).
                const TCommitMark mark = CommitMarkOf(j);
                BeginInPlaceWrites(mark, nullptr, TInPlacePhase{});
                EndInPlaceWrites(mark);
                return false;
            }
            j.Marker = marker;
            j.Valid = true;
            return Checkpoint(j) && (Durability() == TDurability::kNone || SyncJournalFd(j.Fd));
        }
        // Without a boot id a replayed frame is synced before the marker
        // says it is in the files (see CommitFrame).
        const bool syncReplay = !Known(boot) && Durability() != TDurability::kNone;
        int error = 0;
        bool cancelled = false;
        // The frames the replay writes in place, published before it begins
        // (readers at a state before them roll them back): from the first
        // to replay up to the first that is not valid, or is cancelled.
        const TCommitMark mark = CommitMarkOf(j);
        uint64_t end = at;
        for (uint64_t next = sequence + 1; ReadFrame(j, end, next, frame, reader); ++next) {
            if (noted && Cancels(cancel, reader.Header())) break;
            end += frame.size();
        }
        // Frames that readers take as applied already (a replay that a full
        // disk cut short, which they read from the journal, or a marker that
        // was not written) are written again without a phase in place: no
        // reader rolls back a state it may have answered. After another boot
        // the words tell nothing of this boot's files.
        const uint64_t published = rebooted ? 0 : PublishedAppliedEnd(mark, j.Salt);
        bool inPlace = false, rewriting = false;
        while (ReadFrame(j, at, sequence + 1, frame, reader)) {
            if (noted && Cancels(cancel, reader.Header())) {
                cancelled = true;
                break;
            }
            if (at + frame.size() <= published) {
                if (!rewriting) BeginRewrites();
                rewriting = true;
            } else if (!inPlace) {
                BeginInPlaceWrites(mark, nullptr, TInPlacePhase{j.Salt, at, end});
                inPlace = true;
            }
            if (!ApplyFrame(j, reader, syncReplay, &error)) break;
            at += frame.size();
            ++sequence;
        }
        if (rewriting) EndRewrites();
        // A replay that failed leaves the frames of the phase in place (its
        // own, or that of a writer that died within it) to be read from the
        // journal by every process that has the files open; otherwise this
        // also ends the in-place writes of a writer that died within them.
        EndInPlaceWrites(mark, error != 0);
        j.Marker = marker;
        j.Valid = true;
        if (error != 0) {
            // The marker stays: the next hold tries again. Commits that a
            // full disk keeps out of the files are read from the journal.
            if (LackOfSpace(error)) {
                j.NoSpace = true;
                ReportJournalTrouble(TJournalTrouble::kDiskFull, j.Path, j.Salt);
                KeepUnappliedFrames(j, at, sequence + 1);
            }
            return false;
        }
        if (rebooted || at != marker.End) {
            // Synced replays of frames that follow those on disk bring them
            // all to disk.
            if (syncReplay && first == marker.SyncedThrough) j.Marker.SyncedThrough = sequence;
            j.Marker.AppliedSequence = sequence;
            j.Marker.End = at;
            j.Marker.MasterChange = MasterChangeNow(j);
            std::memcpy(j.Marker.BootId, boot.Bytes, kJournalBootIdSize);
            if (!WriteMarker(j)) return false;
        }
        // Words that do not name this generation's applied end (a journal
        // of a writer that published none, or a phase cut short whose frames
        // are all in place now) are published again.
        bool cutShort = false;
        if (PublishedAppliedEnd(mark, j.Salt, &cutShort) != j.Marker.End || cutShort)
            PublishAppliedEnd(mark, j.Salt, j.Marker.End);
        ForgetUnappliedFrames(j.Path);
        return !cancelled || SettleCancelledFrame(j, at);
    } catch (...) {
        return false;
    }
}

namespace {

// The journal at path opened for reading alone, its header and marker read;
// false when it holds no generation.
bool OpenForLook(TJournal& j, uint8_t (&head)[kJournalFirstFrame], TJournalMarker& marker) {
    j.Fd = OpenSideFile(j.Path, O_RDONLY, &DatabaseFileOwners);
    if (j.Fd < 0) return false;
    j.Size = DbFileSize(j.Fd);
    TJournalHeader header;
    if (DbFileRead(j.Fd, 0, head, sizeof head) != static_cast<int64_t>(sizeof head) ||
        !DecodeJournalHeader(head, kJournalHeaderSize, header))
        return false;
    j.Header = header;
    j.Salt = header.Salt;
    if (!DecodeJournalMarker(head + kJournalMarkerOffset, kJournalMarkerSize, marker) || marker.Salt != header.Salt) {
        marker = TJournalMarker{};
        marker.Salt = header.Salt;
    }
    return true;
}

// True when the frame of the generation numbered sequence begins at `at`
// (its header, whole or not), unless the note of a failed commit cancels it.
bool FrameBeginsAt(const TJournal& j, const uint8_t* head, uint64_t at, uint64_t sequence) {
    uint8_t frame[kJournalFrameHeaderSize];
    TJournalFrameHeader h;
    TJournalCancel cancel;
    return ReadExact(j.Fd, static_cast<int64_t>(at), frame, sizeof frame) &&
           DecodeJournalFrameHeader(frame, sizeof frame, h) && h.Salt == j.Salt && h.Sequence == sequence &&
           !(CancelNoteOf(head, j.Salt, cancel) && Cancels(cancel, h));
}

struct TCloseLook {
    TJournal& J;
    ~TCloseLook() {
        if (J.Fd >= 0) CloseRaw(J.Fd);
        J.Fd = -1;
    }
};

}  // namespace

TPendingFrames JournalFramesToReplay(const std::string& journalPath) noexcept {
    try {
        TJournal j;
        j.Path = journalPath;
        const TCloseLook close{j};
        uint8_t head[kJournalFirstFrame];
        TJournalMarker marker;
        if (!OpenForLook(j, head, marker)) return TPendingFrames::kNone;
        const TBootId boot = CurrentBoot();
        const bool rebooted = std::memcmp(marker.BootId, boot.Bytes, kJournalBootIdSize) != 0;
        uint64_t at = 0;
        uint64_t sequence = 0;
        ReplayStart(j, marker, rebooted, at, sequence);
        if (!FrameBeginsAt(j, head, at, sequence + 1)) return TPendingFrames::kNone;
        return rebooted ? TPendingFrames::kAfterBoot : TPendingFrames::kSameBoot;
    } catch (...) {
        return TPendingFrames::kNone;
    }
}

bool JournalGenerationHoldsFrames(const std::string& journalPath) noexcept {
    try {
        TJournal j;
        j.Path = journalPath;
        const TCloseLook close{j};
        uint8_t head[kJournalFirstFrame];
        TJournalMarker marker;
        if (!OpenForLook(j, head, marker)) return j.Fd >= 0 && j.Size != 0;
        return marker.AppliedSequence > 0 || FrameBeginsAt(j, head, kJournalFirstFrame, 1);
    } catch (...) {
        return true;
    }
}

bool ReadUnreplayedFrames(const std::string& journalPath) noexcept {
    try {
        TJournal j;
        j.Path = journalPath;
        j.Folder.assign(FolderOf(journalPath));
        const TCloseLook close{j};
        uint8_t head[kJournalFirstFrame];
        TJournalMarker marker;
        if (!OpenForLook(j, head, marker)) return false;
        uint64_t at = 0;
        uint64_t sequence = 0;
        ReplayStart(j, marker, true, at, sequence);
        // Frames of files that are not theirs are read by nobody.
        if (FilesAtHand(j, marker, false, true) != TFiles::kTheirs) return false;
        KeepUnappliedFrames(j, at, sequence + 1);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tolma
