// The guarded write calls: their operations, time-outs against a second
// process that holds the database's mutex, clamping of the wait, and a mutex
// left behind by a killed process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <tuple>

#include "engine/actualize/guarded_writes.h"
#include "engine/journal/journal_place.h"
#include "engine/storage/writer_lock.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::Fields;
using actualize_test::ReadIndex;

// A second process holding a database's writer lock.
class LockHolder {
public:
    // Forks a child that takes the writer lock of the database masterPath,
    // reports it, and holds it for holdMs milliseconds (until killed when
    // negative).
    void Start(const std::string& masterPath, int holdMs) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        Pid_ = ::fork();
        ASSERT_GE(Pid_, 0);
        if (Pid_ == 0) {
            ::close(fds[0]);
            if (tolma::TakeWriterLock(tolma::DatabaseMutexName(masterPath), 0,
                                      tolma::JournalPathOfDatabase(masterPath)) != 0)
                ::_exit(2);
            const char ok = 'k';
            if (::write(fds[1], &ok, 1) != 1) ::_exit(3);
            if (holdMs < 0) {
                for (;;) ::pause();
            }
            ::usleep(static_cast<useconds_t>(holdMs) * 1000);
            ::_exit(0);
        }
        ::close(fds[1]);
        char got = 0;
        ASSERT_EQ(::read(fds[0], &got, 1), 1) << "the child could not take the lock";
        ::close(fds[0]);
    }
    // Stops the holder where it is (SIGSTOP), inside its hold.
    void Stop() {
        if (Pid_ > 0) ::kill(Pid_, SIGSTOP);
    }
    void Kill() {
        if (Pid_ > 0) {
            ::kill(Pid_, SIGKILL);
            Wait();
        }
    }
    void Wait() {
        if (Pid_ > 0) ::waitpid(Pid_, nullptr, 0);
        Pid_ = -1;
    }
    ~LockHolder() { Kill(); }

private:
    pid_t Pid_ = -1;
};

double SecondsOf(const std::function<void()>& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const Fields kRecord = {{700, "^aTolstoy"}, {200, "^aWar and peace"}, {210, "^d1869"}};

TEST(GuardSeconds, AreClampedToOneThroughThreeHundred) {
    const std::pair<int32_t, int32_t> cases[] = {{INT32_MIN, 1}, {-5, 1}, {0, 1},     {1, 1},
                                                 {5, 5},         {299, 299}, {300, 300}, {1000, 300}};
    for (const auto& [given, used] : cases) EXPECT_EQ(tolma::ClampGuardSeconds(given), used) << given;
}

TEST_F(ActualizeDb, EveryGuardedCallTimesOutWhileAnotherProcessHoldsTheMutex) {
    const int32_t mfn = Write(0, kRecord);
    const std::string file = Folder + "/postings.txt";
    actualize_test::WriteText(file, "1 1 1 1 X\r\n");
    const std::string before = actualize_test::ReadAll(Base + ".mst") + actualize_test::ReadAll(Base + ".xrf");
    LockHolder holder;
    holder.Start(Base, -1);

    int32_t written = 12345, actualized = 6789;
    actualize_test::FillSlot(Space, 0, mfn, kRecord);
    static int changesRun = 0;
    const auto change = [](void*) -> int32_t { return ++changesRun; };
    const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
        {"RecUpdateTime", [&] { return TolmaRecUpdateTime(Space, 0, 0, 1, 0, &written, &actualized); }},
        {"RecIfUpdateTime", [&] { return TolmaRecIfUpdateTime(Space, 0, mfn, -7); }},
        {"FullTextTime", [&] { return TolmaRecIfUpdateFullTextTime(Space, 1, file.c_str(), 0); }},
        {"RecLockTime", [&] { return TolmaRecLockTime(Space, 1, mfn, 1); }},
        {"RecUnLockTime", [&] { return TolmaRecUnLockTime(Space, mfn, 1); }},
        {"DBEmptyTime", [&] { return TolmaDBEmptyTime(Space, 1); }},
        {"LockDBTime", [&] { return TolmaLockDBTime(Space, 1); }},
        {"UnLockDBTime", [&] { return TolmaUnLockDBTime(Space, 1); }},
        {"UnderWriterLockTime", [&] { return TolmaUnderWriterLockTime(Space, 1, change, nullptr); }},
    };
    for (const auto& [name, call] : calls) {
        int32_t rc = 0;
        const double seconds = SecondsOf([&] { rc = call(); });
        EXPECT_EQ(rc, std::string(name) == "UnLockDBTime" ? -1 : -300) << name;
        EXPECT_GE(seconds, 0.9) << name;
        EXPECT_LT(seconds, 3.0) << name;
    }
    EXPECT_EQ(written, 12345);
    EXPECT_EQ(actualized, 6789);
    EXPECT_EQ(changesRun, 0);
    EXPECT_EQ(actualize_test::ReadAll(Base + ".mst") + actualize_test::ReadAll(Base + ".xrf"), before);
    EXPECT_TRUE(std::filesystem::exists(file));

    // The holder dies holding the mutex: the next caller takes it over.
    holder.Kill();
    EXPECT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 1, &written, &actualized), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(actualized, 0);
    EXPECT_EQ(ReadIndex(Base).count("PEACE"), 1u);
}

// A writer stopped inside its hold (SIGSTOP) keeps the plain calls waiting
// for their bounded time only: each answers its error (-400; the term
// insertion -402) and changes nothing; once the holder is gone they write.
TEST_F(ActualizeDb, PlainCallsStopWaitingForAStoppedHolder) {
    const int32_t mfn = Write(0, kRecord);
    const std::string before = actualize_test::ReadAll(Base + ".mst") + actualize_test::ReadAll(Base + ".xrf");
    LockHolder holder;
    holder.Start(Base, -1);
    holder.Stop();
    tolma::SetPlainCallWaitMs(400);
    TTolmaPosting posting{static_cast<uint32_t>(mfn), 1, 1, 1};
    actualize_test::FillSlot(Space, 0, 0, kRecord);
    const std::vector<std::tuple<const char*, int32_t, std::function<int32_t()>>> calls = {
        {"RecUpdate0", -400, [&] { return TolmaRecUpdate0(Space, 0, 0); }},
        {"RecLock0", -400, [&] { return TolmaRecLock0(Space, 1, mfn); }},
        {"RecUnLock0", -400, [&] { return TolmaRecUnLock0(Space, mfn); }},
        {"InsertTerm", -402, [&] { return InsertTerm(Space, "STOPPED", &posting); }},
    };
    for (const auto& [name, expected, call] : calls) {
        int32_t rc = 0;
        const double seconds = SecondsOf([&] { rc = call(); });
        EXPECT_EQ(rc, expected) << name;
        EXPECT_GE(seconds, 0.3) << name;
        EXPECT_LT(seconds, 3.0) << name;
    }
    EXPECT_EQ(actualize_test::ReadAll(Base + ".mst") + actualize_test::ReadAll(Base + ".xrf"), before);
    holder.Kill();
    tolma::SetPlainCallWaitMs(0);
    EXPECT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
    EXPECT_EQ(TolmaRecLock0(Space, 1, mfn), 0);
    EXPECT_EQ(TolmaRecUnLock0(Space, mfn), 0);
}

// Whether another process can take the database's writer lock at once.
bool AnotherProcessTakesTheLock(const std::string& base) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(tolma::TakeWriterLock(tolma::DatabaseMutexName(base), 0, tolma::JournalPathOfDatabase(base)) == 0 ? 0
                                                                                                                 : 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A host program's check and the change it decides run within one hold: no
// other process takes the lock in between, the guarded calls inside take it
// again without waiting, and the answer is the program's own.
TEST_F(ActualizeDb, AChangeUnderTheWriterLockIsOneStep) {
    Write(0, kRecord);
    Write(0, kRecord);
    struct TChange {
        TDbSpace* Space;
        std::string Base;
        int32_t RecordsSeen = 0;
        bool OthersKeptOut = false;
        int32_t Emptied = 1;
    } change{Space, Base};
    const auto emptyWhenTwo = [](void* argument) -> int32_t {
        TChange& at = *static_cast<TChange*>(argument);
        at.RecordsSeen = Tolmamaxmfn(at.Space) - 1;
        at.OthersKeptOut = !AnotherProcessTakesTheLock(at.Base);
        if (at.RecordsSeen == 2) at.Emptied = TolmaDBEmptyTime(at.Space, 1);
        return 77;
    };
    EXPECT_EQ(TolmaUnderWriterLockTime(Space, 1, emptyWhenTwo, &change), 77);
    EXPECT_EQ(change.RecordsSeen, 2);
    EXPECT_TRUE(change.OthersKeptOut);
    EXPECT_EQ(change.Emptied, 0);
    EXPECT_EQ(Tolmamaxmfn(Space), 1);
    EXPECT_TRUE(ReadIndex(Base).empty());
    EXPECT_TRUE(AnotherProcessTakesTheLock(Base)) << "the lock was let go";
    EXPECT_EQ(TolmaUnderWriterLockTime(nullptr, 1, emptyWhenTwo, &change), -400);
    EXPECT_EQ(TolmaUnderWriterLockTime(Space, 1, nullptr, nullptr), -400);
}

TEST_F(ActualizeDb, LongWaitOutlastsAHolderThatLetsGo) {
    actualize_test::FillSlot(Space, 0, 0, kRecord);
    LockHolder holder;
    holder.Start(Base, 1500);
    int32_t written = -1, actualized = -1;
    int32_t rc = 0;
    const double seconds = SecondsOf([&] { rc = TolmaRecUpdateTime(Space, 0, 0, 1, 1000, &written, &actualized); });
    EXPECT_EQ(rc, 0);
    EXPECT_GE(seconds, 1.2);
    EXPECT_EQ(actualized, 0);
    holder.Wait();
}

// Two databases of one file name in different folders are two mutexes: a
// process holding one keeps no guarded writer of the other waiting, while
// the same database reached by another path is the same mutex.
TEST_F(ActualizeDb, DatabasesSharingAFileNameInOtherFoldersHaveTheirOwnMutex) {
    const std::string otherFolder = record_test::MakeScratchFolder("actualize_other");
    const std::string other = otherFolder + "/DB";
    ASSERT_EQ(TolmainitNewDB(other.c_str()), 0);
    TDbSpace* second = actualize_test::OpenDatabase(other, 2);
    ASSERT_NE(second, nullptr);
    LockHolder holder;
    holder.Start(other, -1);
    EXPECT_LT(SecondsOf([&] { EXPECT_EQ(TolmaLockDBTime(Space, 1), 0); }), 0.5);
    EXPECT_EQ(TolmaUnLockDBTime(Space, 1), 0);
    holder.Kill();
    holder.Start(Folder + "/../" + std::filesystem::path(Folder).filename().string() + "/db", -1);
    EXPECT_EQ(TolmaLockDBTime(Space, 1), -300);
    holder.Kill();
    EXPECT_EQ(TolmaLockDBTime(Space, 1), 0);
    Tolmaclose(second);
    std::filesystem::remove_all(otherFolder);
}

TEST_F(ActualizeDb, RecordUpdateTimeActualizesOnlyWhenAsked) {
    actualize_test::FillSlot(Space, 0, 0, kRecord);
    int32_t written = -1, actualized = 555;
    for (uint8_t flag : {0, 2}) {
        ASSERT_EQ(TolmaRecUpdateTime(Space, 0, 0, flag, 5, &written, &actualized), 0);
        EXPECT_EQ(written, 0);
        EXPECT_EQ(actualized, 555) << int(flag);
    }
    EXPECT_TRUE(ReadIndex(Base).empty());
    // A new record is actualized under the MFN the write gave it.
    actualize_test::FillSlot(Space, 0, 0, kRecord);
    ASSERT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, &written, &actualized), 0);
    EXPECT_EQ(Tolmamfn(Space, 0), 2);
    EXPECT_EQ(actualized, 0);
    EXPECT_EQ(ReadIndex(Base).at("PEACE"), (std::vector<actualize_test::PostingTuple>{{2, 2, 1, 3}}));
    // A failed write stores its code and does not actualize.
    actualized = 555;
    ASSERT_EQ(TolmaRecord(Space, 1, 1), 0);
    Write(1, {{200, "^aChanged"}});
    EXPECT_EQ(TolmaRecUpdateTime(Space, 1, 0, 1, 5, &written, &actualized), -608);
    EXPECT_EQ(written, -608);
    EXPECT_EQ(actualized, 555);
}

TEST_F(ActualizeDb, DatabaseLockEmptyingAndRecordLocks) {
    const int32_t mfn = Write(0, kRecord);
    ASSERT_EQ(TolmaRecIfUpdateTime(Space, 0, mfn, 5), 0);

    EXPECT_EQ(TolmaRecLockTime(Space, 1, mfn, 5), 0);
    EXPECT_EQ(TolmaIsRealyLocked(Space, mfn), -602);
    EXPECT_EQ(TolmaRecLockTime(Space, 1, mfn, 5), -602);
    EXPECT_EQ(TolmaRecUnLockTime(Space, mfn, 5), 0);
    EXPECT_EQ(TolmaIsRealyLocked(Space, mfn), 0);

    EXPECT_EQ(TolmaLockDBTime(Space, 5), 0);
    EXPECT_EQ(TolmaLockDBTime(Space, 5), -300);
    EXPECT_EQ(TolmaIsDBLocked(Space), -300);
    EXPECT_EQ(TolmaUnLockDBTime(Space, 5), 0);
    EXPECT_EQ(TolmaIsDBLocked(Space), 0);

    EXPECT_EQ(TolmaDBEmptyTime(Space, 5), 0);
    EXPECT_EQ(Tolmamaxmfn(Space), 1);
    EXPECT_TRUE(ReadIndex(Base).empty());

    // A master file that is still empty can be locked and unlocked.
    actualize_test::WriteText(Base + ".mst", "");
    EXPECT_EQ(TolmaLockDBTime(Space, 5), 0);
    EXPECT_EQ(TolmaIsDBLocked(Space), -300);
    EXPECT_EQ(TolmaUnLockDBTime(Space, 5), 0);
    EXPECT_EQ(TolmaIsDBLocked(Space), 0);

    // The unlock reports a master file that cannot be opened for writing.
    TDbSpace* other = actualize_test::OpenDatabase(Base, 1);
    ASSERT_NE(other, nullptr);
    std::filesystem::remove(Base + ".mst");
    EXPECT_EQ(TolmaUnLockDBTime(other, 5), -400);
    Tolmaclose(other);
    EXPECT_EQ(TolmaUnLockDBTime(nullptr, 5), -400);
}

}  // namespace
