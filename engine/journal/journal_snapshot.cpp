// Reads at a snapshot (see journal_snapshot.h).
#include "engine/journal/journal_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine/journal/commit_sequence.h"
#include "engine/journal/journal_codec.h"

namespace tolma {

// A frame read back for rollbacks: its bytes, each file it names (as the
// path stands now) with its size before the commit, and its before-images.
struct TParsedFrame {
    struct TFile {
        dev_t Device = 0;
        ino_t Inode = 0;
        bool Exists = false;
        uint64_t SizeBefore = 0;
    };
    struct TImage {
        uint16_t File = 0;
        TSnapshotImage Bytes;
    };
    uint64_t Offset = 0;
    uint64_t Length = 0;
    uint64_t Sequence = 0;
    std::vector<uint8_t> Bytes;
    std::vector<TFile> Files;
    std::vector<TImage> Images;
};

namespace {

// Frames kept per journal (by the journal's device and inode) for one salt,
// by offset; the oldest offsets go first beyond kCacheBytes.
constexpr size_t kCacheBytes = size_t{64} << 20;
struct TFrameCache {
    dev_t Device = 0;
    ino_t Inode = 0;
    uint64_t Salt = 0;
    size_t Bytes = 0;
    std::map<uint64_t, std::shared_ptr<const TParsedFrame>> Frames;
};
std::mutex gCacheMutex;
std::vector<TFrameCache> gCaches;  // under gCacheMutex

TFrameCache& CacheOf(const TCommitView& view, uint64_t salt) {
    TFrameCache* cache = nullptr;
    for (TFrameCache& c : gCaches)
        if (c.Device == view.Device && c.Inode == view.Inode) cache = &c;
    if (cache == nullptr) {
        if (gCaches.size() >= 16) gCaches.erase(gCaches.begin());
        cache = &gCaches.emplace_back();
        cache->Device = view.Device;
        cache->Inode = view.Inode;
    }
    if (cache->Salt != salt) {  // a new generation: the old frames are gone
        cache->Frames.clear();
        cache->Bytes = 0;
        cache->Salt = salt;
    }
    return *cache;
}

bool ReadAll(int fd, uint64_t offset, void* buffer, size_t count) noexcept {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const ssize_t n = ::pread(fd, out, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The file a frame's stored path names: relative paths lie in the journal's folder.
std::string FramePath(const TCommitView& view, const std::string& stored) {
    if (!stored.empty() && stored[0] == '/') return stored;
    const size_t slash = view.Path.rfind('/');
    return (slash == std::string::npos ? std::string() : view.Path.substr(0, slash + 1)) + stored;
}

// Reads, checks and parses the frame at offset of the journal: null when it
// is not a whole frame of the salt with before-images.
std::shared_ptr<const TParsedFrame> ReadParsedFrame(const TCommitView& view, uint64_t salt, uint64_t offset) {
    uint8_t head[kJournalFrameHeaderSize];
    TJournalFrameHeader h;
    struct stat st;
    if (view.Fd < 0 || !ReadAll(view.Fd, offset, head, sizeof head) || !DecodeJournalFrameHeader(head, sizeof head, h) ||
        h.Salt != salt || (h.Flags & kJournalFrameBeforeImages) == 0 || ::fstat(view.Fd, &st) != 0 ||
        offset > static_cast<uint64_t>(st.st_size) || h.Length > static_cast<uint64_t>(st.st_size) - offset)
        return nullptr;
    auto frame = std::make_shared<TParsedFrame>();
    frame->Offset = offset;
    frame->Length = h.Length;
    frame->Sequence = h.Sequence;
    frame->Bytes.resize(static_cast<size_t>(h.Length));
    if (!ReadAll(view.Fd, offset, frame->Bytes.data(), frame->Bytes.size())) return nullptr;
    TJournalFrameReader reader;
    std::vector<std::string> paths;
    if (!reader.Open(frame->Bytes.data(), frame->Bytes.size(), salt, h.Sequence) || !reader.Files(paths) ||
        !reader.OpenBeforeImages())
        return nullptr;
    frame->Files.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        TParsedFrame::TFile& f = frame->Files[i];
        struct stat fs;
        f.Exists = ::stat(FramePath(view, paths[i]).c_str(), &fs) == 0;
        f.Device = fs.st_dev;
        f.Inode = fs.st_ino;
        f.SizeBefore = reader.SizeBefore(static_cast<uint16_t>(i));
    }
    TJournalBeforeImage image;
    while (reader.NextBeforeImage(image))
        frame->Images.push_back({image.File, TSnapshotImage{image.Offset, image.Length, image.Data}});
    return frame;
}

// The frame at offset of the salt's generation, from the cache or read.
std::shared_ptr<const TParsedFrame> FrameAt(const TCommitView& view, uint64_t salt, uint64_t offset) {
    {
        std::lock_guard<std::mutex> lock(gCacheMutex);
        TFrameCache& cache = CacheOf(view, salt);
        const auto it = cache.Frames.find(offset);
        if (it != cache.Frames.end()) return it->second;
    }
    std::shared_ptr<const TParsedFrame> frame = ReadParsedFrame(view, salt, offset);
    if (frame == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(gCacheMutex);
    TFrameCache& cache = CacheOf(view, salt);
    if (cache.Frames.emplace(offset, frame).second) cache.Bytes += frame->Bytes.size();
    while (cache.Bytes > kCacheBytes && cache.Frames.size() > 1) {
        cache.Bytes -= cache.Frames.begin()->second->Bytes.size();
        cache.Frames.erase(cache.Frames.begin());
    }
    return frame;
}

TSnapshotFile* FileIn(TSnapshot& s, dev_t device, ino_t inode) noexcept {
    for (TSnapshotFile& f : s.Files)
        if (f.Device == device && f.Inode == inode) return &f;
    return nullptr;
}

// Adds a frame's before-images to the snapshot's rollback.
void IndexFrame(TSnapshot& s, std::shared_ptr<const TParsedFrame> frame) {
    std::vector<TSnapshotFile*> files(frame->Files.size(), nullptr);
    for (size_t i = 0; i < frame->Files.size(); ++i) {
        const TParsedFrame::TFile& f = frame->Files[i];
        if (!f.Exists) continue;
        if (FileIn(s, f.Device, f.Inode) == nullptr) {
            TSnapshotFile& added = s.Files.emplace_back();
            added.Device = f.Device;
            added.Inode = f.Inode;
            added.SizeAtSnapshot = f.SizeBefore;  // the oldest frame that names it
        }
    }
    for (size_t i = 0; i < frame->Files.size(); ++i)
        if (frame->Files[i].Exists) files[i] = FileIn(s, frame->Files[i].Device, frame->Files[i].Inode);
    for (const TParsedFrame::TImage& image : frame->Images)
        if (files[image.File] != nullptr) files[image.File]->Images.push_back(image.Bytes);
    s.NextFrame = frame->Sequence + 1;
    s.IndexedTo = frame->Offset + frame->Length;
    s.Frames.push_back(std::move(frame));
}

// Brings the rollback up to the frames published for the sequence now:
// false when the snapshot is lost.
bool ExtendRollback(TSnapshot& s) {
    const TPublishedPhase phase = LoadPublishedPhase(*s.View);
    if (phase.Sequence == s.IndexedSequence) return true;
    if (s.Salt == 0 || phase.Salt != s.Salt) return false;
    // A phase in place that starts before the snapshot's first frame (a
    // replay of older frames) does not follow it.
    if (phase.Start < s.First) return false;
    if (phase.End < s.IndexedTo) return false;
    while (s.IndexedTo < phase.End) {
        std::shared_ptr<const TParsedFrame> frame = FrameAt(*s.View, s.Salt, s.IndexedTo);
        if (frame == nullptr || (s.NextFrame != 0 && frame->Sequence != s.NextFrame)) return false;
        IndexFrame(s, std::move(frame));
    }
    if (s.IndexedTo != phase.End) return false;
    s.IndexedSequence = phase.Sequence;
    return true;
}

// Whether the state read now is still the snapshot's (true), or has moved
// and the rollback holds every frame since (true as well), or the snapshot
// is lost (false, Lost set). moved: a rollback applies.
bool Settle(TSnapshot& s, bool& moved) noexcept {
    moved = false;
    if (s.Lost) return false;
    if (LoadCommitSequence(*s.View) == s.Sequence) return true;
    moved = true;
    try {
        if (ExtendRollback(s)) return true;
    } catch (...) {
    }
    s.Lost = true;
    return false;
}

// ---- Snapshots held by the thread ----------------------------------------------

struct THeld {
    TSnapshot Snapshot;
    int Depth = 0;
};
constexpr int kHeldKept = 4;
thread_local THeld tHeld[kHeldKept];

}  // namespace

int32_t TSnapshot::Number() const noexcept {
    uint64_t h = Sequence * 0x9E3779B97F4A7C15ull;
    h ^= (Salt + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull;
    h ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(View));
    h ^= h >> 31;
    return static_cast<int32_t>(h & 0x7FFFFFFF);
}

void TakeSnapshot(const TCommitView& view, TSnapshot& s) noexcept {
    s.View = &view;
    s.Lost = false;
    s.Frames.clear();
    s.Files.clear();
    s.NextFrame = 0;
    const TPublishedPhase phase = LoadPublishedPhase(view);
    s.Salt = phase.Salt;
    // Odd: a commit (or a replay) in place, or a writer that died in it:
    // the state before it, its frames rolled back.
    s.Sequence = phase.Sequence & ~uint64_t{1};
    s.First = phase.Start;
    s.IndexedTo = s.First;
    s.IndexedSequence = s.Sequence;
}

int64_t SettleSnapshotRead(TSnapshot& s, dev_t device, ino_t inode, int64_t offset, void* buffer, int64_t got) noexcept {
    if (got < 0) return got;
    bool moved = false;
    if (!Settle(s, moved)) return -1;
    if (!moved) return got;
    const TSnapshotFile* f = FileIn(s, device, inode);
    if (f == nullptr) return got;  // no commit since wrote the file
    const auto size = static_cast<int64_t>(f->SizeAtSnapshot);
    got = offset >= size ? 0 : std::min(got, size - offset);
    const uint64_t first = static_cast<uint64_t>(offset);
    const uint64_t end = first + static_cast<uint64_t>(got);
    // Newest first: the oldest frame's image of a byte, the byte at the
    // snapshot, is laid last.
    for (auto it = f->Images.rbegin(); it != f->Images.rend(); ++it) {
        const uint64_t a = std::max(it->Offset, first);
        const uint64_t b = std::min(it->Offset + it->Length, end);
        if (a >= b) continue;
        std::memcpy(static_cast<uint8_t*>(buffer) + (a - first), it->Data + (a - it->Offset), static_cast<size_t>(b - a));
    }
    return got;
}

int SettleSnapshotVisit(TSnapshot& s, dev_t device, ino_t inode, int64_t offset, int64_t count) noexcept {
    bool moved = false;
    if (!Settle(s, moved)) return -1;
    if (!moved) return 1;
    const TSnapshotFile* f = FileIn(s, device, inode);
    if (f == nullptr) return 1;  // no commit since wrote the file
    const auto first = static_cast<uint64_t>(offset);
    const uint64_t end = first + static_cast<uint64_t>(count);
    if (end > f->SizeAtSnapshot) return 0;
    for (const TSnapshotImage& image : f->Images)
        if (image.Offset < end && first < image.Offset + image.Length) return 0;
    return 1;
}

int64_t SettleSnapshotSize(TSnapshot& s, dev_t device, ino_t inode, int64_t size) noexcept {
    if (size < 0) return size;
    bool moved = false;
    if (!Settle(s, moved)) return -1;
    if (!moved) return size;
    const TSnapshotFile* f = FileIn(s, device, inode);
    return f == nullptr ? size : std::min(size, static_cast<int64_t>(f->SizeAtSnapshot));
}

TSnapshot* HeldSnapshot(const TCommitView* view) noexcept {
    if (view == nullptr) return nullptr;
    for (THeld& held : tHeld)
        if (held.Depth > 0 && held.Snapshot.View == view) return &held.Snapshot;
    return nullptr;
}

TSnapshotHold::TSnapshotHold(const TCommitView* view) noexcept {
    if (view == nullptr) return;
    for (THeld& held : tHeld) {
        if (held.Depth > 0 && held.Snapshot.View == view) {
            ++held.Depth;
            Held_ = &held.Snapshot;
            return;
        }
    }
    for (THeld& held : tHeld) {
        if (held.Depth != 0) continue;
        held.Depth = 1;
        TakeSnapshot(*view, held.Snapshot);
        Held_ = &held.Snapshot;
        Outermost_ = true;
        return;
    }
    // More databases held at once than kept: reads take a snapshot per call.
}

TSnapshotHold::~TSnapshotHold() {
    if (Held_ == nullptr) return;
    for (THeld& held : tHeld) {
        if (&held.Snapshot != Held_) continue;
        if (--held.Depth == 0) {
            held.Snapshot.View = nullptr;
            held.Snapshot.Frames.clear();  // the frames go back to the cache alone
            held.Snapshot.Files.clear();
        }
    }
}

bool TSnapshotHold::Lost() const noexcept { return Held_ != nullptr && Held_->Lost; }

int32_t TSnapshotHold::Number() const noexcept { return Held_ != nullptr ? Held_->Number() : 0; }

namespace {

constexpr int64_t kDefaultReadersWaitMs = 5000;
std::atomic<int64_t> gReadersWaitMs{kDefaultReadersWaitMs};

// fcntl's command on a lock of one byte of fd, of type; -1 (errno set) on
// failure.
int LockCommand(int fd, int command, int64_t byte, struct flock& lock, short type) noexcept {
    lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(byte);
    lock.l_len = 1;
    int rc;
    while ((rc = ::fcntl(fd, command, &lock)) != 0 && errno == EINTR) {
    }
    return rc;
}

// Sets the lock of one byte of fd without waiting. False when it could not
// be had; *conflict (when given) tells whether another description holds
// the byte, rather than the lock being refused for another reason.
bool SetLockByte(int fd, int64_t byte, short type, bool* conflict = nullptr) noexcept {
    if (conflict != nullptr) *conflict = false;
    if (fd < 0) return false;
    struct flock lock;
    const int rc = LockCommand(fd, F_OFD_SETLK, byte, lock, type);
    if (rc != 0 && conflict != nullptr) *conflict = errno == EAGAIN || errno == EACCES;
    return rc == 0;
}

// True when another open file description holds the pending byte of fd.
bool PendingWriterHolds(int fd) noexcept {
    struct flock lock;
    return LockCommand(fd, F_OFD_GETLK, kPendingLockByte, lock, F_RDLCK) == 0 && lock.l_type != F_UNLCK;
}

bool HoldsAnySnapshot() noexcept {
    for (const THeld& held : tHeld)
        if (held.Depth > 0) return true;
    return false;
}

// Tries done() until it answers true or ms have passed, pausing between
// tries from 50 us up to 2 ms; done sets its argument false when trying
// again cannot help.
template <typename Done>
bool TryFor(int64_t ms, Done&& done) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (useconds_t pause = 50;; pause = std::min<useconds_t>(2 * pause, 2000)) {
        bool again = true;
        if (done(again)) return true;
        if (!again || std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(pause);
    }
}

// The readers' locks this process holds, by description: one description
// may serve several searches at once (the journal's view is shared by every
// context and thread of the process), and a lock of a description is one
// lock whoever took it, so the first search takes it and the last lets it go.
struct TReadersHold {
    int Fd = -1;
    int Count = 0;
};
std::mutex gReadersMutex;
std::vector<TReadersHold> gReadersHolds;  // under gReadersMutex

bool TakeCountedReadersLock(int fd, bool* conflict) noexcept {
    if (conflict != nullptr) *conflict = false;
    if (fd < 0) return false;
    std::lock_guard<std::mutex> lock(gReadersMutex);
    for (TReadersHold& hold : gReadersHolds) {
        if (hold.Fd != fd) continue;
        ++hold.Count;
        return true;
    }
    try {
        gReadersHolds.reserve(gReadersHolds.size() + 1);
    } catch (...) {
        return false;
    }
    if (!SetLockByte(fd, kReadersLockByte, F_RDLCK, conflict)) return false;
    gReadersHolds.push_back({fd, 1});
    return true;
}

}  // namespace

bool TakeReadersLock(int fd) noexcept { return TakeCountedReadersLock(fd, nullptr); }

void ReleaseReadersLock(int fd) noexcept {
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(gReadersMutex);
    for (size_t i = 0; i < gReadersHolds.size(); ++i) {
        if (gReadersHolds[i].Fd != fd) continue;
        if (--gReadersHolds[i].Count > 0) return;
        gReadersHolds.erase(gReadersHolds.begin() + static_cast<ptrdiff_t>(i));
        SetLockByte(fd, kReadersLockByte, F_UNLCK);
        return;
    }
}

bool ProbeNoReaders(int fd, int alsoFd) noexcept {
    if (!SetLockByte(fd, kReadersLockByte, F_WRLCK)) return false;
    if (alsoFd < 0 || SetLockByte(alsoFd, kReadersLockByte, F_WRLCK)) return true;
    SetLockByte(fd, kReadersLockByte, F_UNLCK);
    return false;
}

void EndReadersProbe(int fd, int alsoFd) noexcept {
    SetLockByte(fd, kReadersLockByte, F_UNLCK);
    SetLockByte(alsoFd, kReadersLockByte, F_UNLCK);
}

bool AwaitReadersLock(int fd) noexcept {
    if (fd < 0) return false;
    if (HoldsAnySnapshot()) return TakeReadersLock(fd);
    // Only a writer's lock is waited for: a lock refused for another reason
    // (a file system without locks) is not had later either.
    return TryFor(2 * ReadersWaitMs(), [fd](bool& again) {
        if (PendingWriterHolds(fd)) return false;
        bool conflict = false;
        if (TakeCountedReadersLock(fd, &conflict)) return true;
        again = conflict;
        return false;
    });
}

bool AwaitNoReaders(int fd, int alsoFd) noexcept {
    if (fd < 0 || HoldsAnySnapshot()) return false;
    // Readers never hold the pending byte, and only the writer lock's holder
    // asks for it: it is had at once.
    SetLockByte(fd, kPendingLockByte, F_WRLCK);
    SetLockByte(alsoFd, kPendingLockByte, F_WRLCK);
    return TryFor(ReadersWaitMs(), [fd, alsoFd](bool&) { return ProbeNoReaders(fd, alsoFd); });
}

void EndPendingWriter(int fd, int alsoFd) noexcept {
    SetLockByte(fd, kPendingLockByte, F_UNLCK);
    SetLockByte(alsoFd, kPendingLockByte, F_UNLCK);
}

int64_t ReadersWaitMs() noexcept { return gReadersWaitMs.load(std::memory_order_relaxed); }

void SetReadersWaitMs(int64_t ms) noexcept {
    gReadersWaitMs.store(ms > 0 ? ms : kDefaultReadersWaitMs, std::memory_order_relaxed);
}

size_t CachedSnapshotFrames() noexcept {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    size_t n = 0;
    for (const TFrameCache& c : gCaches) n += c.Frames.size();
    return n;
}

void DropSnapshotFrames() noexcept {
    std::lock_guard<std::mutex> lock(gCacheMutex);
    gCaches.clear();
}

}  // namespace tolma
