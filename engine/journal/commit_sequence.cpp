// The shared commit sequence of a journal (see commit_sequence.h).
#include "engine/journal/commit_sequence.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace tolma {
namespace {

constexpr size_t kPage = 4096;
constexpr int kSlotWords = static_cast<int>(kJournalInPlaceSlotSize / 8);
constexpr uint64_t kOffsetMask = (uint64_t{1} << kJournalInPlaceTagShift) - 1;
// A wait for a commit in place spins this long, then yields the processor
// up to kYieldNs, then sleeps; a writer's in-place writes take microseconds.
constexpr int64_t kSpinNs = 50'000;
constexpr int64_t kYieldNs = 2'000'000;
constexpr int64_t kGoneCheckNs = 10'000'000;

std::mutex gViewsMutex;
std::vector<TCommitView*> gViews;  // every view mapped, under gViewsMutex

// Commits (or replays) this thread is writing in place: its own reads never
// wait for them.
thread_local int tWritingInPlace = 0;

std::atomic<uint64_t>* SequenceWord(void* base) noexcept {
    return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<char*>(base) + kJournalCommitSequenceOffset);
}
std::atomic<uint32_t>* WriterWord(void* base) noexcept {
    return reinterpret_cast<std::atomic<uint32_t>*>(static_cast<char*>(base) + kJournalCommitWriterOffset);
}
std::atomic<uint64_t>* WriterStartWord(void* base) noexcept {
    return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<char*>(base) + kJournalCommitWriterStartOffset);
}
std::atomic<uint64_t>* SlotWords(void* base) noexcept {
    return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<char*>(base) + kJournalInPlaceSlotsOffset);
}
inline size_t SlotOf(uint64_t odd) noexcept { return static_cast<size_t>((odd >> 1) % kJournalInPlaceSlots); }

int64_t NowNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// When the process started, in clock ticks since boot (field 22 of its
// stat line); 0 when it cannot be read (no such process, no /proc).
uint64_t ProcessStartTicks(pid_t pid) noexcept {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char line[1024];
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) return 0;
    line[n] = '\0';
    // The name (field 2) is in parentheses and may hold anything: count the
    // fields after its last ")", which ends field 2.
    const char* p = std::strrchr(line, ')');
    if (p == nullptr) return 0;
    for (int field = 2; field < 22 && p != nullptr; ++field) p = std::strchr(p + 1, ' ');
    return p != nullptr ? std::strtoull(p + 1, nullptr, 10) : 0;
}

// This process's start ticks, looked up once per process (a forked child
// looks again).
uint64_t OwnStartTicks() noexcept {
    static std::atomic<pid_t> cachedPid{0};
    static std::atomic<uint64_t> cachedTicks{0};
    const pid_t self = ::getpid();
    if (cachedPid.load(std::memory_order_acquire) == self) return cachedTicks.load(std::memory_order_relaxed);
    const uint64_t ticks = ProcessStartTicks(self);
    cachedTicks.store(ticks, std::memory_order_relaxed);
    cachedPid.store(self, std::memory_order_release);
    return ticks;
}

// True when the process that made the sequence odd no longer exists: no
// process has its id, or the one that has it started at another time than
// the writer did (the id was given to a new process since).
bool WriterIsGone(const TCommitView& view) noexcept {
    const uint32_t pid = DecodeCommitWriter(view.Writer->load(std::memory_order_relaxed));
    if (pid == 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    const uint64_t started = DecodeCommitWriterStart(view.WriterStart->load(std::memory_order_relaxed));
    if (started == 0) return false;
    const uint64_t now = ProcessStartTicks(static_cast<pid_t>(pid));
    return now != 0 && now != started;
}

// The ranges of the commit with the odd value in its slot: their number, or
// -1 when they cannot be told (another commit's slot, anything, none kept).
int ReadSlot(const TCommitView& view, uint64_t odd, TInPlaceRange (&out)[kJournalInPlaceSlotRanges]) noexcept {
    if (view.Slots == nullptr) return -1;
    const std::atomic<uint64_t>* slot = view.Slots + SlotOf(odd) * kSlotWords;
    if (DecodeCommitSequence(slot[0].load(std::memory_order_acquire)) != odd) return -1;
    const uint64_t count = DecodeCommitSequence(slot[1].load(std::memory_order_acquire));
    if (count > static_cast<uint64_t>(kJournalInPlaceSlotRanges)) return -1;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t first = DecodeCommitSequence(slot[2 + 2 * i].load(std::memory_order_acquire));
        const uint64_t last = DecodeCommitSequence(slot[3 + 2 * i].load(std::memory_order_acquire));
        out[i] = TInPlaceRange{static_cast<uint32_t>(first >> kJournalInPlaceTagShift), first & kOffsetMask,
                               last & kOffsetMask};
    }
    // The slot may have been taken by a later commit while it was read.
    if (DecodeCommitSequence(slot[0].load(std::memory_order_acquire)) != odd) return -1;
    return static_cast<int>(count);
}

// A writer's slot for the commit with the odd value: the slot is marked
// taken (0) before its ranges change and names the commit after.
void PublishSlot(void* base, uint64_t odd, TInPlaceRanges* ranges) noexcept {
    std::atomic<uint64_t>* slot = SlotWords(base) + SlotOf(odd) * kSlotWords;
    slot[0].store(0, std::memory_order_relaxed);
    if (ranges != nullptr) ranges->Reduce(kJournalInPlaceSlotRanges);
    if (ranges == nullptr || ranges->Anything()) {
        slot[1].store(EncodeCommitSequence(kJournalInPlaceAnything), std::memory_order_release);
    } else {
        const int count = ranges->Count();
        for (int i = 0; i < count; ++i) {
            const TInPlaceRange& r = (*ranges)[i];
            const uint64_t tag = uint64_t{r.File} << kJournalInPlaceTagShift;
            slot[2 + 2 * i].store(EncodeCommitSequence(tag | r.First), std::memory_order_release);
            slot[3 + 2 * i].store(EncodeCommitSequence(tag | r.Last), std::memory_order_release);
        }
        slot[1].store(EncodeCommitSequence(static_cast<uint64_t>(count)), std::memory_order_release);
    }
    slot[0].store(EncodeCommitSequence(odd), std::memory_order_release);
}

// A failed wait says so once per commit in place.
void ReportStall(const TCommitView& view) noexcept {
    const uint32_t pid = DecodeCommitWriter(view.Writer->load(std::memory_order_relaxed));
    std::fprintf(stderr,
                 "tolma: the writer of the database of %s (process %u) has been writing one commit in place for %d s:"
                 " reads of what it writes fail until it ends\n",
                 view.Path.c_str(), static_cast<unsigned>(pid), static_cast<int>(kCommitWaitMs / 1000));
}

// One step of a wait for the commit with the odd value to leave its place.
// False when the wait is over: its writer is gone (Abandoned) or stayed for
// kCommitWaitMs (Stalled).
class TInPlaceWait {
public:
    bool Step(const TCommitView& view, uint64_t value) noexcept {
        const int64_t now = NowNs();
        if (value != Value_) {  // another commit: its writer is at work
            Value_ = value;
            Since_ = now;
            GoneChecked_ = now;
        }
        const int64_t waited = now - Since_;
        if (waited < kSpinNs) {
            for (int i = 0; i < 16; ++i) Pause();
            return true;
        }
        if (now - GoneChecked_ >= kGoneCheckNs || waited >= int64_t{kCommitWaitMs} * 1'000'000) {
            GoneChecked_ = now;
            if (WriterIsGone(view)) {
                view.Abandoned.store(value, std::memory_order_relaxed);
                return false;
            }
            if (waited >= int64_t{kCommitWaitMs} * 1'000'000) {
                if (view.Stalled.exchange(value, std::memory_order_relaxed) != value) ReportStall(view);
                return false;
            }
        }
        if (waited < kYieldNs) {
            ::sched_yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(waited < 100'000'000 ? 100 : 1000));
        }
        return true;
    }

private:
    static void Pause() noexcept {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    }
    uint64_t Value_ = 0;
    int64_t Since_ = 0;
    int64_t GoneChecked_ = 0;
};

}  // namespace

uint32_t CommitFileTag(dev_t device, ino_t inode) noexcept {
    uint64_t h = static_cast<uint64_t>(device) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(inode);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    const uint32_t tag = static_cast<uint32_t>(h & 0xFFFFFF);
    return tag != 0 ? tag : 1;
}

void TInPlaceRanges::Add(uint32_t file, uint64_t offset, uint64_t length) noexcept {
    if (Anything_ || length == 0) return;
    if (file == 0 || offset > kOffsetMask || length - 1 > kOffsetMask - offset) {
        Anything_ = true;
        return;
    }
    const uint64_t last = offset + length - 1;
    for (int i = 0; i < Count_; ++i) {
        TInPlaceRange& r = Ranges_[i];
        if (r.File != file || offset > r.Last + 1 || last + 1 < r.First) continue;
        r.First = std::min(r.First, offset);
        r.Last = std::max(r.Last, last);
        return;
    }
    if (Count_ == kKept && !MergeClosest()) {
        Anything_ = true;
        return;
    }
    Ranges_[Count_++] = TInPlaceRange{file, offset, last};
}

bool TInPlaceRanges::MergeClosest() noexcept {
    int bestI = -1, bestJ = -1;
    uint64_t bestGap = ~uint64_t{0};
    for (int i = 0; i < Count_; ++i) {
        for (int j = i + 1; j < Count_; ++j) {
            const TInPlaceRange& a = Ranges_[i];
            const TInPlaceRange& b = Ranges_[j];
            if (a.File != b.File) continue;
            const uint64_t gap = a.Last < b.First ? b.First - a.Last : (b.Last < a.First ? a.First - b.Last : 0);
            if (gap < bestGap) {
                bestGap = gap;
                bestI = i;
                bestJ = j;
            }
        }
    }
    if (bestI < 0) return false;
    Ranges_[bestI].First = std::min(Ranges_[bestI].First, Ranges_[bestJ].First);
    Ranges_[bestI].Last = std::max(Ranges_[bestI].Last, Ranges_[bestJ].Last);
    Ranges_[bestJ] = Ranges_[--Count_];
    return true;
}

void TInPlaceRanges::Reduce(int n) noexcept {
    while (!Anything_ && Count_ > n) {
        if (!MergeClosest()) Anything_ = true;
    }
}

TCommitView* AcquireCommitView(const std::string& journalPath) noexcept {
    if (journalPath.empty()) return nullptr;
    const int fd = ::open(journalPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < kJournalCommitAreaEnd) {
        ::close(fd);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(gViewsMutex);
    for (TCommitView* view : gViews) {
        if (view->Device == st.st_dev && view->Inode == st.st_ino) {
            ++view->Refs;
            ::close(fd);
            return view;
        }
    }
    void* base = ::mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping keeps the file
    if (base == MAP_FAILED) return nullptr;
    auto* view = new (std::nothrow) TCommitView;
    if (view == nullptr) {
        ::munmap(base, kPage);
        return nullptr;
    }
    try {
        view->Path = journalPath;
        gViews.push_back(view);
    } catch (...) {
        ::munmap(base, kPage);
        delete view;
        return nullptr;
    }
    view->Base = base;
    view->Sequence = SequenceWord(base);
    view->Writer = WriterWord(base);
    view->WriterStart = WriterStartWord(base);
    // A journal shorter than its first sector has no slots yet: its commits'
    // ranges are not told to this view.
    view->Slots = st.st_size >= kJournalInPlaceAreaEnd ? SlotWords(base) : nullptr;
    view->Device = st.st_dev;
    view->Inode = st.st_ino;
    view->Refs = 1;
    return view;
}

void RetainCommitView(TCommitView* view) noexcept {
    if (view == nullptr) return;
    std::lock_guard<std::mutex> lock(gViewsMutex);
    ++view->Refs;
}

void ReleaseCommitView(TCommitView* view) noexcept {
    if (view == nullptr) return;
    std::lock_guard<std::mutex> lock(gViewsMutex);
    if (--view->Refs > 0) return;
    for (size_t i = 0; i < gViews.size(); ++i) {
        if (gViews[i] != view) continue;
        gViews.erase(gViews.begin() + static_cast<ptrdiff_t>(i));
        break;
    }
    ::munmap(view->Base, kPage);
    delete view;
}

bool CommitViewIsCurrent(const TCommitView* view, const std::string& journalPath) noexcept {
    struct stat st;
    if (view == nullptr || ::stat(journalPath.c_str(), &st) != 0) return false;
    return st.st_dev == view->Device && st.st_ino == view->Inode && st.st_size >= kJournalCommitAreaEnd;
}

bool CommitMayWrite(const TCommitView& view, uint64_t odd, const TReadRange& range) noexcept {
    if (range.File == 0) return true;
    TInPlaceRange ranges[kJournalInPlaceSlotRanges];
    const int count = ReadSlot(view, odd, ranges);
    if (count < 0) return true;
    for (int i = 0; i < count; ++i) {
        const TInPlaceRange& r = ranges[i];
        if (r.File == range.File && r.First <= range.Last && r.Last >= range.First) return true;
    }
    return false;
}

bool AwaitCopyStart(const TCommitView& view, uint64_t& value, const TReadRange& range) noexcept {
    if (tWritingInPlace > 0) return true;
    TInPlaceWait wait;
    while ((value & 1) != 0 && value != view.Abandoned.load(std::memory_order_relaxed) &&
           CommitMayWrite(view, value, range)) {
        if (value == view.Stalled.load(std::memory_order_relaxed)) {
            // Its reads fail at once while its writer lives.
            if (!WriterIsGone(view)) return false;
            view.Abandoned.store(value, std::memory_order_relaxed);
            break;
        }
        if (!wait.Step(view, value)) {
            if (value == view.Abandoned.load(std::memory_order_relaxed)) break;
            return false;
        }
        value = LoadCommitSequence(view);
    }
    return true;
}

bool RangeMovedBetween(const TCommitView& view, uint64_t from, uint64_t to, TReadRange& range) noexcept {
    const uint64_t first = (from & 1) != 0 ? from + 2 : from + 1;  // the first commit after from
    // Backwards (a journal made anew) or more commits than the slots keep:
    // any byte may have moved.
    if (to < first || (to - first) / 2 >= static_cast<uint64_t>(kJournalInPlaceSlots) || range.File == 0) return true;
    uint64_t lo = ~uint64_t{0}, hi = 0;
    for (uint64_t odd = first; odd <= to; odd += 2) {
        TInPlaceRange ranges[kJournalInPlaceSlotRanges];
        const int count = ReadSlot(view, odd, ranges);
        if (count < 0) return true;
        for (int i = 0; i < count; ++i) {
            const TInPlaceRange& r = ranges[i];
            if (r.File != range.File || r.First > range.Last || r.Last < range.First) continue;
            lo = std::min(lo, std::max(r.First, range.First));
            hi = std::max(hi, std::min(r.Last, range.Last));
        }
    }
    if (lo > hi) return false;
    range.First = lo;
    range.Last = hi;
    return true;
}

bool CopyAgainTimedOut(int64_t& deadlineNs) noexcept {
    const int64_t now = NowNs();
    if (deadlineNs == 0) {
        deadlineNs = now + int64_t{kCommitWaitMs} * 1'000'000;
        return false;
    }
    return now > deadlineNs;
}

bool CommittedState(const TCommitView& view, uint64_t& state) noexcept {
    state = LoadCommitSequence(view);
    return AwaitCopyStart(view, state, TReadRange{});
}

bool MapCommitMark(int fd, TCommitMark& mark) noexcept {
    if (mark.Base != nullptr) return true;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < kJournalCommitAreaEnd) return false;
    void* base = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return false;
    mark.Base = base;
    mark.Ranges = st.st_size >= kJournalInPlaceAreaEnd;
    return true;
}

void UnmapCommitMark(TCommitMark& mark) noexcept {
    if (mark.Base != nullptr) ::munmap(mark.Base, kPage);
    mark.Base = nullptr;
    mark.Ranges = false;
}

void BeginInPlaceWrites(const TCommitMark& mark, TInPlaceRanges* ranges) noexcept {
    if (mark.Base == nullptr) return;
    ++tWritingInPlace;
    std::atomic<uint64_t>* sequence = SequenceWord(mark.Base);
    const uint64_t now = DecodeCommitSequence(sequence->load(std::memory_order_relaxed));
    // An odd value left by a writer that died moves on too: readers that gave
    // up waiting on it wait again.
    const uint64_t odd = now + ((now & 1) == 0 ? 1 : 2);
    if (mark.Ranges) PublishSlot(mark.Base, odd, ranges);
    WriterStartWord(mark.Base)->store(EncodeCommitWriterStart(OwnStartTicks()), std::memory_order_relaxed);
    WriterWord(mark.Base)->store(EncodeCommitWriter(static_cast<uint32_t>(::getpid())), std::memory_order_relaxed);
    // Odd before any byte goes in place: the exchange orders the writes that
    // follow behind it (and the slot and the writer's id before it) for
    // every reader.
    sequence->exchange(EncodeCommitSequence(odd), std::memory_order_seq_cst);
}

void EndInPlaceWrites(const TCommitMark& mark) noexcept {
    if (mark.Base == nullptr) return;
    if (tWritingInPlace > 0) --tWritingInPlace;
    std::atomic<uint64_t>* sequence = SequenceWord(mark.Base);
    const uint64_t now = DecodeCommitSequence(sequence->load(std::memory_order_relaxed));
    if ((now & 1) == 0) return;
    WriterWord(mark.Base)->store(0, std::memory_order_relaxed);
    WriterStartWord(mark.Base)->store(0, std::memory_order_relaxed);
    // Even after every byte is in place: the release store orders them
    // before it for every reader that loads it with acquire.
    sequence->store(EncodeCommitSequence(now + 1), std::memory_order_release);
}

}  // namespace tolma
