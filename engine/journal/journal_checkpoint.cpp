// The checkpoint of a journal's generation.
#include "engine/journal/journal_checkpoint.h"

#include <fcntl.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "engine/journal/file_access.h"

namespace tolma {

// Syncing is skipped only at the kNone level and only while no frame of this generation carries
// the durable flag; a single such frame turns it back on.
bool Checkpoint(TJournal& j) noexcept {
    try {
        bool sync = Durability() != TDurability::kNone;
        std::set<std::string> paths;
        std::vector<std::string> named;
        TJournalFrameHeader header;
        uint64_t at = kJournalFirstFrame;
        // Only the frames' file tables: their entries were written in place.
        for (uint64_t sequence = 1; at < j.Marker.End; ++sequence) {
            // Only the file tables are read; a frame that cannot be read fails the checkpoint
            // before any file is synced.
            if (!ReadFrameFiles(j, at, sequence, header, named)) return false;
            paths.insert(named.begin(), named.end());
            if ((header.Flags & kJournalFrameDurable) != 0) sync = true;
            at += header.Length;
        }
        if (sync) {
            // The set keeps each stored path once, so a file named by many frames is opened and
            // synced once.
            for (const std::string& stored : paths) {
                const int fd = OpenRaw(StoredPathTarget(j, stored), O_RDONLY);
                if (fd < 0) {
                    if (errno == ENOENT) continue;
                    return false;
                }
                const bool synced = SyncJournalFd(fd);
                CloseRaw(fd);
                if (!synced) return false;
            }
        }
        // The next generation starts only after every named file that still exists has been
        // synced.
        return StartGeneration(j);
    } catch (...) {
        // Allocation failures of the set, vector or strings end as a failed checkpoint.
        return false;
    }
}

}  // namespace tolma
