// The writer lock of a database, held on the database's journal file: an
// open-file-description lock that every writer of the database takes on the
// file it writes its commits to, whatever lock folder it was given. Taken by
// the library's writer lock (engine/storage/writer_lock.h, which adds the
// journal's transaction) and by the gateway's own build for its log database.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma {

// Takes the writer lock `name` (DatabaseMutexName) of the database whose
// journal is journalPath (JournalPathOfDatabase) for this thread, as
// LockMutexOnFile takes a mutex: re-entrant and counted, waitMs as
// LockNamedMutex's (kWaitForever blocks in the kernel), kOk or kLocked (-300).
// The journal is made when missing (journal_file.h). Refused at once
// (kLocked, *refused set when given) when this user may not write the
// journal, or when a file of the database has another hard link: each link's
// folder would keep a journal of its own, and one writer's commit would be
// unseen by the other (one line on standard error names the file, once per
// process). Released by UnlockNamedMutex(name).
int32_t LockDatabaseMutex(std::string_view name, std::string_view journalPath, int32_t waitMs,
                          bool* refused = nullptr);

// The database file beside the journal (master, cross-reference and inverted
// files) that has more than one hard link, and its link count; false when
// none has.
bool LinkedDatabaseFile(const std::string& journalPath, std::string& file, uint64_t& links);

}  // namespace tolma
