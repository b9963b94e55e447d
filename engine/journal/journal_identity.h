// Which files a journal's generation belongs to: the master file's identity
// kept with the generation (inode, size, first bytes) and the checks that keep
// its frames from files it was not written for (a copy, files made again, a
// restore).
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "engine/journal/journal_file.h"

namespace tolma {

// The master file beside the journal (the journal's path without ".jnl",
// then ".mst", found as every database file is found); false when none.
bool FindMaster(const TJournal& j, std::string& path, struct stat& st) noexcept;
// The file's change time in nanoseconds.
uint64_t ChangeTime(const struct stat& st) noexcept;
// The file's birth time in nanoseconds; 0 when its file system keeps none.
uint64_t BirthTime(const std::string& path) noexcept;

// How the files at hand stand to the generation's frames.
enum class TFiles {
    kTheirs,     // the files the frames were written for (or no way to tell)
    kOthers,     // another master file (a copy, or files made again by hand)
    kRewritten,  // the same master file, rewritten outside the journal (a restore)
};
// The files beside the journal as the recovery finds them (marker: as read;
// pending: frames to replay follow it, every frame after another boot).
TFiles FilesAtHand(const TJournal& j, const TJournalMarker& marker, bool sameBoot, bool pending);
// The master file's change time now (0 when there is none or it is not the
// generation's).
uint64_t MasterChangeNow(const TJournal& j) noexcept;
// Ties the generation to the files before its first frame: the master
// file's inode, size and birth time go into the header, its first bytes after
// the marker (synced with the frame).
bool WriteIdentity(TJournal& j) noexcept;

}  // namespace tolma
