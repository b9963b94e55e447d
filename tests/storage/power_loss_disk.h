// A disk that can lose power, for the durability tests: installed in the
// file-access seam, it lets every write through to the real file and keeps,
// per file, the writes made since that file's last sync (with the bytes they
// replaced), and the removals of files made since their folder's last sync
// (with a link that keeps the file). A chosen write can stop the machine: it
// and everything after it fail. LoseUnsynced then undoes any chosen subset of
// the unsynced writes, leaving each file as its last sync left it plus the
// writes kept, as a power loss may leave it when the system wrote back part
// of its cache; a removal undone brings the file back.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/journal/file_access.h"
#include "record_test_util.h"

namespace power_test {

class TPowerLossDisk {
public:
    TPowerLossDisk();
    ~TPowerLossDisk();
    TPowerLossDisk(const TPowerLossDisk&) = delete;
    TPowerLossDisk& operator=(const TPowerLossDisk&) = delete;

    // The n-th write from now (n >= 1; truncations and removals count) and
    // every later write, truncation, removal and sync fail with EIO: the
    // power is gone.
    void StopAt(int64_t n) { StopAt_ = n; }
    bool Stopped() const { return Off_; }
    int64_t Writes() const { return Writes_; }
    int64_t Syncs() const { return Syncs_; }
    // Writes not covered by a sync yet.
    size_t Unsynced() const { return Pending_.size(); }
    // Undoes the unsynced writes i (0-based, in write order) for which
    // drop(i) holds; the kept ones stay as written. Clears the list. The
    // process then sees a new boot (as the restarted machine would).
    void LoseUnsynced(const std::function<bool(size_t)>& drop);
    // As LoseUnsynced, page by page: of unsynced write i, the part in the
    // 4096-byte page p of the file (counted from the write's first page) is
    // lost when drop(i, p) holds. Truncations are lost whole when
    // drop(i, 0) holds, and so are removals.
    void LoseUnsyncedPages(const std::function<bool(size_t, size_t)>& drop);
    // Pages of the file that unsynced write i touches.
    size_t PagesOf(size_t i) const;
    // The path of the file that unsynced write i went to.
    const std::string& PathOf(size_t i) const { return Pending_.at(i).Path; }

    // The seam's entry points (public for the table of calls).
    ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset);
    int FTruncate(int fd, off_t length);
    int Unlink(const char* path);
    int FDataSync(int fd);

private:
    struct TWrite {
        std::string Path;
        dev_t Device = 0;
        ino_t Inode = 0;
        bool Truncate = false;
        bool Remove = false;             // a removal: Device and Inode are its folder's
        std::string Kept;                // a link to the removed file
        off_t Offset = 0;                // write offset, or the truncation length
        std::vector<uint8_t> Bytes;      // what was written
        off_t OldSize = 0;               // the file's size before
        std::vector<uint8_t> OldBytes;   // what the write replaced (or the truncation cut)
    };
    bool PowerGone();
    bool Describe(int fd, TWrite& w);

    void ForgetKept();

    const tolma::TFileOps* Previous_;
    tolma::TFileOps Ops_;
    std::vector<TWrite> Pending_;
    int64_t Removals_ = 0;
    int64_t StopAt_ = 0;
    int64_t Writes_ = 0;
    int64_t Syncs_ = 0;
    bool Off_ = false;
};

// The durability level for the duration of a scope (a test).
class TLevel {
public:
    explicit TLevel(tolma::TDurability level) : Previous_(tolma::Durability()) { tolma::SetDurability(level); }
    ~TLevel() { tolma::SetDurability(Previous_); }
    TLevel(const TLevel&) = delete;
    TLevel& operator=(const TLevel&) = delete;

private:
    tolma::TDurability Previous_;
};

// A copy of the files of folder `from` in a new scratch folder.
inline std::string CopyFolder(const std::string& from, const char* tag) {
    const std::string to = record_test::MakeScratchFolder(tag);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
    return to;
}

inline void RemoveFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// The loss patterns tried at one stop with u unsynced writes: 0 loses them
// all, 1 none, then one write alone lost, then one write alone kept. Up to
// kSingleLosses writes are tried alone each; past that an even spread of them,
// the first and the last included, stands for the rest, so that a sweep whose
// unsynced writes pile up (the journal syncs the main files only at a
// checkpoint) stays linear in its stops. Patterns() counts them; Lost() says
// whether pattern j loses write i.
inline constexpr size_t kSingleLosses = 12;
inline size_t SingleLosses(size_t u) { return u < kSingleLosses ? u : kSingleLosses; }
inline size_t SingleLoss(size_t k, size_t u) { return u <= kSingleLosses ? k : k * (u - 1) / (kSingleLosses - 1); }
inline bool Lost(size_t j, size_t u, size_t i) {
    if (j == 0) return true;
    if (j == 1) return false;
    const size_t s = SingleLosses(u);
    if (j < 2 + s) return i == SingleLoss(j - 2, u);
    return i != SingleLoss(j - 2 - s, u);
}
inline size_t Patterns(size_t u) { return u == 0 ? 2 : 2 + 2 * SingleLosses(u); }

// Under the sanitizers, which run several times slower, a sweep stops at a
// seeded sample of its stop points: the first eight and about one in four of
// the rest, a spread that still stops in every kind of write of the sequence.
#if defined(__SANITIZE_ADDRESS__)
inline bool SampledStop(int64_t stop) {
    return stop <= 8 || ((static_cast<uint64_t>(stop) * 0x9E3779B97F4A7C15ull) >> 62) == 0;
}
#else
inline bool SampledStop(int64_t) { return true; }
#endif

// What one run of a sequence gave on a disk that lost power: the operations
// acknowledged, the writes seen, and the writes not synced at the stop.
struct TRun {
    size_t Acked = 0;
    int64_t Writes = 0;
    size_t Unsynced = 0;
};

// Runs a sequence on a disk whose power goes at write stop (0: never), then
// loses pattern j of the writes not synced. sequence() answers the operations
// acknowledged, having closed what it wrote through.
template <class Sequence>
TRun RunToPowerLoss(int64_t stop, size_t j, Sequence&& sequence) {
    TRun run;
    TPowerLossDisk disk;
    disk.StopAt(stop);
    run.Acked = sequence();
    run.Writes = disk.Writes();
    run.Unsynced = disk.Unsynced();
    disk.LoseUnsynced([&](size_t i) { return Lost(j, run.Unsynced, i); });
    return run;
}

// The power lost at each stop from 1 to lastStop (SampledStop's) and there
// with each loss pattern of the writes not synced: check(stop, j, where)
// runs the sequence so, checks what it left and answers the run. Ends at the
// first failure.
template <class Check>
void SweepPowerLoss(int64_t lastStop, Check&& check) {
    for (int64_t stop = 1; stop <= lastStop && !::testing::Test::HasFailure(); ++stop) {
        if (!SampledStop(stop)) continue;
        for (size_t j = 0;; ++j) {
            const std::string where = "stop " + std::to_string(stop) + " pattern " + std::to_string(j);
            const TRun run = check(stop, j, where);
            if (::testing::Test::HasFailure() || j + 1 >= Patterns(run.Unsynced)) break;
        }
    }
}

}  // namespace power_test
