// Commits that a journal holds and its files could not take (their disk is
// full): acknowledged, so this process reads them from the journal, laid over
// what the files hold, until they are in the files. Kept per journal from the
// frame whose replay failed to the last valid one; given up when the
// journal's header or marker moves (a writer applied them, or a new
// generation began), or when this process applies them.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/journal/journal_file.h"

namespace tolma {

// Keeps the frames of j from offset `from` (sequence `sequence`) on.
void KeepUnappliedFrames(const TJournal& j, uint64_t from, uint64_t sequence) noexcept;
// Gives up what is kept for the journal at path (its frames are in the files).
void ForgetUnappliedFrames(const std::string& journalPath) noexcept;

// ---- Hooks of the file wrappers (file_access.cpp) ------------------------------

extern std::atomic<bool> gUnappliedFramesKept;
// True while this process keeps any: the only test on the hot path.
inline bool AnyUnappliedFrames() noexcept { return gUnappliedFramesKept.load(std::memory_order_relaxed); }
// Lays the kept frames' writes over what a read of the file gave (got bytes,
// or -1): the bytes a read would give once they are in the file.
int64_t PatchUnappliedRead(int handle, int64_t offset, void* buffer, int64_t count, int64_t got) noexcept;
// The file's size once they are in it.
int64_t PatchUnappliedSize(int handle, int64_t size) noexcept;

}  // namespace tolma
