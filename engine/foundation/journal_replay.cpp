// The replay of a journal.
#include "engine/foundation/journal_replay.h"

#include <cstring>
#include <vector>

#include "engine/foundation/file_access.h"
#include "engine/foundation/journal_checkpoint.h"
#include "engine/foundation/journal_identity.h"

namespace tolma {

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
        TJournalMarker marker;
        if (!DecodeJournalMarker(head + kJournalMarkerOffset, kJournalMarkerSize, marker) || marker.Salt != j.Salt) {
            marker = TJournalMarker{};
            marker.Salt = j.Salt;
        }
        const TBootId boot = CurrentBoot();
        const bool rebooted = std::memcmp(marker.BootId, boot.Bytes, kJournalBootIdSize) != 0;
        uint64_t at = rebooted ? static_cast<uint64_t>(kJournalFirstFrame) : marker.End;
        uint64_t sequence = rebooted ? 0 : marker.AppliedSequence;
        std::vector<uint8_t> frame;
        TJournalFrameReader reader;
        const bool pending = ReadFrame(j, at, sequence + 1, frame, reader);
        const TFiles files = FilesAtHand(j, marker, !rebooted, pending);
        if (files != TFiles::kTheirs) {
            // Another inode may be the same file numbered anew (a file system
            // that numbers files at each mount) as well as other files: frames
            // to make are refused either way, never dropped.
            if (pending) {
                ReportForeignJournal(j.Path);
                j.Refused = true;
                return false;
            }
            j.Marker = marker;
            j.Valid = true;
            return Checkpoint(j) && (Durability() == TDurability::kNone || SyncJournalFd(j.Fd));
        }
        // Without a boot id a replayed frame is synced before the marker
        // says it is in the files (see CommitFrame).
        const bool syncReplay = !Known(boot) && Durability() != TDurability::kNone;
        bool ok = true;
        // Readers wait while the replay writes in place: a reboot's replay
        // takes the files back through older commits before the last.
        const TCommitMark mark = CommitMarkOf(j);
        bool inPlace = false;
        while (ReadFrame(j, at, sequence + 1, frame, reader)) {
            if (!inPlace) BeginInPlaceWrites(mark);
            inPlace = true;
            if (!ApplyFrame(j, reader, syncReplay)) {
                ok = false;
                break;
            }
            at += frame.size();
            ++sequence;
        }
        // Also ends the in-place writes of a writer that died within them.
        EndInPlaceWrites(mark);
        j.Marker = marker;
        j.Valid = true;
        if (!ok) return false;  // the marker stays: the next hold tries again
        if (rebooted || at != marker.End) {
            j.Marker.AppliedSequence = sequence;
            j.Marker.End = at;
            j.Marker.MasterChange = MasterChangeNow(j);
            std::memcpy(j.Marker.BootId, boot.Bytes, kJournalBootIdSize);
            return WriteMarker(j);
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool JournalHoldsFramesToReplay(const std::string& journalPath) noexcept {
    try {
        TJournal j;
        j.Path = journalPath;
        if (!OpenJournal(j, false)) return false;
        uint8_t head[kJournalFirstFrame];
        if (DbFileRead(j.Fd, 0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return false;
        TJournalHeader header;
        if (!DecodeJournalHeader(head, kJournalHeaderSize, header)) return false;
        TJournalMarker marker;
        if (!DecodeJournalMarker(head + kJournalMarkerOffset, kJournalMarkerSize, marker) || marker.Salt != header.Salt)
            return true;
        const TBootId boot = CurrentBoot();
        const bool rebooted = std::memcmp(marker.BootId, boot.Bytes, kJournalBootIdSize) != 0;
        const uint64_t at = rebooted ? static_cast<uint64_t>(kJournalFirstFrame) : marker.End;
        const uint64_t sequence = rebooted ? 1 : marker.AppliedSequence + 1;
        uint8_t frame[kJournalFrameHeaderSize];
        TJournalFrameHeader h;
        return ReadExact(j.Fd, static_cast<int64_t>(at), frame, sizeof frame) &&
               DecodeJournalFrameHeader(frame, sizeof frame, h) && h.Salt == header.Salt && h.Sequence == sequence;
    } catch (...) {
        return false;
    }
}

}  // namespace tolma
