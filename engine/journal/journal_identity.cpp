// The identity of a journal's generation and the checks of the files at hand.
#include "engine/journal/journal_identity.h"

#include <fcntl.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <map>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/foundation/file_lookup.h"
#include "engine/journal/journal_applied.h"

namespace tolma {

namespace {

// The file's first kJournalFirstBytes bytes, zeros beyond its end.
bool ReadFirstBytes(const std::string& path, uint8_t* bytes) noexcept {
    std::memset(bytes, 0, kJournalFirstBytes);
    const int fd = OpenRaw(path, O_RDONLY);
    if (fd < 0) return false;
    const bool read = gFileOps->PRead(fd, bytes, kJournalFirstBytes, 0) >= 0;
    gFileOps->Close(fd);
    return read;
}

// After another boot: whether the master file's first bytes are those it had
// before the generation's first frame, or those after one of the writes the
// frames hold (a power loss keeps any prefix of them). A backup from before
// the generation has other first bytes (its control record). True when it
// cannot be told (no first bytes kept, or the master file unreadable).
bool FirstBytesReachable(const TJournal& j, const std::string& masterPath, uint64_t masterInode) {
    uint8_t kept[kJournalFirstBytesSize];
    uint8_t bytes[kJournalFirstBytes];
    uint8_t now[kJournalFirstBytes];
    if (DbFileRead(j.Fd, kJournalFirstBytesOffset, kept, sizeof kept) != static_cast<int64_t>(sizeof kept) ||
        !DecodeJournalFirstBytes(kept, sizeof kept, bytes) || !ReadFirstBytes(masterPath, now))
        return true;
    const uint32_t wanted = Crc32c(now, sizeof now);
    if (Crc32c(bytes, sizeof bytes) == wanted) return true;
    std::vector<uint8_t> frame;
    TJournalFrameReader reader;
    std::vector<std::string> paths;
    std::map<std::string, bool> isMaster;
    uint64_t at = kJournalFirstFrame;
    for (uint64_t sequence = 1; ReadFrame(j, at, sequence, frame, reader) && reader.Files(paths); ++sequence) {
        std::vector<bool> master(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            auto [it, added] = isMaster.emplace(paths[i], false);
            struct stat st;
            if (added)
                it->second = ::stat(StoredPathTarget(j, paths[i]).c_str(), &st) == 0 &&
                             (static_cast<uint64_t>(st.st_ino) == j.Header.MasterInode ||
                              static_cast<uint64_t>(st.st_ino) == masterInode);
            master[i] = it->second;
        }
        TJournalEntry e;
        while (reader.Next(e)) {
            assert(e.File < master.size());
            if (!master[e.File] || e.Offset >= kJournalFirstBytes) continue;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(e.Length, kJournalFirstBytes - e.Offset));
            if (e.Kind == kJournalData) std::memcpy(bytes + e.Offset, e.Data, n);
            else std::memset(bytes + e.Offset, 0, n);
            if (Crc32c(bytes, sizeof bytes) == wanted) return true;
        }
        at += frame.size();
    }
    return false;
}

// Whether every valid frame of the generation names only files of the
// journal's folder (by relative paths).
bool FramesStayInFolder(const TJournal& j) {
    std::vector<uint8_t> frame;
    TJournalFrameReader reader;
    std::vector<std::string> paths;
    uint64_t at = kJournalFirstFrame;
    for (uint64_t sequence = 1; ReadFrame(j, at, sequence, frame, reader); ++sequence) {
        if (!reader.Files(paths)) return false;
        for (const std::string& stored : paths)
            if (!stored.empty() && stored[0] == '/') return false;
        at += frame.size();
    }
    return true;
}

}  // namespace

bool FindMaster(const TJournal& j, std::string& path, struct stat& st) noexcept {
    try {
        constexpr std::string_view kSuffix = ".jnl";
        if (j.Path.size() <= kSuffix.size()) return false;
        const std::string base = j.Path.substr(0, j.Path.size() - kSuffix.size());
        for (const char* extension : {".mst", ".MST"}) {
            path = base + extension;
            if (::stat(path.c_str(), &st) == 0) return true;
        }
        return FindFile(base + ".mst", path) && ::stat(path.c_str(), &st) == 0;
    } catch (...) {
        return false;
    }
}

uint64_t BirthTime(const std::string& path) noexcept {
    struct statx stx;
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &stx) != 0 ||
        (stx.stx_mask & STATX_BTIME) == 0)
        return 0;
    return static_cast<uint64_t>(stx.stx_btime.tv_sec) * 1000000000u + stx.stx_btime.tv_nsec;
}

uint64_t ChangeTime(const struct stat& st) noexcept {
    return static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_ctim.tv_nsec);
}

// Whether the master file at path is the one the generation's identity
// names: the same inode, and the same birth time where both are known (an
// inode number is given again to a file made after one was removed). After
// another boot an inode numbered anew (a file system that numbers files at
// each mount) with the same birth time is the same file too.
bool SameMaster(const TJournal& j, const std::string& path, const struct stat& st, bool sameBoot) {
    const bool sameInode = static_cast<uint64_t>(st.st_ino) == j.Header.MasterInode;
    if (sameBoot) return sameInode;
    const uint64_t birth = j.Header.MasterBirth != 0 ? BirthTime(path) : 0;
    if (birth == 0 || j.Header.MasterBirth == 0) return sameInode;
    return birth == j.Header.MasterBirth;
}

// In the same boot, a take that finds frames after the marker (a writer
// stopped inside a commit) replays them only into files that hold what the
// frames up to the marker wrote: the files as the journal left them, with
// any part of the stopped commit. Another master file (a copy, files made
// again or put in place by a rename) holds them too only when every frame
// names files of the journal's folder (a copy of the whole folder with its
// journal); a frame naming a file elsewhere would write into the original.
// With nothing to replay, the master file must not have changed since the
// marker (its change time).
//
// After another boot every frame is replayed, and the files may hold any
// state the generation went through (a power loss keeps any part of the
// writes in place; a replay cut short takes them back through older
// commits). The same master file (inode and birth time) must be no shorter
// than when the generation began (files only grow inside one: a cut, an
// emptying or a new file starts a new one) and hold first bytes the
// generation's writes lead to (a backup from before it has another control
// record). Another master file beside another journal file than the one the
// generation began in (the whole folder copied with its journal, or numbered
// anew by a file system that keeps no birth time) is taken for the same under
// the same rules when every frame names files of the journal's folder.
// Another master file beside the generation's own journal file (files
// removed and made again by hand, or put in place by a rename) gets the
// frames only when it holds the state at the marker, as in the same boot: an
// empty database copied in does not, whatever its first bytes.
//
// A removed master file counts as theirs: frames of missing files are skipped.
TFiles FilesAtHand(const TJournal& j, const TJournalMarker& marker, bool sameBoot, bool pending) {
    std::string path;
    struct stat st;
    const bool known = j.Header.MasterInode != 0 && FindMaster(j, path, st);
    if (!known) {
        // No identity to compare (a database without a master file, a journal
        // of the first layout): a stopped commit is still replayed only into
        // files that hold the commits before it.
        return !sameBoot || !pending || FilesHoldAppliedFrames(j, marker) ? TFiles::kTheirs : TFiles::kRewritten;
    }
    if (!SameMaster(j, path, st, sameBoot)) {
        if (!pending || !FramesStayInFolder(j)) return TFiles::kOthers;
        const bool journalMoved = !sameBoot && j.Header.JournalInode != 0 && j.Inode != j.Header.JournalInode;
        const bool same = journalMoved ? static_cast<uint64_t>(st.st_size) >= j.Header.MasterSize &&
                                             FirstBytesReachable(j, path, static_cast<uint64_t>(st.st_ino))
                                       : FilesHoldAppliedFrames(j, marker);
        return same ? TFiles::kTheirs : TFiles::kOthers;
    }
    if (static_cast<uint64_t>(st.st_size) < j.Header.MasterSize) return TFiles::kRewritten;
    if (sameBoot) {
        const bool same = pending ? FilesHoldAppliedFrames(j, marker)
                                  : marker.MasterChange == 0 || ChangeTime(st) == marker.MasterChange;
        return same ? TFiles::kTheirs : TFiles::kRewritten;
    }
    return FirstBytesReachable(j, path, static_cast<uint64_t>(st.st_ino)) ? TFiles::kTheirs : TFiles::kRewritten;
}

uint64_t MasterChangeNow(const TJournal& j) noexcept {
    std::string path;
    struct stat st;
    if (j.Header.MasterInode == 0 || !FindMaster(j, path, st) || static_cast<uint64_t>(st.st_ino) != j.Header.MasterInode)
        return 0;
    return ChangeTime(st);
}

bool WriteIdentity(TJournal& j) noexcept {
    std::string path;
    struct stat st;
    uint8_t first[kJournalFirstBytes] = {};
    j.Header.MasterInode = 0;
    j.Header.MasterSize = 0;
    j.Header.MasterBirth = 0;
    j.Header.JournalInode = j.Inode;
    if (FindMaster(j, path, st) && ReadFirstBytes(path, first)) {
        j.Header.MasterInode = static_cast<uint64_t>(st.st_ino);
        j.Header.MasterSize = static_cast<uint64_t>(st.st_size);
        j.Header.MasterBirth = BirthTime(path);
    }
    uint8_t block[kJournalFirstBytesSize];
    EncodeJournalFirstBytes(first, block);
    return DbFileWrite(j.Fd, kJournalFirstBytesOffset, block, sizeof block) == static_cast<int64_t>(sizeof block) &&
           WriteHeader(j);
}

}  // namespace tolma
