// The identity of a journal's generation and the checks of the files at hand.
#include "engine/foundation/journal_identity.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "engine/foundation/file_access.h"
#include "engine/foundation/file_lookup.h"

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

uint64_t ChangeTime(const struct stat& st) noexcept {
    return static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_ctim.tv_nsec);
}

// The master file the first frame found is the same inode (the device number
// is not compared, as it may change at a restart), no shorter than then
// (files only grow inside a generation: a cut, an emptying or a new file
// starts a new one), and
//  - in the same boot with nothing to replay, unchanged since the marker was
//    written (its change time);
//  - after another boot, holding first bytes the generation's writes lead to.
// A removed master file counts as theirs: frames of missing files are skipped.
TFiles FilesAtHand(const TJournal& j, const TJournalMarker& marker, bool sameBoot, bool pending) {
    if (j.Header.MasterInode == 0) return TFiles::kTheirs;
    std::string path;
    struct stat st;
    if (!FindMaster(j, path, st)) return TFiles::kTheirs;
    const uint64_t inode = static_cast<uint64_t>(st.st_ino);
    if (inode != j.Header.MasterInode) {
        // The same files numbered anew (a file system that numbers files at
        // each mount), or a copy of the whole folder made with the journal,
        // hold what the frames lead to: frames to make are made when they
        // stay in the journal's folder (a frame naming a file elsewhere by its
        // absolute path would write into another database's file) and the
        // master file's size and first bytes fit. Anything else is others'.
        const bool same = pending && static_cast<uint64_t>(st.st_size) >= j.Header.MasterSize &&
                          FramesStayInFolder(j) && FirstBytesReachable(j, path, inode);
        return same ? TFiles::kTheirs : TFiles::kOthers;
    }
    if (static_cast<uint64_t>(st.st_size) < j.Header.MasterSize) return TFiles::kRewritten;
    if (sameBoot) {
        const bool same = pending || marker.MasterChange == 0 || ChangeTime(st) == marker.MasterChange;
        return same ? TFiles::kTheirs : TFiles::kRewritten;
    }
    return FirstBytesReachable(j, path, inode) ? TFiles::kTheirs : TFiles::kRewritten;
}

uint64_t MasterChangeNow(const TJournal& j) noexcept {
    std::string path;
    struct stat st;
    if (j.Header.MasterInode == 0 || !FindMaster(j, path, st) || static_cast<uint64_t>(st.st_ino) != j.Header.MasterInode)
        return 0;
    return ChangeTime(st);
}

void ReportForeignJournal(const std::string& path) noexcept {
    static std::mutex reportedMutex;
    static std::set<std::string> reported;
    try {
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (!reported.insert(path).second) return;
    } catch (...) {
        return;
    }
    std::fprintf(stderr,
                 "tolma: the journal %s holds changes that the files beside it do not lead to (they were "
                 "replaced or rewritten outside it, as by a restore or a copy, or their file system numbers "
                 "files anew): nothing of it is replayed and the database is not written; remove the journal "
                 "once the files are the ones wanted\n",
                 path.c_str());
}

bool WriteIdentity(TJournal& j) noexcept {
    std::string path;
    struct stat st;
    uint8_t first[kJournalFirstBytes] = {};
    j.Header.MasterInode = 0;
    j.Header.MasterSize = 0;
    if (FindMaster(j, path, st) && ReadFirstBytes(path, first)) {
        j.Header.MasterInode = static_cast<uint64_t>(st.st_ino);
        j.Header.MasterSize = static_cast<uint64_t>(st.st_size);
    }
    uint8_t block[kJournalFirstBytesSize];
    EncodeJournalFirstBytes(first, block);
    return DbFileWrite(j.Fd, kJournalFirstBytesOffset, block, sizeof block) == static_cast<int64_t>(sizeof block) &&
           WriteHeader(j);
}

}  // namespace tolma
