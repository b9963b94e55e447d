// The shared commit sequence of a journal (see commit_sequence.h).
#include "engine/journal/commit_sequence.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <mutex>
#include <new>
#include <vector>

#include "engine/foundation/invariant_check.h"
#include "engine/foundation/process_id.h"
#include "engine/journal/journal_place.h"

namespace tolma {
namespace {

constexpr size_t kPage = 4096;
constexpr int kSlotWords = static_cast<int>(kJournalInPlaceSlotSize / 8);
constexpr uint64_t kOffsetMask = (uint64_t{1} << kJournalInPlaceTagShift) - 1;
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
std::atomic<uint32_t>* ReadersOutWord(void* base) noexcept {
    return reinterpret_cast<std::atomic<uint32_t>*>(static_cast<char*>(base) + kJournalReadersOutOffset);
}
std::atomic<uint64_t>* WriterStartWord(void* base) noexcept {
    return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<char*>(base) + kJournalCommitWriterStartOffset);
}
std::atomic<uint64_t>* PhaseWord(void* base, int64_t offset) noexcept {
    return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<char*>(base) + offset);
}
std::atomic<uint64_t>* GivenUpWordOf(void* base) noexcept {
    return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<char*>(base) + kJournalGivenUpOffset);
}
std::atomic<uint64_t>* SlotWords(void* base) noexcept {
    return reinterpret_cast<std::atomic<uint64_t>*>(static_cast<char*>(base) + kJournalInPlaceSlotsOffset);
}
inline size_t SlotOf(uint64_t odd) noexcept { return static_cast<size_t>((odd >> 1) % kJournalInPlaceSlots); }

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
    const pid_t self = OwnProcessId();
    if (cachedPid.load(std::memory_order_acquire) == self) return cachedTicks.load(std::memory_order_relaxed);
    const uint64_t ticks = ProcessStartTicks(self);
    cachedTicks.store(ticks, std::memory_order_relaxed);
    cachedPid.store(self, std::memory_order_release);
    return ticks;
}

// A writer's slot for the commit with the odd value: the slot is marked
// taken (0) before its ranges change and names the commit after.
void PublishSlot(void* base, uint64_t odd, TInPlaceRanges* ranges) noexcept {
    std::atomic<uint64_t>* slot = SlotWords(base) + SlotOf(odd) * kSlotWords;
    slot[0].store(0, std::memory_order_relaxed);
    if (ranges != nullptr) ranges->Reduce(kJournalInPlaceSlotRanges);
    TOLMA_CHECK(ranges != nullptr ? CheckInPlaceRanges(*ranges) : nullptr);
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
        if (Ranges_[i].File != file || offset > Ranges_[i].Last + 1 || last + 1 < Ranges_[i].First) continue;
        Ranges_[i].First = std::min(Ranges_[i].First, offset);
        Ranges_[i].Last = std::max(Ranges_[i].Last, last);
        // Grown, it may reach other ranges of the file (the bytes added
        // bridge them): they become one with it.
        for (int j = 0; j < Count_;) {
            const TInPlaceRange& o = Ranges_[j];
            if (j == i || o.File != file || o.First > Ranges_[i].Last + 1 || o.Last + 1 < Ranges_[i].First) {
                ++j;
                continue;
            }
            Ranges_[i].First = std::min(Ranges_[i].First, o.First);
            Ranges_[i].Last = std::max(Ranges_[i].Last, o.Last);
            Ranges_[j] = Ranges_[--Count_];
            if (i == Count_) i = j;  // the grown range was the last: it moved to j
        }
        return;
    }
    if (Count_ == kKept) {
        if (!MergeClosest()) {
            Anything_ = true;
            return;
        }
        // The two merged may now reach the range added.
        Add(file, offset, length);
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
    const int fd = OpenSideFile(journalPath, O_RDONLY, &DatabaseFileOwners);  // never through a planted name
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
    if (base == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    auto* view = new (std::nothrow) TCommitView;
    if (view == nullptr) {
        ::munmap(base, kPage);
        ::close(fd);
        return nullptr;
    }
    try {
        view->Path = journalPath;
        gViews.push_back(view);
    } catch (...) {
        ::munmap(base, kPage);
        ::close(fd);
        delete view;
        return nullptr;
    }
    view->Fd = fd;  // kept: readers read frames through it
    view->Base = base;
    view->Sequence = SequenceWord(base);
    view->Writer = WriterWord(base);
    view->ReadersOut = ReadersOutWord(base);
    view->WriterStart = WriterStartWord(base);
    view->PhaseSalt = PhaseWord(base, kJournalPhaseSaltOffset);
    view->PhaseStart = PhaseWord(base, kJournalPhaseStartOffset);
    view->PhaseEnd = PhaseWord(base, kJournalPhaseEndOffset);
    view->PhaseTag = PhaseWord(base, kJournalPhaseTagOffset);
    view->GivenUp = GivenUpWordOf(base);
    view->Key = JournalKey(journalPath);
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
    ::close(view->Fd);
    delete view;
}

uint64_t JournalKey(const std::string& journalPath) noexcept {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    for (const char c : journalPath) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h != 0 ? h : 1;
}

bool CommitViewIsCurrent(const TCommitView* view, const std::string& journalPath) noexcept {
    struct stat st;
    if (view == nullptr || ::stat(journalPath.c_str(), &st) != 0) return false;
    return st.st_dev == view->Device && st.st_ino == view->Inode && st.st_size >= kJournalCommitAreaEnd;
}

namespace {

// The phase that the sequence value v and the words stored for it name (as
// LoadPublishedPhase tells).
TPublishedPhase DecodePhase(uint64_t v, uint64_t described, uint64_t salt, uint64_t start, uint64_t end) noexcept {
    TPublishedPhase phase{v, salt, start, end, false};
    const bool cutShort = (described & kJournalPhaseUnapplied) != 0;
    const uint64_t value = described & ~kJournalPhaseUnapplied;
    if (cutShort && (v & 1) == 0 && value == v) {
        // A phase whose writes in place failed, ended: its frames are
        // acknowledged, and laid over the files.
        phase.Unapplied = start;
        phase.Start = end;
    } else if (cutShort && (v & 1) != 0 && value == v + 1) {
        // The same, about to end: still in place.
    } else if (cutShort) {
        phase.Salt = 0;
    } else if ((v & 1) == 0 && value + 1 == v) {
        phase.Start = phase.End;  // the phase that ended at v: its end is applied
    } else if ((v & 1) == 0 && value == v + 1) {
        phase.End = phase.Start;  // the next phase, not in place yet: its start is applied
    } else if ((v & 1) != 0 && (value == v || value == v + 2)) {
        // The phase in place (or a take's replay about to pass a writer
        // that died in place: it starts where that one did, or after
        // that one's frames were all applied, and rolling back frames
        // not yet in place changes nothing).
        phase.Direct = value == v && salt == 0 && start == 0 && end == 0;
    } else {
        phase.Salt = 0;
    }
    return phase;
}

}  // namespace

TPublishedPhase LoadPublishedPhase(const TCommitView& view) noexcept {
    // A writer stores the words between a tag of 0 and the tag of its odd
    // value, before it makes the sequence odd: a load between two equal
    // tags (not 0) and two equal sequence values has one phase's words.
    // A writer that died while storing them leaves the tag 0: after a
    // while they are taken as telling nothing.
    constexpr int kTries = 4096;
    for (int tries = 0;; ++tries) {
        const uint64_t before = view.Sequence->load(std::memory_order_acquire);
        const uint64_t tag = view.PhaseTag->load(std::memory_order_acquire);
        const uint64_t salt = DecodeCommitSequence(view.PhaseSalt->load(std::memory_order_acquire));
        const uint64_t start = DecodeCommitSequence(view.PhaseStart->load(std::memory_order_acquire));
        const uint64_t end = DecodeCommitSequence(view.PhaseEnd->load(std::memory_order_acquire));
        const bool steady = view.PhaseTag->load(std::memory_order_acquire) == tag &&
                            view.Sequence->load(std::memory_order_acquire) == before;
        // Words never stored (a journal of an earlier version) tell nothing
        // at once.
        const bool never = tag == 0 && salt == 0 && start == 0 && end == 0;
        if (!steady || (tag == 0 && !never && tries < kTries)) {
            if (tries % 64 == 63) ::sched_yield();
            continue;
        }
        return DecodePhase(DecodeCommitSequence(before), DecodeCommitSequence(tag), salt, start, end);
    }
}

bool InPlaceWriterGone(const TCommitView& view, uint64_t odd) noexcept {
    if ((odd & 1) == 0) return false;
    const uint32_t pid = DecodeCommitWriter(view.Writer->load(std::memory_order_acquire));
    const uint64_t started = DecodeCommitWriterStart(view.WriterStart->load(std::memory_order_acquire));
    // The words belong to the odd value while the sequence still holds it.
    if (LoadCommitSequence(view) != odd || pid == 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
    const uint64_t now = started != 0 ? ProcessStartTicks(static_cast<pid_t>(pid)) : 0;
    return now != 0 && now != started;
}

bool WritingInPlace() noexcept { return tWritingInPlace > 0; }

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

void BeginInPlaceWrites(const TCommitMark& mark, TInPlaceRanges* ranges, const TInPlacePhase& phase) noexcept {
    if (mark.Base == nullptr) return;
    ++tWritingInPlace;
    std::atomic<uint64_t>* sequence = SequenceWord(mark.Base);
    const uint64_t now = DecodeCommitSequence(sequence->load(std::memory_order_relaxed));
    // An odd value left by a writer that died moves on too: readers that
    // took their snapshot under it see the sequence move.
    const uint64_t odd = now + ((now & 1) == 0 ? 1 : 2);
    if (mark.Ranges) PublishSlot(mark.Base, odd, ranges);
    // The frames in place, before the sequence names them, between a tag of
    // 0 and the tag of the odd value (LoadPublishedPhase).
    std::atomic<uint64_t>* tag = PhaseWord(mark.Base, kJournalPhaseTagOffset);
    tag->store(0, std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_release);
    PhaseWord(mark.Base, kJournalPhaseSaltOffset)->store(EncodeCommitSequence(phase.Salt), std::memory_order_release);
    PhaseWord(mark.Base, kJournalPhaseStartOffset)->store(EncodeCommitSequence(phase.Start), std::memory_order_release);
    PhaseWord(mark.Base, kJournalPhaseEndOffset)->store(EncodeCommitSequence(phase.End), std::memory_order_release);
    tag->store(EncodeCommitSequence(odd), std::memory_order_release);
    WriterStartWord(mark.Base)->store(EncodeCommitWriterStart(OwnStartTicks()), std::memory_order_relaxed);
    WriterWord(mark.Base)->store(EncodeCommitWriter(static_cast<uint32_t>(OwnProcessId())), std::memory_order_relaxed);
    // Odd before any byte goes in place: the exchange orders the writes that
    // follow behind it (and the slot and the writer's id before it) for
    // every reader.
    sequence->exchange(EncodeCommitSequence(odd), std::memory_order_seq_cst);
    TOLMA_CHECK(CheckCommitMark(mark, true));
}

void EndInPlaceWrites(const TCommitMark& mark, bool cutShort) noexcept {
    if (mark.Base == nullptr) return;
    if (tWritingInPlace > 0) --tWritingInPlace;
    std::atomic<uint64_t>* sequence = SequenceWord(mark.Base);
    const uint64_t now = DecodeCommitSequence(sequence->load(std::memory_order_relaxed));
    if ((now & 1) == 0) {
        TOLMA_CHECK(CheckCommitMark(mark, false));
        return;
    }
    // Cut short: the phase's words stay, and its tag names the even value
    // that ends it, flagged, before the sequence does (readers meanwhile take
    // the phase as still in place).
    if (cutShort)
        PhaseWord(mark.Base, kJournalPhaseTagOffset)
            ->store(EncodeCommitSequence((now + 1) | kJournalPhaseUnapplied), std::memory_order_release);
    WriterWord(mark.Base)->store(0, std::memory_order_relaxed);
    WriterStartWord(mark.Base)->store(0, std::memory_order_relaxed);
    // Even after every byte is in place: the release store orders them
    // before it for every reader that loads it with acquire.
    sequence->store(EncodeCommitSequence(now + 1), std::memory_order_release);
    TOLMA_CHECK(CheckCommitMark(mark, false));
}

uint64_t PublishedAppliedEnd(const TCommitMark& mark, uint64_t salt, bool* cutShort) noexcept {
    if (cutShort != nullptr) *cutShort = false;
    if (mark.Base == nullptr) return 0;
    const uint64_t v = DecodeCommitSequence(SequenceWord(mark.Base)->load(std::memory_order_acquire));
    const TInPlacePhase words = PublishedPhaseOf(mark);
    const TPublishedPhase phase = DecodePhase(
        v, DecodeCommitSequence(PhaseWord(mark.Base, kJournalPhaseTagOffset)->load(std::memory_order_acquire)),
        words.Salt, words.Start, words.End);
    if (phase.Salt != salt || salt == 0 || phase.Direct) return 0;
    if (cutShort != nullptr) *cutShort = phase.Unapplied != 0;
    return (v & 1) == 0 ? phase.End : phase.Start;
}

void BeginRewrites() noexcept { ++tWritingInPlace; }

void EndRewrites() noexcept {
    if (tWritingInPlace > 0) --tWritingInPlace;
}

void PublishAppliedEnd(const TCommitMark& mark, uint64_t salt, uint64_t end) noexcept {
    if (mark.Base == nullptr) return;
    TInPlaceRanges none;  // nothing written in place
    BeginInPlaceWrites(mark, &none, TInPlacePhase{salt, end, end});
    EndInPlaceWrites(mark);
}

void PublishReadersKeptOut(const TCommitMark& mark, bool keep) noexcept {
    if (mark.Base == nullptr) return;
    // Never 0 while kept: a clock whose low 32 bits of milliseconds read 0
    // stands for 1 ms later.
    const auto ms = static_cast<uint32_t>(MonotonicNs() / 1000000u);
    const uint32_t since = keep ? std::max<uint32_t>(ms, 1) : 0;
    ReadersOutWord(mark.Base)->store(EncodeCommitWriter(since), std::memory_order_seq_cst);
}

void ForgetReadersKeptOut(const TCommitMark& mark) noexcept {
    if (mark.Base == nullptr) return;
    std::atomic<uint32_t>* word = ReadersOutWord(mark.Base);
    // Stored only when set: a take leaves the shared page clean.
    if (word->load(std::memory_order_relaxed) != 0) word->store(0, std::memory_order_seq_cst);
}

uint64_t ReadersKeptOutSince(const TCommitView& view, uint64_t now) noexcept {
    const uint32_t since = DecodeCommitWriter(view.ReadersOut->load(std::memory_order_acquire));
    if (since == 0) return 0;
    // The milliseconds since then, modulo 2^32; past 2^31 the time is a
    // later one (another boot's clock) or one left long ago: none.
    const uint32_t elapsed = static_cast<uint32_t>(now / 1000000u) - since;
    if (elapsed > (uint32_t{1} << 31)) return 0;
    const uint64_t back = uint64_t{elapsed} * 1000000u;
    return back < now ? now - back : 0;
}

uint64_t MonotonicNs() noexcept {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

TInPlacePhase PublishedPhaseOf(const TCommitMark& mark) noexcept {
    if (mark.Base == nullptr) return {};
    return TInPlacePhase{
        DecodeCommitSequence(PhaseWord(mark.Base, kJournalPhaseSaltOffset)->load(std::memory_order_relaxed)),
        DecodeCommitSequence(PhaseWord(mark.Base, kJournalPhaseStartOffset)->load(std::memory_order_relaxed)),
        DecodeCommitSequence(PhaseWord(mark.Base, kJournalPhaseEndOffset)->load(std::memory_order_relaxed))};
}

void GiveUpJournal(const TCommitMark& mark) noexcept {
    if (mark.Base == nullptr) return;
    BeginInPlaceWrites(mark, nullptr, TInPlacePhase{});
    const uint64_t odd = DecodeCommitSequence(SequenceWord(mark.Base)->load(std::memory_order_relaxed));
    // Before the even value that ends the phase (a release store): a reader
    // that loads that value sees the word.
    GivenUpWordOf(mark.Base)->store(EncodeCommitSequence(odd + 1), std::memory_order_release);
    EndInPlaceWrites(mark);
}

void TakeUpJournal(const TCommitMark& mark) noexcept {
    if (mark.Base == nullptr) return;
    std::atomic<uint64_t>* word = GivenUpWordOf(mark.Base);
    if (word->load(std::memory_order_relaxed) != 0) word->store(0, std::memory_order_release);
}

TInPlaceWrites::TInPlaceWrites(const TCommitMark& mark, TInPlaceRanges* ranges, const TInPlacePhase& phase) noexcept
    : Mark_(mark) {
    BeginInPlaceWrites(Mark_, ranges, phase);
}

void TInPlaceWrites::End(bool cutShort) noexcept {
    if (!Open_) return;
    Open_ = false;
    EndInPlaceWrites(Mark_, cutShort);
}

// ---- Invariants ------------------------------------------------------------------

const char* CheckCommitMark(const TCommitMark& mark, bool inPlace) noexcept {
    if (mark.Base == nullptr) return nullptr;
    const uint64_t v = DecodeCommitSequence(SequenceWord(mark.Base)->load(std::memory_order_acquire));
    const uint32_t writer = DecodeCommitWriter(WriterWord(mark.Base)->load(std::memory_order_relaxed));
    const uint64_t started = DecodeCommitWriterStart(WriterStartWord(mark.Base)->load(std::memory_order_relaxed));
    const uint64_t tag = DecodeCommitSequence(PhaseWord(mark.Base, kJournalPhaseTagOffset)->load(std::memory_order_acquire));
    const uint64_t givenUp = DecodeCommitSequence(GivenUpWordOf(mark.Base)->load(std::memory_order_acquire));
    if (((v & 1) != 0) != inPlace) return "commit sequence 1: odd exactly while the writer writes in place";
    if (inPlace && writer != static_cast<uint32_t>(OwnProcessId()))
        return "commit sequence 3: an odd value names the process of the writer in place";
    if (!inPlace && (writer != 0 || started != 0)) return "commit sequence 3: an even value names no writer";
    if (inPlace && tag != v) return "commit sequence 4: the phase in place is named by its odd value";
    if (!inPlace && tag != 0 && tag + 1 != v && tag != (v | kJournalPhaseUnapplied))
        return "commit sequence 4: an ended phase is named by the value before the sequence's";
    if (inPlace) {
        const TInPlacePhase words = PublishedPhaseOf(mark);
        const bool nothing = words.Salt == 0 && words.Start == 0 && words.End == 0;
        if (!nothing && (words.Salt == 0 || words.Start < static_cast<uint64_t>(kJournalFirstFrame) || words.Start > words.End))
            return "commit sequence 5: a phase names the frames of one generation, or nothing";
        if (mark.Ranges && DecodeCommitSequence(SlotWords(mark.Base)[SlotOf(v) * kSlotWords].load(std::memory_order_acquire)) != v)
            return "commit sequence 6: the slot of the phase in place names its odd value";
    }
    if ((givenUp & 1) != 0 || givenUp > v) return "commit sequence 7: the given-up word is 0 or an even value passed";
    return nullptr;
}

const char* CheckInPlaceRanges(const TInPlaceRanges& ranges) noexcept {
    if (ranges.Anything()) return nullptr;
    if (ranges.Count() < 0 || ranges.Count() > TInPlaceRanges::kKept) return "commit sequence 6: at most kKept ranges";
    for (int i = 0; i < ranges.Count(); ++i) {
        const TInPlaceRange& a = ranges[i];
        if (a.File == 0 || a.First > a.Last || a.Last > kOffsetMask)
            return "commit sequence 6: a range is of a known file, first <= last below 1 TiB";
        for (int j = i + 1; j < ranges.Count(); ++j) {
            const TInPlaceRange& b = ranges[j];
            if (a.File == b.File && a.First <= b.Last + 1 && b.First <= a.Last + 1)
                return "commit sequence 6: no two ranges of one file overlap or touch";
        }
    }
    return nullptr;
}

}  // namespace tolma
