// Whether the files beside a journal are the ones its frames were applied to:
// every byte the frames up to the marker wrote (the last write of each) is
// still in its file. Files restored from a backup, made again by hand or
// copied in lack some of them; files a writer stopped inside a commit left
// hold them all (the frames after the marker may have written a part).
#pragma once
#include "engine/journal/journal_file.h"

namespace tolma {

// True when each file named by the frames of j's generation up to
// marker.End holds, at every byte those frames wrote, what the last of them
// wrote there; bytes that a valid frame after the marker writes may hold
// anything (a stopped writer may have written any part of it). A file that
// does not exist is passed over (a replay skips it too). False when a byte
// differs, a file is shorter, or the frames up to the marker cannot be read
// (then it cannot be told, and nothing may be replayed).
bool FilesHoldAppliedFrames(const TJournal& j, const TJournalMarker& marker);

}  // namespace tolma
