// Whatever becomes of the lock file's name while writers work (removed, or
// replaced by a rename): a writer stopped inside its hold (before its
// commit's frame, at any change of a file of a commit or of an emptying, or
// while an emptying waits for a reader before it gives its space back) keeps
// every other writer out, which waits or is refused; no MFN is acknowledged
// twice, every acknowledged record reads its own text, and the files stay
// sound. A record or database lock of a live context keeps excluding after
// the lock file is gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal/database_lock.h"
#include "engine/journal/file_access.h"
#include "engine/journal/journal_snapshot.h"
#include "engine/storage/master_check.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/writer_lock.h"
#include "power_loss_disk.h"
#include "record_test_util.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

namespace fs = std::filesystem;
using tolma::kOk;

constexpr int32_t kRecords = 15;

// What becomes of the lock file.
enum class TFate { kRemoved, kRenamedAway, kReplaced };
constexpr TFate kFates[] = {TFate::kRemoved, TFate::kRenamedAway, TFate::kReplaced};
const char* FateName(TFate fate) {
    switch (fate) {
        case TFate::kRemoved: return "removed";
        case TFate::kRenamedAway: return "renamed away";
        case TFate::kReplaced: break;
    }
    return "replaced by a rename";
}

void Befall(const std::string& lockFile, TFate fate) {
    if (fate == TFate::kRemoved) {
        ASSERT_EQ(::unlink(lockFile.c_str()), 0);
        return;
    }
    if (fate == TFate::kRenamedAway) {
        ASSERT_EQ(::rename(lockFile.c_str(), (lockFile + ".old").c_str()), 0);
        return;
    }
    const std::string other = lockFile + ".other";
    const int fd = ::open(other.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::rename(other.c_str(), lockFile.c_str()), 0);
}

// ---- A writer that stops itself --------------------------------------------

// The system's file operations, except that the process stops (SIGSTOP)
// before the gStopAt-th change of a file (a write, a truncation or a
// removal), or, with gStopAt 0, before the first frame it writes to a
// journal; gChanges counts the changes.
tolma::TFileOps gStopping;
int64_t gStopAt = 0;
int64_t gChanges = 0;

std::string PathOf(int fd) {
    char link[PATH_MAX + 1];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, PATH_MAX);
    return n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
}

void Change() {
    if (++gChanges == gStopAt) ::raise(SIGSTOP);
}

ssize_t StoppingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (gStopAt == 0 && offset >= 1024 && PathOf(fd).ends_with(".jnl")) {
        gStopAt = -1;
        ::raise(SIGSTOP);
    }
    Change();
    return tolma::SystemFileOps().PWrite(fd, buffer, count, offset);
}
int StoppingFTruncate(int fd, off_t length) {
    Change();
    return tolma::SystemFileOps().FTruncate(fd, length);
}
int StoppingUnlink(const char* path) {
    Change();
    return tolma::SystemFileOps().Unlink(path);
}

// From here on this process stops as gStopAt says (in a forked child).
void StopAt(int64_t change) {
    gStopAt = change;
    gChanges = 0;
    gStopping = tolma::SystemFileOps();
    gStopping.PWrite = StoppingPWrite;
    gStopping.FTruncate = StoppingFTruncate;
    gStopping.Unlink = StoppingUnlink;
    tolma::SetFileOps(&gStopping);
}

// ---- Acknowledged records ----------------------------------------------------

// A record acknowledged to a writer: its MFN and its text.
struct TAck {
    int32_t Mfn = 0;
    char Text[28] = {};
};
using TAcks = std::vector<TAck>;

std::string Text(const char* tag, int i) { return std::string(tag) + "-" + std::to_string(i); }

// Fills slot 0 with a new record of that text.
void NewRecord(TDbSpace* space, const std::string& text) {
    Tolmanewrec(space, 0);
    Tolmafldadd(space, 0, 200, 0, ("^a" + text).c_str());
}

TAck AckOf(TDbSpace* space, const std::string& text) {
    TAck ack;
    ack.Mfn = Tolmamfn(space, 0);
    std::snprintf(ack.Text, sizeof ack.Text, "%s", text.c_str());
    return ack;
}

// A child process that answers the records acknowledged to it.
struct TWriter {
    pid_t Pid = -1;
    int Pipe = -1;
};

TWriter Fork(const std::function<TAcks()>& work) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const TAcks acks = work();
        const size_t bytes = acks.size() * sizeof(TAck);
        if (::write(fds[1], acks.data(), bytes) != static_cast<ssize_t>(bytes)) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    return {pid, fds[0]};
}

// Waits for the writer's end: the records it acknowledged.
TAcks Finish(const TWriter& writer) {
    TAcks acks;
    TAck ack;
    while (::read(writer.Pipe, &ack, sizeof ack) == static_cast<ssize_t>(sizeof ack)) acks.push_back(ack);
    ::close(writer.Pipe);
    int status = 0;
    EXPECT_EQ(::waitpid(writer.Pid, &status, 0), writer.Pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return acks;
}

// True when the process ended (it is not reaped).
bool Ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// True once the writer stopped itself; false when it ended first.
bool Stopped(const TWriter& writer) {
    int status = 0;
    EXPECT_EQ(::waitpid(writer.Pid, &status, WUNTRACED), writer.Pid);
    return WIFSTOPPED(status);
}

// How a second writer goes at the database.
enum class TNewcomer {
    kTriesOnce,  // takes the writer lock without waiting, then writes inside it
    kWaits,      // writes with the plain calls, each waiting for the lock
};

// Writes count new records tagged tag, as newcomer says; the acknowledged ones.
TAcks WriteRecords(const std::string& base, const char* tag, int count, TNewcomer newcomer) {
    TAcks acks;
    TDbSpace* space = actualize_test::OpenDatabase(base, 1);
    if (space == nullptr) return acks;
    const std::string name = tolma::DatabaseMutexName(*space);
    if (newcomer == TNewcomer::kTriesOnce) {
        if (tolma::TakeWriterLock(name, 0, tolma::DatabaseJournalPath(*space)) == kOk) {
            for (int i = 0; i < count; ++i) {
                NewRecord(space, Text(tag, i));
                if (TolmaRecUpdate0(space, 0, 0) == 0) acks.push_back(AckOf(space, Text(tag, i)));
            }
            if (!tolma::ReleaseWriterLock(name)) acks.clear();
        }
    } else {
        for (int i = 0; i < count; ++i) {
            NewRecord(space, Text(tag, i));
            if (TolmaRecUpdate0(space, 0, 0) == 0) acks.push_back(AckOf(space, Text(tag, i)));
        }
    }
    Tolmaclose(space);
    return acks;
}

// True when a description holds byte of the file at path exclusively.
bool HeldExclusively(const std::string& path, int64_t byte) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(byte);
    range.l_len = 1;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type == F_WRLCK;
    ::close(fd);
    return held;
}

// Waits until the writer holds the writer lock's byte of the lock file now at
// the path (a newcomer that then waits for the stopped holder), or ended.
void AwaitNewcomer(const TWriter& writer, const std::string& lockFile) {
    for (;;) {
        if (HeldExclusively(lockFile, tolma::kWriterLockByte) || Ended(writer.Pid)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A newcomer started beside a stopped holder: one that tries once is waited
// for, and must have been refused; one that waits is seen at the lock.
TAcks MeetNewcomer(const TWriter& newcomer, TNewcomer kind, const std::string& lockFile) {
    if (kind == TNewcomer::kWaits) {
        AwaitNewcomer(newcomer, lockFile);
        return {};
    }
    TAcks acks = Finish(newcomer);
    EXPECT_TRUE(acks.empty()) << "a newcomer wrote while the holder held the lock";
    return acks;
}

// The cases of a stopped holder: each fate of the lock file, with a
// newcomer that tries once and one that waits.
struct TCase {
    TFate Fate;
    TNewcomer Newcomer;
    std::string Where;
};
std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (const TFate fate : kFates)
        for (const TNewcomer newcomer : {TNewcomer::kTriesOnce, TNewcomer::kWaits})
            cases.push_back({fate, newcomer,
                             std::string(FateName(fate)) +
                                 (newcomer == TNewcomer::kWaits ? ", the newcomer waits" : ", the newcomer tries once")});
    return cases;
}

class LockFileName : public ::testing::Test {
protected:
    // A database of kRecords records, indexed by their titles' words.
    void SetUp() override {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        Template_ = record_test::MakeScratchFolder("lockname");
        ASSERT_FALSE(Template_.empty());
        const std::string base = Template_ + "/db";
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        actualize_test::WriteText(base + ".fst", "1 4 v200^a\n");
        actualize_test::WriteText(base + ".stw", "");
        TDbSpace* space = actualize_test::OpenDatabase(base, 1);
        ASSERT_NE(space, nullptr);
        for (int i = 1; i <= kRecords; ++i) {
            NewRecord(space, Text("first", i));
            int32_t written = -1, actualized = -1;
            ASSERT_EQ(TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized), 0);
            ASSERT_EQ(written + actualized, 0);
        }
        Tolmaclose(space);
    }
    void TearDown() override {
        for (const std::string& folder : Copies_) power_test::RemoveFolder(folder);
        power_test::RemoveFolder(Template_);
    }

    // A fresh copy of the database: its base path.
    std::string Copy() {
        Copies_.push_back(power_test::CopyFolder(Template_, "lockname_run"));
        return Copies_.back() + "/db";
    }

    // Every acknowledged MFN once, reading its own text; the records of the
    // template (none after an emptying) read theirs; nothing else; both
    // checkers find the files sound; and one more record goes in.
    void ExpectSound(const std::string& base, const std::vector<TAcks>& writers, bool emptied, const std::string& where) {
        std::map<int32_t, std::string> texts;
        if (!emptied)
            for (int i = 1; i <= kRecords; ++i) texts[i] = Text("first", i);
        for (const TAcks& acks : writers) {
            for (const TAck& ack : acks) {
                const auto [it, added] = texts.emplace(ack.Mfn, ack.Text);
                EXPECT_TRUE(added) << where << ": MFN " << ack.Mfn << " acknowledged for " << it->second << " and "
                                   << ack.Text;
            }
        }
        TDbSpace* space = actualize_test::OpenDatabase(base, 1);
        ASSERT_NE(space, nullptr) << where;
        EXPECT_EQ(Tolmamaxmfn(space), static_cast<int32_t>(texts.size()) + 1) << where;
        int wrong = 0;
        for (const auto& [mfn, text] : texts) {
            const int32_t rc = TolmaRecord(space, 0, mfn);
            const std::string read = rc == 0 ? Tolmafield(space, 0, 1, "a") : "(" + std::to_string(rc) + ")";
            if (read != text && wrong++ < 5) ADD_FAILURE() << where << ": MFN " << mfn << " reads " << read << ", not " << text;
        }
        const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(report.Ok()) << where << "\n" << report.Text();
        NewRecord(space, "last");
        EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), 0) << where;
        EXPECT_EQ(Tolmamfn(space, 0), static_cast<int32_t>(texts.size()) + 1) << where;
        Tolmaclose(space);
        actualize_test::ExpectInvertedFileSound(base);
    }

    std::string Template_;
    std::vector<std::string> Copies_;
};

// A writer stopped right before its commit's frame (its check of the lock
// file behind it) while it holds the lock across 20 new records; the lock
// file removed or replaced; a newcomer that tries the lock once is refused,
// one that waits goes in after the holder; then the holder goes on.
TEST_F(LockFileName, AHolderStoppedBeforeItsFrameKeepsNewcomersOut) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Where);
        const std::string base = Copy();
        const TWriter holder = Fork([&] {
            TAcks acks;
            TDbSpace* space = actualize_test::OpenDatabase(base, 1);
            if (space == nullptr) return acks;
            tolma::TWriterLock lock(*space);
            if (!lock.Locked()) return acks;
            for (int i = 0; i < 20; ++i) {
                NewRecord(space, Text("holder", i));
                if (TolmaRecUpdate0(space, 0, 0) == 0) acks.push_back(AckOf(space, Text("holder", i)));
            }
            StopAt(0);
            if (!lock.Unlock()) acks.clear();
            return acks;
        });
        ASSERT_TRUE(Stopped(holder));
        Befall(base + ".lck", c.Fate);
        const TWriter other = Fork([&] { return WriteRecords(base, "other", 20, c.Newcomer); });
        TAcks otherAcks = MeetNewcomer(other, c.Newcomer, base + ".lck");
        ASSERT_EQ(::kill(holder.Pid, SIGCONT), 0);
        const TAcks holderAcks = Finish(holder);
        EXPECT_EQ(holderAcks.size(), 20u);
        if (c.Newcomer == TNewcomer::kWaits) {
            otherAcks = Finish(other);
            EXPECT_EQ(otherAcks.size(), 20u) << "a removal costs the newcomer a wait, not its writes";
        }
        ExpectSound(base, {holderAcks, otherAcks}, false, c.Where);
    }
}

// An emptying stopped while it waits for a reader before it gives its space
// back (its commit made, its lock-file check behind it); the lock file
// removed or replaced; another writer's records come after the emptying or
// not at all, and none is cut away.
TEST_F(LockFileName, AnEmptyingWaitingForAReaderKeepsWritersOut) {
    for (const TCase& c : Cases()) {
        SCOPED_TRACE(c.Where);
        const std::string base = Copy();
        // A search in progress: the readers' lock of the master file.
        const int reader = ::open((base + ".mst").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        struct flock shared {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        shared.l_start = static_cast<off_t>(tolma::kReadersLockByte);
        shared.l_len = 1;
        ASSERT_EQ(::fcntl(reader, F_OFD_SETLK, &shared), 0);
        // (The reader's description is the test's alone: a child's copy
        // would hold its lock too.)
        const TWriter emptier = Fork([&] {
            ::close(reader);
            TAcks acks;
            tolma::SetReadersWaitMs(10 * 60 * 1000);  // until the reader ends
            TDbSpace* space = actualize_test::OpenDatabase(base, 1);
            if (space != nullptr && TolmaDBEmptyTime(space, 30) == 0) acks.push_back(TAck{});
            return acks;
        });
        // It waits for the reader: it holds the pending writer's byte.
        while (!HeldExclusively(base + ".mst", tolma::kPendingLockByte)) {
            ASSERT_FALSE(Ended(emptier.Pid)) << "the emptying ended";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Befall(base + ".lck", c.Fate);
        const TWriter other = Fork([&] {
            ::close(reader);
            return WriteRecords(base, "other", 5, c.Newcomer);
        });
        TAcks otherAcks = MeetNewcomer(other, c.Newcomer, base + ".lck");
        ::close(reader);
        if (c.Newcomer == TNewcomer::kWaits) {
            otherAcks = Finish(other);
            EXPECT_EQ(otherAcks.size(), 5u);
        }
        EXPECT_EQ(Finish(emptier).size(), 1u) << "the emptying failed";
        ExpectSound(base, {otherAcks}, true, c.Where);
    }
}

// A record lock and the database lock of a live context, taken while no
// writer works: the lock file removed or replaced, another context finds
// them held and cannot take them; once their owner is gone it takes them
// over.
TEST_F(LockFileName, LocksOfALiveContextOutliveTheLockFile) {
    for (const TFate fate : kFates) {
        for (const bool database : {false, true}) {
            const std::string where = std::string(FateName(fate)) + (database ? ", the database lock" : ", a record lock");
            SCOPED_TRACE(where);
            const std::string base = Copy();
            int ready[2];
            ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
            const pid_t owner = ::fork();
            if (owner == 0) {
                TDbSpace* space = actualize_test::OpenDatabase(base, 1);
                const char ok = space != nullptr && (database ? tolma::LockDatabase(*space) : TolmaRecLock0(space, 0, 3)) == 0 ? 'y' : 'n';
                (void)!::write(ready[1], &ok, 1);
                for (;;) ::pause();
            }
            ::close(ready[1]);
            char ok = 0;
            ASSERT_EQ(::read(ready[0], &ok, 1), 1);
            ::close(ready[0]);
            ASSERT_EQ(ok, 'y');
            Befall(base + ".lck", fate);
            TDbSpace* space = actualize_test::OpenDatabase(base, 2);
            ASSERT_NE(space, nullptr);
            if (database) {
                EXPECT_EQ(TolmaIsDBLocked(space), -300);
                EXPECT_EQ(tolma::LockDatabase(*space), -300);
                NewRecord(space, "beside");
                EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), -300);
            } else {
                EXPECT_EQ(TolmaIsRealyLocked(space, 3), -602);
                EXPECT_EQ(TolmaRecLock0(space, 1, 3), -602);
                ASSERT_EQ(TolmaRecord(space, 0, 3), 0);
                Tolmafldrep(space, 0, 1, "^aanother text");
                EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), -602);
            }
            ::kill(owner, SIGKILL);
            ::waitpid(owner, nullptr, 0);
            if (database) {
                EXPECT_EQ(TolmaIsDBLocked(space), 0);
                EXPECT_EQ(tolma::LockDatabase(*space), 0) << "the dead owner's lock was not taken over";
                EXPECT_EQ(tolma::UnlockDatabase(*space), 0);
            } else {
                EXPECT_EQ(TolmaRecLock0(space, 1, 3), 0) << "the dead owner's lock was not taken over";
                EXPECT_EQ(TolmaRecUnLock0(space, 3), 0);
            }
            Tolmaclose(space);
        }
    }
}

// Writes batches of ten new records, each batch in one hold of the writer
// lock (one commit); the records of the batches whose commit went through.
// (A process's first take opens the lock file at its path.)
TAcks WriteBatches(const std::string& base, const char* tag, int batches) {
    TAcks acks;
    TDbSpace* space = actualize_test::OpenDatabase(base, 1);
    if (space == nullptr) return acks;
    for (int batch = 0; batch < batches; ++batch) {
        TAcks made;
        tolma::TWriterLock lock(*space);
        if (!lock.Locked()) continue;
        for (int i = 0; i < 10; ++i) {
            const std::string text = Text(tag, batch * 10 + i);
            NewRecord(space, text);
            if (TolmaRecUpdate0(space, 0, 0) == 0) made.push_back(AckOf(space, text));
        }
        if (lock.Unlock()) acks.insert(acks.end(), made.begin(), made.end());
    }
    Tolmaclose(space);
    return acks;
}

// Pairs of writers started one pair after the other, each writing a batch
// of records in one commit, while a third process removes and replaces the
// lock file over and over: a removal costs them waits, never a commit; every
// record acknowledged once, under an MFN of its own, reading its own text.
TEST_F(LockFileName, WritersBesideALockFileRemovedAndReplacedOverAndOver) {
    constexpr int kPairs = 40;
    const std::string base = Copy();
    const std::string lockFile = base + ".lck";
    const pid_t tidier = ::fork();
    if (tidier == 0) {
        for (int round = 0;; ++round) {
            if (round % 2 == 0) {
                ::unlink(lockFile.c_str());
            } else {
                const std::string other = lockFile + ".other";
                ::close(::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
                ::rename(other.c_str(), lockFile.c_str());
            }
            ::usleep(100);
        }
    }
    std::vector<TAcks> acks;
    for (int pair = 0; pair < kPairs; ++pair) {
        const std::string first = "first" + std::to_string(pair), second = "second" + std::to_string(pair);
        // Both start at once: each waits until the test closes the pipe.
        int start[2];
        ASSERT_EQ(::pipe2(start, O_CLOEXEC), 0);
        const auto writer = [&](const std::string& tag) {
            ::close(start[1]);
            char none;
            (void)!::read(start[0], &none, 1);
            return WriteBatches(base, tag.c_str(), 1);
        };
        const TWriter one = Fork([&] { return writer(first); });
        const TWriter other = Fork([&] { return writer(second); });
        ::close(start[0]);
        ::close(start[1]);
        acks.push_back(Finish(one));
        acks.push_back(Finish(other));
        EXPECT_EQ(acks[acks.size() - 2].size() + acks.back().size(), 20u) << "pair " << pair;
    }
    ::kill(tidier, SIGKILL);
    ::waitpid(tidier, nullptr, 0);
    ExpectSound(base, acks, false, "beside the tidier");
}

// The lock file removed, or replaced, before every change of a file that a
// guarded write (a new record and its indexing) and an emptying make, the
// writer stopped there: a newcomer that tries the lock once is refused, the
// writer goes on, and the database is sound, with what the writer was
// acknowledged.
TEST_F(LockFileName, RemovedOrReplacedAtEveryChangeOfACommitAndAnEmptying) {
    // The operation, the process stopping before its stopAt-th change.
    const auto runOp = [](const std::string& base, bool emptying, int64_t stopAt) {
        TAcks acks;
        TDbSpace* space = actualize_test::OpenDatabase(base, 1);
        if (space == nullptr) return acks;
        StopAt(stopAt);
        if (emptying) {
            if (TolmaDBEmptyTime(space, 30) == 0) acks.push_back(TAck{});
        } else {
            NewRecord(space, "guarded");
            int32_t written = -1, actualized = -1;
            if (TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized) == 0 && written == 0 && actualized == 0)
                acks.push_back(AckOf(space, "guarded"));
        }
        Tolmaclose(space);
        return acks;
    };
    for (const bool emptying : {false, true}) {
        // The changes the operation makes, counted in a run of its own.
        int64_t changes = 0;
        {
            const std::string base = Copy();
            int fds[2];
            ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
            const pid_t counter = ::fork();
            if (counter == 0) {
                const bool done = runOp(base, emptying, INT64_MAX).size() == 1;
                (void)!::write(fds[1], &gChanges, sizeof gChanges);
                ::_exit(done ? 0 : 1);
            }
            ::close(fds[1]);
            ASSERT_EQ(::read(fds[0], &changes, sizeof changes), static_cast<ssize_t>(sizeof changes));
            ::close(fds[0]);
            int status = 0;
            ASSERT_EQ(::waitpid(counter, &status, 0), counter);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ASSERT_GT(changes, emptying ? 8 : 3);
        // Each operation's sweep stops at its first stop that fails.
        const auto failures = [] {
            return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        };
        const int failedBefore = failures();
        for (int64_t n = 1; n <= changes && failures() == failedBefore; ++n) {
            for (const TFate fate : kFates) {
                const std::string where = std::string(emptying ? "an emptying" : "a guarded write") + ", lock file " +
                                          FateName(fate) + " before change " + std::to_string(n) + " of " +
                                          std::to_string(changes);
                const std::string base = Copy();
                const TWriter writer = Fork([&] { return runOp(base, emptying, n); });
                ASSERT_TRUE(Stopped(writer)) << where;
                Befall(base + ".lck", fate);
                const TAcks otherAcks = Finish(Fork([&] { return WriteRecords(base, "other", 1, TNewcomer::kTriesOnce); }));
                EXPECT_TRUE(otherAcks.empty()) << where << ": a newcomer wrote while the writer held the lock";
                ASSERT_EQ(::kill(writer.Pid, SIGCONT), 0);
                const TAcks acks = Finish(writer);
                EXPECT_EQ(acks.size(), 1u) << where << ": the operation failed";
                ExpectSound(base, {emptying ? TAcks{} : acks, otherAcks}, emptying, where);
                power_test::RemoveFolder(Copies_.back());
                Copies_.pop_back();
            }
        }
    }
}

}  // namespace
