// Reads at a snapshot (see journal_snapshot.h).
#include "engine/journal/journal_snapshot.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "engine/foundation/invariant_check.h"
#include "engine/journal/byte_lock.h"
#include "engine/journal/commit_sequence.h"
#include "engine/journal/journal_codec.h"
#include "engine/journal/lock_descriptors.h"

namespace tolma {

// A frame read back for rollbacks: its bytes, each file it names (as the
// path stands now) with its size before the commit, its before-images (when
// it has them) and its writes (laid over the files while a full disk keeps
// them out).
struct TParsedFrame {
    struct TFile {
        dev_t Device = 0;
        ino_t Inode = 0;
        bool Exists = false;
        uint64_t SizeBefore = 0;
    };
    struct TImage {
        uint16_t File = 0;
        TSnapshotImage Bytes;  // a write's: Data null for zeros
    };
    uint64_t Offset = 0;
    uint64_t Length = 0;
    uint64_t Sequence = 0;
    bool HasImages = false;
    std::vector<uint8_t> Bytes;
    std::vector<TFile> Files;
    std::vector<TImage> Images;
    std::vector<TImage> Writes;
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
// is not a whole frame of the salt.
std::shared_ptr<const TParsedFrame> ReadParsedFrame(const TCommitView& view, uint64_t salt, uint64_t offset) {
    uint8_t head[kJournalFrameHeaderSize];
    TJournalFrameHeader h;
    struct stat st;
    if (view.Fd < 0 || !ReadAll(view.Fd, offset, head, sizeof head) || !DecodeJournalFrameHeader(head, sizeof head, h) ||
        h.Salt != salt || ::fstat(view.Fd, &st) != 0 || offset > static_cast<uint64_t>(st.st_size) ||
        h.Length > static_cast<uint64_t>(st.st_size) - offset)
        return nullptr;
    auto frame = std::make_shared<TParsedFrame>();
    frame->Offset = offset;
    frame->Length = h.Length;
    frame->Sequence = h.Sequence;
    frame->Bytes.resize(static_cast<size_t>(h.Length));
    if (!ReadAll(view.Fd, offset, frame->Bytes.data(), frame->Bytes.size())) return nullptr;
    TJournalFrameReader reader;
    std::vector<std::string> paths;
    if (!reader.Open(frame->Bytes.data(), frame->Bytes.size(), salt, h.Sequence) || !reader.Files(paths)) return nullptr;
    TJournalEntry entry;
    while (reader.Next(entry)) {
        const uint8_t* data = entry.Kind == kJournalData ? entry.Data : nullptr;
        frame->Writes.push_back({entry.File, TSnapshotImage{entry.Offset, entry.Length, data}});
    }
    frame->HasImages = (h.Flags & kJournalFrameBeforeImages) != 0 && reader.OpenBeforeImages();
    frame->Files.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        TParsedFrame::TFile& f = frame->Files[i];
        struct stat fs;
        f.Exists = ::stat(FramePath(view, paths[i]).c_str(), &fs) == 0;
        f.Device = fs.st_dev;
        f.Inode = fs.st_ino;
        f.SizeBefore = frame->HasImages ? reader.SizeBefore(static_cast<uint16_t>(i)) : 0;
    }
    TJournalBeforeImage image;
    while (frame->HasImages && reader.NextBeforeImage(image))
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
    for (const TParsedFrame::TImage& image : frame->Images) {
        assert(image.File < files.size());
        if (files[image.File] != nullptr) files[image.File]->Images.push_back(image.Bytes);
    }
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
        if (frame == nullptr || !frame->HasImages || (s.NextFrame != 0 && frame->Sequence != s.NextFrame))
            return false;
        IndexFrame(s, std::move(frame));
    }
    if (s.IndexedTo != phase.End) return false;
    s.IndexedSequence = phase.Sequence;
    TOLMA_CHECK(CheckSnapshot(s));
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
        // A frame read now found its files by their paths: one removed since
        // names none. A file is removed only in a new generation (an
        // emptying gives back its space so), so the generation is asked
        // again: still the snapshot's, and no direct change under way, the
        // frames found their files as they were, however many commits came
        // meanwhile (a writer that never pauses would otherwise outrun the
        // reader); another generation, or words that tell nothing (a direct
        // change, a journal given up), lose the snapshot at the next round.
        for (int round = 0; round < 8; ++round) {
            const size_t had = s.Frames.size();
            if (!ExtendRollback(s)) break;
            if (s.Frames.size() == had || LoadCommitSequence(*s.View) == s.IndexedSequence) return true;
            const TPublishedPhase now = LoadPublishedPhase(*s.View);
            if (now.Salt == s.Salt && !now.Direct && !JournalGivenUp(*s.View)) return true;
        }
    } catch (...) {
    }
    s.Lost = true;
    return false;
}

// ---- Frames laid over the files ----------------------------------------------------

// Reads the frames from Unapplied up to First, once per snapshot: false when
// one cannot be read or checked (the snapshot is then lost).
bool IndexUnapplied(TSnapshot& s) {
    if (s.UnappliedIndexed) return true;
    uint64_t next = 0;
    for (uint64_t at = s.Unapplied; at != s.First;) {
        std::shared_ptr<const TParsedFrame> frame = at < s.First ? FrameAt(*s.View, s.Salt, at) : nullptr;
        if (frame == nullptr || (next != 0 && frame->Sequence != next)) return false;
        std::vector<ptrdiff_t> files(frame->Files.size(), -1);
        for (size_t i = 0; i < frame->Files.size(); ++i) {
            const TParsedFrame::TFile& f = frame->Files[i];
            if (!f.Exists) continue;
            for (size_t k = 0; k < s.UnappliedFiles.size() && files[i] < 0; ++k)
                if (s.UnappliedFiles[k].Device == f.Device && s.UnappliedFiles[k].Inode == f.Inode)
                    files[i] = static_cast<ptrdiff_t>(k);
            if (files[i] >= 0) continue;
            files[i] = static_cast<ptrdiff_t>(s.UnappliedFiles.size());
            TSnapshotWrites& added = s.UnappliedFiles.emplace_back();
            added.Device = f.Device;
            added.Inode = f.Inode;
        }
        for (const TParsedFrame::TImage& write : frame->Writes) {
            assert(write.File < files.size());
            if (files[write.File] < 0) continue;
            TSnapshotWrites& f = s.UnappliedFiles[static_cast<size_t>(files[write.File])];
            f.Writes.push_back(write.Bytes);
            f.End = std::max(f.End, write.Bytes.Offset + write.Bytes.Length);
        }
        next = frame->Sequence + 1;
        at += frame->Length;
        s.UnappliedFrames.push_back(std::move(frame));
    }
    s.UnappliedIndexed = true;
    TOLMA_CHECK(CheckSnapshot(s));
    return true;
}

// The writes laid over the file (device, inode) at the snapshot, or null;
// the snapshot is lost (Lost set) when they cannot be read.
const TSnapshotWrites* UnappliedOf(TSnapshot& s, dev_t device, ino_t inode) noexcept {
    if (s.Unapplied == 0) return nullptr;
    try {
        if (!IndexUnapplied(s)) s.Lost = true;
    } catch (...) {
        s.Lost = true;
    }
    if (s.Lost) return nullptr;
    for (const TSnapshotWrites& f : s.UnappliedFiles)
        if (f.Device == device && f.Inode == inode) return &f;
    return nullptr;
}

// Lays the writes over got bytes read of the count asked for at offset: the
// bytes a read gives once they are in the file (what they write beyond the
// bytes read extends the read, zeros between).
int64_t LayWrites(const TSnapshotWrites& f, int64_t offset, void* buffer, int64_t count, int64_t got) noexcept {
    auto* out = static_cast<uint8_t*>(buffer);
    const auto first = static_cast<uint64_t>(offset);
    if (f.End > first + static_cast<uint64_t>(got) && got < count) {
        const int64_t n = static_cast<int64_t>(std::min(f.End - first, static_cast<uint64_t>(count)));
        std::memset(out + got, 0, static_cast<size_t>(n - got));
        got = n;
    }
    const uint64_t end = first + static_cast<uint64_t>(got);
    for (const TSnapshotImage& w : f.Writes) {
        const uint64_t a = std::max(w.Offset, first);
        const uint64_t b = std::min(w.Offset + w.Length, end);
        if (a >= b) continue;
        if (w.Data == nullptr) std::memset(out + (a - first), 0, static_cast<size_t>(b - a));
        else std::memcpy(out + (a - first), w.Data + (a - w.Offset), static_cast<size_t>(b - a));
    }
    return got;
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
    s.Key = view.Key;
    s.Lost = false;
    s.Frames.clear();
    s.Files.clear();
    s.NextFrame = 0;
    s.UnappliedIndexed = false;
    s.UnappliedFrames.clear();
    s.UnappliedFiles.clear();
    const TPublishedPhase phase = LoadPublishedPhase(view);
    s.Salt = phase.Salt;
    // Odd: a commit (or a replay) in place, or a writer that died in it:
    // the state before it, its frames rolled back.
    s.Sequence = phase.Sequence & ~uint64_t{1};
    s.First = phase.Start;
    // A phase in place that failed: its frames, acknowledged, are laid over
    // what the files hold.
    s.Unapplied = phase.Salt != 0 ? phase.Unapplied : 0;
    s.IndexedTo = s.First;
    s.IndexedSequence = s.Sequence;
    // A direct change whose writer died inside it is made or not, and the
    // files stay as they are until the next take: the snapshot is the odd
    // value itself, read without a rollback.
    if (phase.Direct && InPlaceWriterGone(view, phase.Sequence)) s.Sequence = s.IndexedSequence = phase.Sequence;
    // Given up: no writer goes in place through this file any more (the
    // word is stored before the sequence that ends its phase, loaded above).
    if (JournalGivenUp(view)) s.Lost = true;
    TOLMA_CHECK(CheckSnapshot(s));
}

const char* CheckSnapshot(const TSnapshot& s) noexcept {
    if ((s.Sequence & 1) != 0 && (s.Salt != 0 || !s.Frames.empty() || s.IndexedSequence != s.Sequence))
        return "snapshot 1: a snapshot stands at an even value, or at a direct change with nothing to roll back";
    if (s.IndexedSequence < s.Sequence) return "snapshot 2: the rollback is indexed for a value not below the snapshot's";
    uint64_t at = s.First;
    uint64_t next = 0;
    for (const auto& frame : s.Frames) {
        if (frame == nullptr || frame->Offset != at || (next != 0 && frame->Sequence != next) || !frame->HasImages)
            return "snapshot 2: the rollback's frames follow each other from F, each with its before-images";
        at = frame->Offset + frame->Length;
        next = frame->Sequence + 1;
    }
    if (at != s.IndexedTo || (next != 0 && s.NextFrame != next))
        return "snapshot 2: the rollback's frames end where it is indexed to";
    for (const TSnapshotFile& f : s.Files) {
        for (const auto& frame : s.Frames) {
            const auto named = std::find_if(frame->Files.begin(), frame->Files.end(), [&](const TParsedFrame::TFile& g) {
                return g.Exists && g.Device == f.Device && g.Inode == f.Inode;
            });
            if (named == frame->Files.end()) continue;
            if (named->SizeBefore != f.SizeAtSnapshot) return "snapshot 3: a file's size is the one at the snapshot";
            break;
        }
    }
    if (s.Unapplied != 0 && s.Unapplied > s.First) return "snapshot 4: the frames laid over the files run up to F";
    at = s.Unapplied;
    for (const auto& frame : s.UnappliedFrames) {
        if (frame == nullptr || frame->Offset != at) return "snapshot 4: the frames laid over the files follow each other";
        at = frame->Offset + frame->Length;
    }
    if (s.UnappliedIndexed && s.Unapplied != 0 && at != s.First)
        return "snapshot 4: the frames laid over the files run up to F";
    return nullptr;
}

int64_t SettleSnapshotRead(TSnapshot& s, dev_t device, ino_t inode, int64_t offset, void* buffer, int64_t count,
                           int64_t got) noexcept {
    if (got < 0) return got;
    bool moved = false;
    if (!Settle(s, moved)) return -1;
    const TSnapshotFile* f = moved ? FileIn(s, device, inode) : nullptr;  // null: no commit since wrote the file
    if (f != nullptr) {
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
            std::memcpy(static_cast<uint8_t*>(buffer) + (a - first), it->Data + (a - it->Offset),
                        static_cast<size_t>(b - a));
        }
    }
    if (s.Unapplied == 0) return got;
    const TSnapshotWrites* laid = UnappliedOf(s, device, inode);
    if (s.Lost) return -1;
    return laid != nullptr ? LayWrites(*laid, offset, buffer, count, got) : got;
}

int SettleSnapshotVisit(TSnapshot& s, dev_t device, ino_t inode, int64_t offset, int64_t count) noexcept {
    bool moved = false;
    if (!Settle(s, moved)) return -1;
    if (s.Unapplied != 0) {
        // Bytes that frames laid over the files write are read as a copy.
        const TSnapshotWrites* laid = UnappliedOf(s, device, inode);
        if (s.Lost) return -1;
        if (laid != nullptr) {
            const auto first = static_cast<uint64_t>(offset);
            const uint64_t end = first + static_cast<uint64_t>(count);
            for (const TSnapshotImage& w : laid->Writes)
                if (w.Offset < end && first < w.Offset + w.Length) return 0;
        }
    }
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
    const TSnapshotFile* f = moved ? FileIn(s, device, inode) : nullptr;
    if (f != nullptr) size = std::min(size, static_cast<int64_t>(f->SizeAtSnapshot));
    if (s.Unapplied == 0) return size;
    const TSnapshotWrites* laid = UnappliedOf(s, device, inode);
    if (s.Lost) return -1;
    return laid != nullptr ? std::max(size, static_cast<int64_t>(laid->End)) : size;
}

TSnapshot* HeldSnapshot(const TCommitView* view) noexcept {
    if (view == nullptr) return nullptr;
    for (THeld& held : tHeld)
        if (held.Depth > 0 && held.Snapshot.View == view) return &held.Snapshot;
    return nullptr;
}

TSnapshot* HeldSnapshotBeside(uint64_t key, const TCommitView* view) noexcept {
    if (key == 0) return nullptr;
    for (THeld& held : tHeld)
        if (held.Depth > 0 && held.Snapshot.View != view && held.Snapshot.Key == key) return &held.Snapshot;
    return nullptr;
}

void LoseHeldSnapshots(const TCommitView* view) noexcept {
    if (view == nullptr) return;
    for (THeld& held : tHeld)
        if (held.Depth > 0 && held.Snapshot.View == view) held.Snapshot.Lost = true;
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
    // An outer snapshot of the same journal path through another file: the
    // journal changed under it.
    for (THeld& held : tHeld)
        if (held.Depth > 0 && held.Snapshot.Key == view->Key) held.Snapshot.Lost = true;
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
            held.Snapshot.UnappliedFrames.clear();
            held.Snapshot.UnappliedFiles.clear();
        }
    }
}

bool TSnapshotHold::Lost() const noexcept { return Held_ != nullptr && Held_->Lost; }

int32_t TSnapshotHold::Number() const noexcept { return Held_ != nullptr ? Held_->Number() : 0; }

namespace {

constexpr int64_t kDefaultReadersWaitMs = 5000;
std::atomic<int64_t> gReadersWaitMs{kDefaultReadersWaitMs};

// True when a writer holds the pending byte of fd: an exclusive lock, which
// only a description open for writing can set (a reader's shared lock of
// the byte is no writer).
bool PendingWriterHolds(int fd) noexcept { return ByteLockedElsewhere(fd, kPendingLockByte, F_RDLCK, false); }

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

// The readers' locks this process holds, by descriptor: one descriptor may
// serve several searches at once (the journal's view is shared by every
// context and thread of the process), so the first search takes the lock
// and the last lets it go. The lock is held by a description of its own,
// opened again through /proc/self/fd (without /proc, the descriptor's own):
// a description that the process maps stays open in a forked child through
// the mapping, and its locks with it, whatever the child's descriptors; a
// child gets a description of its own of this one (lock_descriptors.h).
struct TReadersHold {
    int Fd = -1;
    int LockFd = -1;  // the description that holds the lock
    int Count = 0;
};

// A description of its own of the file open as fd, with fd's access mode;
// fd itself when none can be opened.
int OwnDescription(int fd) noexcept {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0) return fd;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int own;
    while ((own = ::open(path, (status & O_ACCMODE) | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    return own >= 0 ? own : fd;
}

void CloseOwnDescription(const TReadersHold& hold) noexcept {
    if (hold.LockFd != hold.Fd) CloseLockDescriptor(hold.LockFd);
    else ForgetLockDescriptor(hold.LockFd);
}
std::mutex gReadersMutex;
std::vector<TReadersHold> gReadersHolds;  // under gReadersMutex

// The mutex is held across a fork, so that the child finds it free and the
// holds as they stood (the child's descriptions hold no lock: letting one go
// there changes nothing).
void LockReadersForFork() noexcept { gReadersMutex.lock(); }
void UnlockReadersAfterFork() noexcept { gReadersMutex.unlock(); }
[[maybe_unused]] const int gReadersAtFork =
    ::pthread_atfork(&LockReadersForFork, &UnlockReadersAfterFork, &UnlockReadersAfterFork);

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
    const TReadersHold hold{fd, OwnDescription(fd), 1};
    NoteLockDescriptor(hold.LockFd);
    const TByteLock set = SetByteLock(hold.LockFd, kReadersLockByte, F_RDLCK);
    if (set != TByteLock::kSet) {
        CloseOwnDescription(hold);
        if (conflict != nullptr) *conflict = set == TByteLock::kHeld;
        return false;
    }
    gReadersHolds.push_back(hold);
    return true;
}

// Lets go of locks this description set (an unlock fails only for a
// descriptor that is closed, which holds nothing).
void LetGo(int fd, int64_t byte) noexcept {
    if (fd >= 0) (void)SetByteLock(fd, byte, F_UNLCK);
}

// The writer's exclusive lock of byte on fd, noted for a fork while held:
// true when had.
bool SetWriterByte(int fd, int64_t byte) noexcept {
    if (fd < 0) return false;
    NoteLockDescriptor(fd);
    if (SetByteLock(fd, byte, F_WRLCK) == TByteLock::kSet) return true;
    ForgetLockDescriptor(fd);
    return false;
}

void LetWriterByteGo(int fd, int64_t byte) noexcept {
    if (fd < 0) return;
    LetGo(fd, byte);
    ForgetLockDescriptor(fd);
}

// A wait of a reader for a writer that keeps new readers out ends at most
// ReadersWaitMs() after the writer began to (the time it published in the
// journal's first page, the same for every process of the machine), or,
// without such a time, after this search began to wait: so a writer stopped
// there holds no search up longer than that, and after that time none.
struct TReadersWait {
    uint64_t Bound = 0;
    uint64_t From = 0;  // when the wait began, or the writer's time when earlier

    // True when the reader is to wait on (now: MonotonicNs()); the writer
    // keeps readers out by its published time or by its pending byte.
    bool KeptOut(const TCommitView* view, int fd, uint64_t now) noexcept {
        const uint64_t since = view != nullptr ? ReadersKeptOutSince(*view, now) : 0;
        if (since != 0 && since <= now) From = std::min(From, since);
        if (Over(now)) return false;
        return (since != 0 && since <= now) || PendingWriterHolds(fd);
    }
    bool Over(uint64_t now) const noexcept { return now - From >= Bound; }
};

}  // namespace

void ReleaseReadersLock(int fd) noexcept {
    if (fd < 0) return;
    std::lock_guard<std::mutex> lock(gReadersMutex);
    for (size_t i = 0; i < gReadersHolds.size(); ++i) {
        if (gReadersHolds[i].Fd != fd) continue;
        if (--gReadersHolds[i].Count > 0) return;
        const TReadersHold hold = gReadersHolds[i];
        gReadersHolds.erase(gReadersHolds.begin() + static_cast<ptrdiff_t>(i));
        LetGo(hold.LockFd, kReadersLockByte);
        CloseOwnDescription(hold);
        return;
    }
}

bool ProbeNoReaders(int fd, int alsoFd) noexcept {
    if (!SetWriterByte(fd, kReadersLockByte)) return false;
    if (alsoFd < 0 || SetWriterByte(alsoFd, kReadersLockByte)) return true;
    LetWriterByteGo(fd, kReadersLockByte);
    return false;
}

void EndReadersProbe(int fd, int alsoFd) noexcept {
    LetWriterByteGo(fd, kReadersLockByte);
    LetWriterByteGo(alsoFd, kReadersLockByte);
}

bool AwaitReadersLock(int fd, const TCommitView* view) noexcept {
    if (fd < 0) return false;
    if (HoldsAnySnapshot()) return TakeCountedReadersLock(fd, nullptr);
    const uint64_t start = MonotonicNs();
    TReadersWait wait{static_cast<uint64_t>(ReadersWaitMs()) * 1000000u, start};
    for (useconds_t pause = 50;; pause = std::min<useconds_t>(2 * pause, 2000)) {
        const uint64_t now = MonotonicNs();
        if (!wait.KeptOut(view, fd, now)) {
            // Only a writer's lock (its probe) is waited for: a lock refused
            // for another reason (a file system without locks) is not had
            // later either. Past the wait, the search goes on without it.
            bool conflict = false;
            if (TakeCountedReadersLock(fd, &conflict)) return true;
            if (!conflict || wait.Over(now)) return false;
        }
        ::usleep(pause);
    }
}

bool AwaitNoReaders(int fd, int alsoFd) noexcept {
    if (fd < 0 || HoldsAnySnapshot()) return false;
    // Noted until EndPendingWriter, had or not.
    NoteLockDescriptor(fd);
    NoteLockDescriptor(alsoFd);
    // Only the writer lock's holder asks for the pending byte exclusively;
    // another description's lock that keeps it from this one is a reader's
    // shared lock (any user who may read the file can set one), which keeps
    // out nothing: this version's readers go by the time the holder
    // published in the journal (PublishReadersKeptOut), and the wait below
    // is bounded alike. A byte that cannot be locked at all (a file system
    // without locks) leaves no reader to wait for.
    const TByteLock pending = SetByteLock(fd, kPendingLockByte, F_WRLCK);
    const TByteLock alsoPending = alsoFd >= 0 ? SetByteLock(alsoFd, kPendingLockByte, F_WRLCK) : TByteLock::kSet;
    if (pending == TByteLock::kFailed || alsoPending == TByteLock::kFailed) return false;
    return TryFor(ReadersWaitMs(), [fd, alsoFd](bool&) { return ProbeNoReaders(fd, alsoFd); });
}

void EndPendingWriter(int fd, int alsoFd) noexcept {
    LetWriterByteGo(fd, kPendingLockByte);
    LetWriterByteGo(alsoFd, kPendingLockByte);
}

int64_t ReadersWaitMs() noexcept { return gReadersWaitMs.load(std::memory_order_relaxed); }

#ifdef TOLMA_TEST_SEAMS
void SetReadersWaitMs(int64_t ms) noexcept {
    gReadersWaitMs.store(ms > 0 ? ms : kDefaultReadersWaitMs, std::memory_order_relaxed);
}
#endif

}  // namespace tolma
