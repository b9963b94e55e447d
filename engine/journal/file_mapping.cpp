// Mapped reads of database files (see file_mapping.h).
#include "engine/journal/file_mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/journal/commit_sequence.h"
#include "engine/journal/journal_snapshot.h"
#include "engine/journal/named_mutex.h"

namespace tolma {
namespace {

constexpr int kMaxHandles = 65536;
constexpr int64_t kReserveStep = int64_t{1} << 20;  // reservations are whole MiB
constexpr int kReadAttempts = 4;

// One mapping of a descriptor. A larger one replaces it when the file outgrows
// it; the older ones stay mapped until the descriptor is closed, since another
// thread may still be copying from them.
struct TView {
    const char* Base;
    int64_t Length;
    TView* Older;
};

// Published in the order View, Size, Seen, SeenOn and read in the reverse
// order, so a reader that sees a size also sees a view that covers it.
struct TEntry {
    std::atomic<TView*> View{nullptr};
    std::atomic<int64_t> Size{-1};   // the file's size when last asked (or written up to)
    std::atomic<uint64_t> Seen{0};   // the shared counter when the size was asked
    // The counter Seen was read from: the counter of another lock folder may
    // show the same value without the same cuts behind it.
    std::atomic<const std::atomic<uint64_t>*> SeenOn{nullptr};
    std::mutex Refreshing;
    // The commit sequence of the database's journal (null: reads unchecked).
    std::atomic<TCommitView*> Commits{nullptr};
    // Under Refreshing: the journal's path (empty when none was attached), the
    // shared counter when it was last looked for (a journal created or
    // replaced steps the counter), and views replaced since, released with
    // the entry (another thread may still be reading with them).
    std::string JournalPath;
    std::atomic<uint64_t> JournalSeen{0};  // stored under Refreshing, loaded without it
    std::atomic<uint64_t> FoundSeen{0};    // gJournalsFound then, likewise
    std::atomic<uint64_t> Key{0};          // JournalKey(JournalPath), 0 when none
    std::vector<TCommitView*> RetiredCommits;
};

// 0: not to be mapped; 1: mapped for reading; 2: mapped for reading and writing.
constexpr uint8_t kMapRead = 1;
constexpr uint8_t kMapWrite = 2;
std::atomic<uint8_t> gAllowed[kMaxHandles];
std::atomic<TEntry*> gEntries[kMaxHandles];

// ---- The shared truncation counter ------------------------------------------

std::mutex gCounterMutex;
std::atomic<std::atomic<uint64_t>*> gCounter{nullptr};
std::atomic<uint64_t> gCounterFolder{~uint64_t{0}};  // lock folder generation it belongs to

// Maps the counter file of the lock folder (read and write); null when it
// cannot be had, and then nothing is mapped.
std::atomic<uint64_t>* MapCounter() noexcept {
    std::string path;
    try {
        path = LockFilePath(".truncations");
    } catch (...) {
        return nullptr;
    }
    if (path.empty()) return nullptr;
    // Made with the folder's group and bits: every user of the lock folder
    // steps it, whoever made it first. A link, or a file of a user the folder
    // does not give it to, is refused: it is never cut or mapped.
    const int fd = OpenLockFolderFile(path, false);
    if (fd < 0) return nullptr;
    struct stat st;
    void* at = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && (st.st_size >= 8 || ::ftruncate(fd, 4096) == 0))
        at = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);  // the mapping keeps the file
    return at == MAP_FAILED ? nullptr : static_cast<std::atomic<uint64_t>*>(at);
}

// The counter of the current lock folder. A counter of an earlier folder stays
// mapped (a handful of words for the life of the process).
std::atomic<uint64_t>* Counter() noexcept {
    const uint64_t folder = LockFolderGeneration();
    if (gCounterFolder.load(std::memory_order_acquire) == folder) return gCounter.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(gCounterMutex);
    if (gCounterFolder.load(std::memory_order_relaxed) != folder) {
        gCounter.store(MapCounter(), std::memory_order_release);
        gCounterFolder.store(folder, std::memory_order_release);
    }
    return gCounter.load(std::memory_order_acquire);
}

// ---- Faults on the copy -----------------------------------------------------

// The copy of this thread that a SIGBUS returns to (null outside a copy).
thread_local sigjmp_buf* tCopying = nullptr;
struct sigaction gPreviousBus;

void OnBusError(int signal, siginfo_t* info, void* context) {
    if (tCopying != nullptr) siglongjmp(*tCopying, 1);
    // Not a fault of a mapped read: what was there before decides.
    if ((gPreviousBus.sa_flags & SA_SIGINFO) != 0 && gPreviousBus.sa_sigaction != nullptr) {
        gPreviousBus.sa_sigaction(signal, info, context);
    } else if (gPreviousBus.sa_handler != SIG_DFL && gPreviousBus.sa_handler != SIG_IGN) {
        gPreviousBus.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);  // the faulting access runs again and ends the process
    }
}

void InstallBusHandler() noexcept {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &gPreviousBus);
    });
}

// SIGBUS is let through again on the fault path: a handler that ran with it
// blocked (no SA_NODEFER honoured: a sanitizer's own handler, or a host
// program's that calls this one) would otherwise leave it blocked after the
// jump, and the thread's next fault would end the process. The mask is not
// saved at every copy (sigsetjmp(back, 1) costs a system call per read).
void LetBusErrorsThrough() noexcept {
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
}

// Copies n bytes at offset of the mapping at base unless the counter moved
// from seen before the copy ended, or the copy touched a page beyond the end
// of the file (false either way).
bool GuardedCopy(char* to, const char* base, uint64_t offset, size_t n, std::atomic<uint64_t>* counter,
                 uint64_t seen) noexcept {
    sigjmp_buf back;
    if (sigsetjmp(back, 0) != 0) {
        tCopying = nullptr;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        LetBusErrorsThrough();
        return false;
    }
    tCopying = &back;
    // The handler must find the jump buffer stored before the copy begins,
    // and the copy must not move past the store that clears it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (counter->load(std::memory_order_acquire) == seen) CopySharedBytes(to, base + offset, n);
    const bool same = counter->load(std::memory_order_acquire) == seen;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tCopying = nullptr;
    return same;
}

// The return of GuardedVisit and GuardedStore from a fault: the handler may
// have run with SIGBUS blocked (a handler that chains to this one), so it is
// unblocked again for the next fault to be caught too. Answers false.
bool BackFromFault() noexcept {
    tCopying = nullptr;
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    return false;
}

// Runs visit over the n bytes at offset of the mapping at base unless the
// counter moved from seen before the visit ended, or the visit touched a page
// beyond the end of the file (false either way; a fault: BackFromFault).
bool GuardedVisit(TMappedVisit visit, void* arg, const char* base, uint64_t offset, std::atomic<uint64_t>* counter,
                  uint64_t seen) noexcept {
    sigjmp_buf back;
    if (sigsetjmp(back, 0) != 0) return BackFromFault();
    tCopying = &back;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the handler sees the jump buffer set
    if (counter->load(std::memory_order_acquire) == seen) visit(reinterpret_cast<const uint8_t*>(base + offset), arg);
    std::atomic_thread_fence(std::memory_order_acquire);  // the visit's loads come before the counter's
    const bool same = counter->load(std::memory_order_acquire) == seen;
    tCopying = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return same;
}

// Copies the parts to the mapping at base + offset unless the counter moved
// from seen before the copy, or a store met a page the file no longer has or
// cannot take (false either way; a fault: BackFromFault).
bool GuardedStore(char* base, uint64_t offset, const struct iovec* parts, int count, std::atomic<uint64_t>* counter,
                  uint64_t seen) noexcept {
    sigjmp_buf back;
    if (sigsetjmp(back, 0) != 0) return BackFromFault();
    tCopying = &back;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const bool same = counter->load(std::memory_order_acquire) == seen;
    if (same) {
        char* to = base + offset;
        for (int i = 0; i < count; ++i) {
            std::memcpy(to, parts[i].iov_base, parts[i].iov_len);
            to += parts[i].iov_len;
        }
    }
    tCopying = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return same;
}

// ---- Mappings -----------------------------------------------------------------

TEntry* EntryFor(int handle) noexcept {
    TEntry* entry = gEntries[handle].load(std::memory_order_acquire);
    if (entry != nullptr) return entry;
    TEntry* made = new (std::nothrow) TEntry;
    if (made == nullptr) return nullptr;
    if (gEntries[handle].compare_exchange_strong(entry, made, std::memory_order_acq_rel)) return made;
    delete made;  // another thread made it first
    return entry;
}

int64_t ReserveFor(int64_t size) noexcept {
    const int64_t wanted = size > kReserveStep / 2 ? size * 2 : kReserveStep;
    return (wanted + kReserveStep - 1) / kReserveStep * kReserveStep;
}

// Steps whenever a descriptor finds a journal where it had none: the other
// descriptors of the process that have none look for theirs then (one made
// by a writer whose counter is not this process's is found at a search's or
// a single read's start, through the descriptor of its state).
std::atomic<uint64_t> gJournalsFound{0};

// Looks for the journal attached to the entry again (under Refreshing): the
// one mapped may have been replaced or given up, or none existed when last
// looked for. A snapshot this thread holds through the one it leaves is lost.
void ResolveJournal(TEntry& entry, uint64_t now) noexcept {
    TCommitView* current = entry.Commits.load(std::memory_order_acquire);
    entry.JournalSeen.store(now, std::memory_order_release);
    entry.FoundSeen.store(gJournalsFound.load(std::memory_order_acquire), std::memory_order_release);
    // Loaded before the look: a file given up again after it is looked at
    // has another word.
    const uint64_t givenUp = current != nullptr ? GivenUpWord(*current) : 0;
    if (current != nullptr && CommitViewIsCurrent(current, entry.JournalPath)) {
        // Given up, and at the path again (renamed back): the journal in use.
        if (givenUp != 0) current->Accepted.store(givenUp, std::memory_order_relaxed);
        return;
    }
    TCommitView* found = AcquireCommitView(entry.JournalPath);
    if (found == nullptr && givenUp != 0) {
        // Given up, and nothing at the path (removed again before this look):
        // it is still watched, since its writer gives it up again once it
        // takes up a journal at the path; until then no writer writes in
        // place, and its snapshots stand.
        current->Accepted.store(givenUp, std::memory_order_relaxed);
        return;
    }
    if (current != nullptr) {
        try {
            entry.RetiredCommits.push_back(current);
        } catch (...) {
            ReleaseCommitView(found);  // keep the one mapped rather than lose track of it
            return;
        }
    }
    entry.Commits.store(found, std::memory_order_release);
    if (found != current) LoseHeldSnapshots(current);
    if (found != nullptr && current == nullptr) gJournalsFound.fetch_add(1, std::memory_order_acq_rel);
}

// Asks the file's size and maps anew when the view no longer covers it.
bool Refresh(int handle, TEntry& entry, std::atomic<uint64_t>* counter) noexcept {
    std::lock_guard<std::mutex> lock(entry.Refreshing);
    const uint64_t now = counter->load(std::memory_order_acquire);  // before the size: a later cut moves it
    if (!entry.JournalPath.empty() &&
        (entry.JournalSeen.load(std::memory_order_relaxed) != now ||
         entry.Commits.load(std::memory_order_relaxed) == nullptr))
        ResolveJournal(entry, now);
    struct stat st;
    if (::fstat(handle, &st) != 0) return false;
    const int64_t size = static_cast<int64_t>(st.st_size);
    TView* view = entry.View.load(std::memory_order_acquire);
    if (view == nullptr || size > view->Length) {
        const int64_t length = ReserveFor(size);
        const int protection = gAllowed[handle].load(std::memory_order_relaxed) == kMapWrite ? PROT_READ | PROT_WRITE
                                                                                            : PROT_READ;
        void* at = ::mmap(nullptr, static_cast<size_t>(length), protection, MAP_SHARED, handle, 0);
        if (at == MAP_FAILED) return false;
        TView* wider = new (std::nothrow) TView{static_cast<const char*>(at), length, view};
        if (wider == nullptr) {
            ::munmap(at, static_cast<size_t>(length));
            return false;
        }
        InstallBusHandler();
        entry.View.store(wider, std::memory_order_release);
        // The narrower view stays mapped for copies still running from it, but
        // its pages leave this process (a later touch maps them again).
        if (view != nullptr) ::madvise(const_cast<char*>(view->Base), static_cast<size_t>(view->Length), MADV_DONTNEED);
    }
    entry.Size.store(size, std::memory_order_release);
    entry.Seen.store(now, std::memory_order_release);
    entry.SeenOn.store(counter, std::memory_order_release);
    return true;
}

// The view of the descriptor's mapping that holds count bytes at offset
// within the file as last seen, with the truncation counter and its value
// then (for the guarded access to check); the size is asked again at most
// once (a file grown, or cut). Null when the bytes cannot be reached so.
const TView* ViewHolding(int handle, int64_t offset, int64_t count, std::atomic<uint64_t>*& counter,
                         uint64_t& seen) noexcept {
    counter = Counter();
    TEntry* entry = counter != nullptr ? EntryFor(handle) : nullptr;
    if (entry == nullptr) return nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool sameCounter = entry->SeenOn.load(std::memory_order_acquire) == counter;
        seen = entry->Seen.load(std::memory_order_acquire);
        const int64_t size = entry->Size.load(std::memory_order_acquire);
        const TView* view = entry->View.load(std::memory_order_acquire);
        const bool within = offset <= size && count <= size - offset;
        if (sameCounter && view != nullptr && size <= view->Length && within &&
            counter->load(std::memory_order_acquire) == seen)
            return view;
        if (attempt > 0 || !Refresh(handle, *entry, counter)) return nullptr;
    }
    return nullptr;
}

}  // namespace

void ForgetMapping(int handle) noexcept {
    if (handle < 0 || handle >= kMaxHandles) return;
    gAllowed[handle].store(0, std::memory_order_relaxed);
    TEntry* entry = gEntries[handle].exchange(nullptr, std::memory_order_acq_rel);
    if (entry == nullptr) return;
    for (TView* view = entry->View.load(std::memory_order_acquire); view != nullptr;) {
        TView* older = view->Older;
        ::munmap(const_cast<char*>(view->Base), static_cast<size_t>(view->Length));
        delete view;
        view = older;
    }
    ReleaseCommitView(entry->Commits.load(std::memory_order_acquire));
    for (TCommitView* retired : entry->RetiredCommits) ReleaseCommitView(retired);
    delete entry;
}

void AllowMapping(int handle, bool writable) noexcept {
    if (handle < 0 || handle >= kMaxHandles) return;
    ForgetMapping(handle);  // a mapping left by an earlier file of this number is not this file's
    gAllowed[handle].store(writable ? kMapWrite : kMapRead, std::memory_order_relaxed);
}

int64_t MappedRead(int handle, int64_t offset, void* buffer, int64_t count) noexcept {
    if (handle < 0 || handle >= kMaxHandles || gAllowed[handle].load(std::memory_order_relaxed) == 0)
        return kNotMapped;
    std::atomic<uint64_t>* counter = Counter();
    TEntry* entry = counter != nullptr ? EntryFor(handle) : nullptr;
    if (entry == nullptr) return kNotMapped;
    bool asked = false;  // the size was asked during this read
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const bool sameCounter = entry->SeenOn.load(std::memory_order_acquire) == counter;
        const uint64_t seen = entry->Seen.load(std::memory_order_acquire);
        const int64_t size = entry->Size.load(std::memory_order_acquire);
        const TView* view = entry->View.load(std::memory_order_acquire);
        const bool beyond = offset > size || count > size - offset;
        if (!sameCounter || view == nullptr || size > view->Length || (beyond && !asked) ||
            counter->load(std::memory_order_acquire) != seen) {
            if (!Refresh(handle, *entry, counter)) return kNotMapped;
            asked = true;
            continue;
        }
        const int64_t n = offset >= size ? 0 : (beyond ? size - offset : count);
        if (n == 0) return 0;
        if (GuardedCopy(static_cast<char*>(buffer), view->Base, static_cast<uint64_t>(offset), static_cast<size_t>(n),
                        counter, seen))
            return n;
        if (!Refresh(handle, *entry, counter)) return kNotMapped;
        asked = true;
    }
    return kNotMapped;  // the file keeps changing under the reads: pread settles it
}

bool MappedVisit(int handle, int64_t offset, int64_t count, TMappedVisit visit, void* arg) noexcept {
    if (handle < 0 || handle >= kMaxHandles || offset < 0 || count <= 0 ||
        gAllowed[handle].load(std::memory_order_relaxed) == 0)
        return false;
    std::atomic<uint64_t>* counter = nullptr;
    uint64_t seen = 0;
    const TView* view = ViewHolding(handle, offset, count, counter, seen);
    return view != nullptr && GuardedVisit(visit, arg, view->Base, static_cast<uint64_t>(offset), counter, seen);
}

bool MappedWrite(int handle, int64_t offset, const struct iovec* parts, int count) noexcept {
    if (handle < 0 || handle >= kMaxHandles || offset < 0 || count <= 0 ||
        gAllowed[handle].load(std::memory_order_relaxed) != kMapWrite)
        return false;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) total += static_cast<int64_t>(parts[i].iov_len);
    if (total <= 0) return false;
    std::atomic<uint64_t>* counter = nullptr;
    uint64_t seen = 0;
    const TView* view = ViewHolding(handle, offset, total, counter, seen);
    return view != nullptr &&
           GuardedStore(const_cast<char*>(view->Base), static_cast<uint64_t>(offset), parts, count, counter, seen);
}

void AttachJournal(int handle, const std::string& journalPath, TCommitView* view) noexcept {
    if (handle < 0 || handle >= kMaxHandles || gAllowed[handle].load(std::memory_order_relaxed) == 0) return;
    std::atomic<uint64_t>* counter = Counter();
    TEntry* entry = EntryFor(handle);
    if (entry == nullptr) return;
    std::lock_guard<std::mutex> lock(entry->Refreshing);
    try {
        entry->JournalPath = journalPath;
        if (view != nullptr) entry->RetiredCommits.reserve(entry->RetiredCommits.size() + 1);
    } catch (...) {
        return;
    }
    entry->Key.store(JournalKey(journalPath), std::memory_order_release);
    entry->JournalSeen.store(counter != nullptr ? counter->load(std::memory_order_acquire) : 0,
                             std::memory_order_release);
    if (view == entry->Commits.load(std::memory_order_relaxed)) return;  // attached already
    if (view != nullptr) RetainCommitView(view);
    TCommitView* previous = entry->Commits.exchange(view, std::memory_order_acq_rel);
    if (previous != nullptr) entry->RetiredCommits.push_back(previous);
}

namespace {

// The entry's journal view, looked for again first when it was given up,
// when the shared counter moved since the last look (a journal created or
// replaced), while it has none when another descriptor of the process found
// one since, and, when againWhenNone, whenever none was found yet (at its
// path: a reader of another lock folder than the writer's, or one without
// the counter, hears of no journal made through the counter).
const TCommitView* LookedForView(int handle, uint64_t& counterSeen, bool againWhenNone) noexcept {
    counterSeen = 0;
    if (handle < 0 || handle >= kMaxHandles) return nullptr;
    TEntry* entry = gEntries[handle].load(std::memory_order_acquire);
    if (entry == nullptr) return nullptr;
    std::atomic<uint64_t>* counter = Counter();
    if (counter != nullptr) counterSeen = counter->load(std::memory_order_acquire);
    const auto stale = [&](std::memory_order order) {
        const TCommitView* view = entry->Commits.load(order);
        if (view != nullptr && JournalGivenUp(*view)) return true;
        if (view == nullptr && entry->Key.load(order) != 0 &&
            (againWhenNone || entry->FoundSeen.load(order) != gJournalsFound.load(std::memory_order_acquire)))
            return true;
        return counter != nullptr && entry->JournalSeen.load(order) != counterSeen;
    };
    if (stale(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(entry->Refreshing);
        if (entry->JournalPath.empty())
            entry->JournalSeen.store(counterSeen, std::memory_order_release);
        else if (stale(std::memory_order_relaxed))
            ResolveJournal(*entry, counterSeen);
    }
    return entry->Commits.load(std::memory_order_acquire);
}

}  // namespace

// A journal created since the descriptor last looked must be read through
// from its first commit on, so it is looked for before the read, not at the
// mapping's next refresh.
const TCommitView* CommitViewOf(int handle, uint64_t& counterSeen) noexcept {
    return LookedForView(handle, counterSeen, false);
}

const TCommitView* CommitViewOf(int handle) noexcept {
    uint64_t counterSeen = 0;
    return CommitViewOf(handle, counterSeen);
}

bool CounterMovedSince(uint64_t counterSeen) noexcept {
    std::atomic<uint64_t>* counter = Counter();
    return counter != nullptr && counter->load(std::memory_order_acquire) != counterSeen;
}

bool SharedCounterMapped() noexcept { return Counter() != nullptr; }

const TCommitView* CommitViewNow(int handle, uint64_t& counterSeen) noexcept {
    return LookedForView(handle, counterSeen, true);
}

uint64_t JournalKeyOf(int handle) noexcept {
    if (handle < 0 || handle >= kMaxHandles) return 0;
    const TEntry* entry = gEntries[handle].load(std::memory_order_acquire);
    return entry != nullptr ? entry->Key.load(std::memory_order_acquire) : 0;
}

const TCommitView* LookForJournalAgain(int handle) noexcept {
    if (handle < 0 || handle >= kMaxHandles) return nullptr;
    TEntry* entry = gEntries[handle].load(std::memory_order_acquire);
    if (entry == nullptr) return nullptr;
    std::atomic<uint64_t>* counter = Counter();
    std::lock_guard<std::mutex> lock(entry->Refreshing);
    if (!entry->JournalPath.empty())
        ResolveJournal(*entry, counter != nullptr ? counter->load(std::memory_order_acquire) : 0);
    return entry->Commits.load(std::memory_order_acquire);
}

void NoteJournalCreated() noexcept { NoteTruncation(); }

namespace {
// The journal keys (JournalKeyOf) of the lookouts this thread holds.
constexpr int kLookoutsKept = 4;
thread_local uint64_t tLookouts[kLookoutsKept];
thread_local int tLookoutDepth = 0;
}  // namespace

TJournalLookout::TJournalLookout(int handle) noexcept {
    if (tLookoutDepth < kLookoutsKept) tLookouts[tLookoutDepth] = JournalKeyOf(handle);
    ++tLookoutDepth;
}

TJournalLookout::~TJournalLookout() { --tLookoutDepth; }

bool JournalLookedOutFor(int handle) noexcept {
    const uint64_t key = tLookoutDepth > 0 ? JournalKeyOf(handle) : 0;
    for (int i = 0; key != 0 && i < tLookoutDepth && i < kLookoutsKept; ++i)
        if (tLookouts[i] == key) return true;
    return false;
}

void NoteWrittenUpTo(int handle, int64_t end) noexcept {
    if (handle < 0 || handle >= kMaxHandles) return;
    TEntry* entry = gEntries[handle].load(std::memory_order_acquire);
    if (entry == nullptr) return;
    int64_t size = entry->Size.load(std::memory_order_relaxed);
    while (size >= 0 && end > size &&
           !entry->Size.compare_exchange_weak(size, end, std::memory_order_release, std::memory_order_relaxed)) {
    }
}

namespace {
std::atomic<TFileIdentity*> gIdentities[kMaxHandles];
}  // namespace

void NoteIdentity(int handle, const std::string& path, bool journaled) noexcept {
    if (handle < 0 || handle >= kMaxHandles) return;
    ForgetIdentity(handle);
    struct stat st;
    if (::fstat(handle, &st) != 0) return;
    TFileIdentity* identity = new (std::nothrow) TFileIdentity;
    if (identity == nullptr) return;
    identity->Device = st.st_dev;
    identity->Inode = st.st_ino;
    identity->Journaled = journaled;
    try {
        if (!path.empty() && path[0] != '/') {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd) != nullptr) identity->Path = std::string(cwd) + "/";
        }
        identity->Path += path;
    } catch (...) {
        delete identity;
        return;
    }
    gIdentities[handle].store(identity, std::memory_order_release);
}

void ForgetIdentity(int handle) noexcept {
    if (handle < 0 || handle >= kMaxHandles) return;
    delete gIdentities[handle].exchange(nullptr, std::memory_order_acq_rel);
}

const TFileIdentity* IdentityOf(int handle) noexcept {
    if (handle < 0 || handle >= kMaxHandles) return nullptr;
    return gIdentities[handle].load(std::memory_order_acquire);
}

void NoteTruncation() noexcept {
    if (std::atomic<uint64_t>* counter = Counter(); counter != nullptr)
        counter->fetch_add(1, std::memory_order_seq_cst);
}

uint64_t TruncationCount() noexcept {
    const std::atomic<uint64_t>* counter = Counter();
    return counter != nullptr ? counter->load(std::memory_order_acquire) : 0;
}

}  // namespace tolma
