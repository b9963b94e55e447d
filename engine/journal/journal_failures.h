// What the journal does when its disk fails it: the note of a frame whose
// commit was answered as failed but whose magic could not be overwritten
// (kept through the shared mapping of the journal's first page, so that no
// process of the machine replays the frame), the frame's cancellation made
// durable later, and the one line per journal generation and process that
// says why a database is not written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/journal/journal_file.h"

namespace tolma {

// ---- Cancelled frames -------------------------------------------------------------

// The note held in the journal's first bytes (head: at least kJournalFirstFrame
// bytes) for its current generation; false when there is none.
bool CancelNoteOf(const uint8_t* head, uint64_t salt, TJournalCancel& cancel) noexcept;
// Whether the note names this frame (its sequence and checksum).
inline bool Cancels(const TJournalCancel& cancel, const TJournalFrameHeader& frame) noexcept {
    return cancel.Sequence == frame.Sequence && cancel.FrameChecksum == frame.Checksum;
}
// Notes frame (the whole frame just written at j.Marker.End, sequence) as
// cancelled, through the mapping (then pushed to disk, when it can be).
void NoteCancelledFrame(const TJournal& j, std::string_view frame, uint64_t sequence) noexcept;
// Overwrites the magic of the frame at `at` and syncs the journal: the frame
// never replays, after any restart. Then the note (when there is one) is
// cleared. False when the journal could not be written or synced.
bool CancelFrameOnDisk(TJournal& j, uint64_t at) noexcept;
// Clears the note through the mapping (nothing when there is none).
void ClearCancelNote(const TJournal& j) noexcept;

// ---- Lines ------------------------------------------------------------------------

enum class TJournalTrouble {
    kForeign,    // frames to replay into files they were not written for
    kCancelled,  // a failed commit's frame could not be cancelled on disk
    kDiskFull,   // frames the files cannot take for lack of space
};
// Writes the line of the trouble to standard error, once per journal
// generation (path and salt), trouble and process.
void ReportJournalTrouble(TJournalTrouble trouble, const std::string& path, uint64_t salt) noexcept;

}  // namespace tolma
