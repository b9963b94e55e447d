// The shared commit sequence of a journal (see commit_sequence.h).
#include "engine/foundation/commit_sequence.h"

#include <fcntl.h>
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
constexpr auto kWaitLimit = std::chrono::seconds(3);
constexpr int kSpinRounds = 64;
constexpr int kShortSleepRounds = 256;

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

void Pause(int round) noexcept {
    if (round < kSpinRounds) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(round < kShortSleepRounds ? 20 : 200));
    }
}

}  // namespace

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
    view->Base = base;
    view->Sequence = SequenceWord(base);
    view->Writer = WriterWord(base);
    view->WriterStart = WriterStartWord(base);
    view->Device = st.st_dev;
    view->Inode = st.st_ino;
    view->Refs = 1;
    try {
        gViews.push_back(view);
    } catch (...) {
        ::munmap(base, kPage);
        delete view;
        return nullptr;
    }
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

uint64_t WaitWhileCommitInPlace(const TCommitView& view, uint64_t seen) noexcept {
    if (tWritingInPlace > 0) return seen;
    auto since = std::chrono::steady_clock::now();
    for (int round = 0;; ++round) {
        Pause(round);
        const uint64_t now = LoadCommitSequence(view);
        if ((now & 1) == 0) return now;
        if (round < kSpinRounds) continue;
        const auto clock = std::chrono::steady_clock::now();
        if (now != seen) {
            // Another commit began: its writer is alive.
            seen = now;
            since = clock;
            continue;
        }
        if ((round % 32 == 0 && WriterIsGone(view)) || clock - since > kWaitLimit) {
            view.Abandoned.store(seen, std::memory_order_relaxed);
            return seen;
        }
    }
}

void PauseBeforeCopyAgain(int attempt) noexcept {
    constexpr int kQuickCopies = 16;
    if (attempt < kQuickCopies) return;
    const int steps = std::min(attempt - kQuickCopies, 6);
    std::this_thread::sleep_for(std::chrono::microseconds(16 << steps));  // 16 us .. 1 ms
}

bool MapCommitMark(int fd, TCommitMark& mark) noexcept {
    if (mark.Base != nullptr) return true;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < kJournalCommitAreaEnd) return false;
    void* base = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) return false;
    mark.Base = base;
    return true;
}

void UnmapCommitMark(TCommitMark& mark) noexcept {
    if (mark.Base != nullptr) ::munmap(mark.Base, kPage);
    mark.Base = nullptr;
}

void BeginInPlaceWrites(const TCommitMark& mark) noexcept {
    if (mark.Base == nullptr) return;
    ++tWritingInPlace;
    std::atomic<uint64_t>* sequence = SequenceWord(mark.Base);
    const uint64_t now = DecodeCommitSequence(sequence->load(std::memory_order_relaxed));
    WriterStartWord(mark.Base)->store(EncodeCommitWriterStart(OwnStartTicks()), std::memory_order_relaxed);
    WriterWord(mark.Base)->store(EncodeCommitWriter(static_cast<uint32_t>(::getpid())), std::memory_order_relaxed);
    // Odd before any byte goes in place; the full fence keeps the file writes
    // that follow behind it for every reader. An odd value left by a writer
    // that died moves on too: readers that gave up waiting on it wait again.
    sequence->store(EncodeCommitSequence(now + ((now & 1) == 0 ? 1 : 2)), std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void EndInPlaceWrites(const TCommitMark& mark) noexcept {
    if (mark.Base == nullptr) return;
    if (tWritingInPlace > 0) --tWritingInPlace;
    std::atomic<uint64_t>* sequence = SequenceWord(mark.Base);
    const uint64_t now = DecodeCommitSequence(sequence->load(std::memory_order_relaxed));
    if ((now & 1) == 0) return;
    std::atomic_thread_fence(std::memory_order_seq_cst);
    WriterWord(mark.Base)->store(0, std::memory_order_relaxed);
    WriterStartWord(mark.Base)->store(0, std::memory_order_relaxed);
    sequence->store(EncodeCommitSequence(now + 1), std::memory_order_release);
}

}  // namespace tolma
