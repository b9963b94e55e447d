// The replay of a journal at the outermost take of the writer lock: the
// header and marker read, the frames a stopped writer left unapplied (every
// frame of the generation after a reboot) written again into their files,
// unless the files beside the journal are not the ones they were written for.
#pragma once
#include <string>

#include "engine/journal/journal_file.h"

namespace tolma {

// Reads the header and marker, and replays the frames not yet applied. No
// frame reaches files it was not written for: beside another master file (a
// copy, files made again by hand or put in place by a rename) or the same
// one rewritten outside the journal (a restore), a journal that holds frames
// to replay is refused (nothing replayed, j.Refused set, false); one that
// holds none has all its frames in the files it was written for, and a new
// generation starts for the files at hand. True with no journal.
bool Recover(TJournal& j) noexcept;
// Whether the journal at path holds frames that Recover would replay (a
// cheap look at its header, marker and next frame, opened for reading alone,
// without the lock), and whether they were written in another boot.
enum class TPendingFrames { kNone, kSameBoot, kAfterBoot };
TPendingFrames JournalFramesToReplay(const std::string& path) noexcept;
// Whether the journal at path holds a frame of its present generation,
// applied or not (a commit made since the generation began); false without a
// journal or with an empty one, true when it cannot be read.
bool JournalGenerationHoldsFrames(const std::string& path) noexcept;
// For a process that may not replay them: after another boot, the frames of
// the generation after those the marker says are synced are read from the
// journal by this process (journal_unapplied.h), laid over what the files
// hold, until a writer applies them. False when there are none to read, or
// the files beside the journal are not theirs (they are read as they are).
bool ReadUnreplayedFrames(const std::string& path) noexcept;

}  // namespace tolma
