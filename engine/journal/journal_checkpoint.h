// The end of a journal's generation (a checkpoint): the files its frames named
// are synced, so that no frame of it is needed any more, and a new salt starts
// the next generation.
#pragma once
#include "engine/journal/journal_file.h"

namespace tolma {

// A new generation after the files named by the frames of this one (up to
// the marker's end) are synced. The files are synced at ordered and full, and
// at none too when a frame of the generation was committed at ordered or full
// (the level was lowered since). Only a file that no longer exists is passed
// over; a frame that cannot be read, a file that cannot be opened or synced
// keeps the generation, and it fails.
bool Checkpoint(TJournal& j) noexcept;

}  // namespace tolma
