// Users of one group write one database, as a site runs it: its folder made
// by root (2775, the group's), the default lock folder made by root first
// (0750 root:root, which these users cannot write), the database made by one
// user whose umask gives the group write. Every user who may write the
// database takes its locks whoever made the lock files and the journal first
// and whatever the umask; a user who may only read it cannot block it; a
// journal made by root takes the files' owner. The processes switch users
// with setgid/setuid, so the test runs as root (as CI does) and is skipped
// otherwise.
#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "engine/journal/database_lock.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/named_mutex.h"
#include "engine/storage/master_check.h"
#include "engine/storage/writer_lock.h"
#include "include/tolma64.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr gid_t kGroup = 41000;  // the librarians' group
constexpr uid_t kAlice = 41001;  // made the database
constexpr uid_t kBob = 41002;    // of the same group, umask 077
constexpr uid_t kCarol = 41003;  // not of the group: may read, not write
constexpr int kRecordsEach = 150;

class TwoUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
        if (!test_support::CanSwitchUser(kAlice, kGroup))
            GTEST_SKIP() << "this root cannot become another user (a user namespace that maps no other user)";
        char pattern[] = "/tmp/tolma-users-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Root = pattern;
        ASSERT_EQ(::chmod(Root.c_str(), 0755), 0);
        // As root sets a site up: the database folder the group's (setgid),
        // the default lock folder made first by root for itself.
        fs::create_directory(Root + "/db");
        ASSERT_EQ(::chown((Root + "/db").c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod((Root + "/db").c_str(), 02775), 0);
        fs::create_directory(Root + "/locks");
        ASSERT_EQ(::chmod((Root + "/locks").c_str(), 0750), 0);
        Base = Root + "/db/CAT";
        ASSERT_EQ(AsUser(kAlice, 002, [&] { return TolmainitNewDB(Base.c_str()) == 0 ? 0 : 1; }), 0);
        void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        Flag = new (shared) std::atomic<int>(0);
    }
    void TearDown() override {
        if (Flag != nullptr) ::munmap(Flag, sizeof(std::atomic<int>));
        std::error_code ec;
        if (!Root.empty()) fs::remove_all(Root, ec);
    }

    // Forks a process running body as uid (of kGroup, with umask mask, the
    // root-made lock folder set); its exit status (128 + signal when killed).
    pid_t Spawn(uid_t uid, mode_t mask, const std::function<int()>& body) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        const gid_t groups[] = {kGroup};
        const bool member = uid != kCarol;
        if (::setgroups(member ? 1 : 0, groups) != 0) ::_exit(90);
        if (::setgid(member ? kGroup : uid) != 0) ::_exit(91);
        if (::setuid(uid) != 0) ::_exit(92);
        ::umask(mask);
        tolma::SetLockFolder(Root + "/locks");
        ::_exit(body());
    }
    static int Wait(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int AsUser(uid_t uid, mode_t mask, const std::function<int()>& body) { return Wait(Spawn(uid, mask, body)); }

    // Adds kRecordsEach records; 0 when every write answered 0.
    int AddRecords(const char* tag) {
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, Base.c_str(), 1) != 0) return 10;
        for (int i = 0; i < kRecordsEach; ++i) {
            Tolmanewrec(space, 0);
            Tolmafldadd(space, 0, 1, 0, (std::string(tag) + "-" + std::to_string(i)).c_str());
            Tolmafldadd(space, 0, 200, 0, "^aA title^eof a record");
            Tolmafldadd(space, 0, 700, 0, "^aAuthor^bA.");
            if (TolmaRecUpdate0(space, 0, 0) != 0) return 11;
        }
        Tolmaclose(space);
        return 0;
    }

    int32_t Records() {
        TDbSpace* space = Tolmainit();
        EXPECT_EQ(Tolmainitmst(space, Base.c_str(), 1), 0);
        const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(report.Ok()) << report.Text();
        const int32_t records = Tolmamaxmfn(space) - 1;
        Tolmaclose(space);
        return records;
    }

    std::string Root, Base;
    std::atomic<int>* Flag = nullptr;
};

// Bob (umask 077) makes the journal with his first write; Alice writes beside
// him all the same, both through a lock folder neither may write.
TEST_F(TwoUsers, BothWriteWhoeverMadeTheJournal) {
    // The database's creation made a journal (with Alice's umask); Bob's
    // first write makes it again.
    fs::remove(Base + ".jnl");
    const pid_t bob = Spawn(kBob, 077, [&] { return AddRecords("bob"); });
    const pid_t alice = Spawn(kAlice, 022, [&] { return AddRecords("alice"); });
    EXPECT_EQ(Wait(bob), 0);
    EXPECT_EQ(Wait(alice), 0);
    EXPECT_EQ(Records(), 2 * kRecordsEach);
    struct stat journal, master;
    ASSERT_EQ(::stat((Base + ".jnl").c_str(), &journal), 0);
    ASSERT_EQ(::stat((Base + ".mst").c_str(), &master), 0);
    EXPECT_EQ(master.st_mode & 0777, 0664u);
    EXPECT_EQ(journal.st_mode & 0777, master.st_mode & 0666);
    EXPECT_EQ(journal.st_gid, kGroup);
}

// A record lock of Alice's is Bob's to respect while her context lives, and
// his to take over once her process is gone.
TEST_F(TwoUsers, ARecordLockIsOwnedAcrossUsers) {
    ASSERT_EQ(AsUser(kAlice, 022, [&] { return AddRecords("alice"); }), 0);
    const pid_t alice = Spawn(kAlice, 022, [&] {
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, Base.c_str(), 1) != 0 || TolmaRecLock0(space, 0, 1) != 0) return 1;
        Flag->store(1);
        for (;;) ::pause();
    });
    while (Flag->load() == 0) ::usleep(1000);
    const auto bobLocks = [&] {
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, Base.c_str(), 1) != 0) return 100;
        const int32_t rc = TolmaRecLock0(space, 0, 1);
        Tolmaclose(space);
        return rc == 0 ? 0 : rc == -602 ? 1 : 2;  // 1: locked by another
    };
    EXPECT_EQ(AsUser(kBob, 077, bobLocks), 1);
    ::kill(alice, SIGKILL);
    Wait(alice);
    EXPECT_EQ(AsUser(kBob, 077, bobLocks), 0) << "the dead holder's flag was not taken over";
}

// Carol may read the database but not write it: she reads it, her writer
// lock is refused at once (never waited for), and while she keeps trying
// Alice's writes go on.
TEST_F(TwoUsers, AUserWhoMayNotWriteCannotBlockIt) {
    ASSERT_EQ(AsUser(kAlice, 022, [&] { return AddRecords("alice"); }), 0);
    const pid_t carol = Spawn(kCarol, 022, [&] {
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, Base.c_str(), 1) != 0 || TolmaRecord(space, 0, 1) != 0) return 1;
        const std::string name = tolma::DatabaseMutexName(Base);
        const std::string journal = tolma::JournalPathOfDatabase(Base);
        // Her plain write is refused at once with -400 (the master file
        // cannot be opened for it), her guarded one with -300.
        Tolmanewrec(space, 0);
        Tolmafldadd(space, 0, 1, 0, "carol");
        const auto start = Clock::now();
        if (TolmaRecUpdate0(space, 0, 0) != -400) return 5;
        int32_t written = 0, actualized = 0;
        if (TolmaRecUpdateTime(space, 0, 0, 0, 5, &written, &actualized) != -300) return 6;
        if (Clock::now() - start > std::chrono::milliseconds(1000)) return 7;
        Flag->store(1);
        while (Flag->load() == 1) {
            const auto start = Clock::now();
            if (tolma::TakeWriterLock(name, 2000, journal) == tolma::kOk) return 2;
            if (Clock::now() - start > std::chrono::milliseconds(1000)) return 3;
            if (TolmaRecLock0(space, 0, 1) == 0) return 4;
        }
        Tolmaclose(space);
        return 0;
    });
    while (Flag->load() == 0) ::usleep(1000);
    EXPECT_EQ(AsUser(kAlice, 022, [&] { return AddRecords("more"); }), 0);
    Flag->store(2);
    EXPECT_EQ(Wait(carol), 0);
    EXPECT_EQ(Records(), 2 * kRecordsEach);
}

// After a restore (the journal removed as the README says), root writes
// first: the journal it makes is the files' owner's, and Alice writes on.
TEST_F(TwoUsers, AJournalMadeByRootIsTheOwners) {
    ASSERT_EQ(AsUser(kAlice, 002, [&] { return AddRecords("alice"); }), 0);
    fs::remove(Base + ".jnl");
    const mode_t saved = ::umask(022);
    EXPECT_EQ(AddRecords("root"), 0);
    ::umask(saved);
    struct stat journal;
    ASSERT_EQ(::stat((Base + ".jnl").c_str(), &journal), 0);
    EXPECT_EQ(journal.st_uid, kAlice);
    EXPECT_EQ(journal.st_gid, kGroup);
    EXPECT_EQ(journal.st_mode & 0777, 0664u);
    EXPECT_EQ(AsUser(kAlice, 022, [&] { return AddRecords("again"); }), 0);
    EXPECT_EQ(Records(), 3 * kRecordsEach);
}

// What a writer's round took, in milliseconds (shared with the test).
struct TRoundTimes {
    double Commits = 0;
    double Load = 0;
};

// Carol may only read the database (its files 0644): she holds shared locks
// of every byte of every database file she can open (the journal among
// them; the lock file is not one). Alice's 50 commits take at most 1 s more
// than alone and none is refused, and so do a guarded write with a wait, a
// plain write, a record lock and a load of the new records' index.
TEST_F(TwoUsers, AReaderHoldingSharedLocksOfEveryFileDelaysNoWriter) {
    ASSERT_EQ(AsUser(kAlice, 022, [&] { return AddRecords("alice"); }), 0);
    for (const char* extension : {".mst", ".xrf", ".ifp", ".l01", ".n01", ".jnl"})
        ASSERT_EQ(::chmod((Base + extension).c_str(), 0644), 0) << extension;
    fs::remove(Base + ".lck");  // made again for files only Alice may write
    {
        std::ofstream fst(Base + ".fst");  // an index of the titles, for the load
        fst << "2 4 v200^a\n";
    }
    void* shared = ::mmap(nullptr, 2 * sizeof(TRoundTimes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* times = new (shared) TRoundTimes[2];
    const auto aliceWrites = [&](int round) {
        return AsUser(kAlice, 022, [&] {
            tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
            TDbSpace* space = Tolmainit();
            if (Tolmainitmst(space, Base.c_str(), 1) != 0 || Tolmainitterm(space, Base.c_str()) != 0) return 10;
            TolmaInitInvContext(space, Base.c_str(), Base.c_str(), 0, 0, 0);
            const int32_t first = Tolmamaxmfn(space);
            const auto start = Clock::now();
            for (int i = 0; i < 50; ++i) {
                Tolmanewrec(space, 0);
                Tolmafldadd(space, 0, 200, 0, ("^aRound " + std::to_string(round) + " record " + std::to_string(i)).c_str());
                if (TolmaRecUpdate0(space, 0, 0) != 0) return 11;
            }
            times[round].Commits = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            const auto call = Clock::now();
            Tolmanewrec(space, 0);
            Tolmafldadd(space, 0, 200, 0, "^aGuarded");
            int32_t written = -1, actualized = -1;
            if (TolmaRecUpdateTime(space, 0, 0, 1, 20, &written, &actualized) != 0 || actualized != 0) return 12;
            if (TolmaRecLock0(space, 0, 1) != 0 || TolmaRecUnLock0(space, 1) != 0) return 13;
            if (Clock::now() - call > std::chrono::seconds(1)) return 14;
            TIntList* list = TolmaIntListCreate();
            for (int32_t mfn = first; mfn < first + 50; ++mfn) TolmaIntListAdd(list, mfn);
            const auto load = Clock::now();
            const int32_t loaded = TolmaRecIfUpdateListTime(space, 0, list, 20);
            times[round].Load = std::chrono::duration<double, std::milli>(Clock::now() - load).count();
            TolmaIntListFree(list);
            Tolmaclose(space);
            return loaded == 0 ? 0 : 100 + (-loaded % 100);
        });
    };
    EXPECT_EQ(aliceWrites(0), 0) << "alone";
    const pid_t carol = Spawn(kCarol, 022, [&] {
        int held = 0;
        std::vector<int> open;
        DIR* folder = ::opendir((Root + "/db").c_str());
        if (folder == nullptr) return 1;
        while (const dirent* entry = ::readdir(folder)) {
            const std::string path = Root + "/db/" + entry->d_name;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            struct flock all {};
            all.l_type = F_RDLCK;
            all.l_whence = SEEK_SET;
            if (::fcntl(fd, F_OFD_SETLK, &all) != 0) return 2;
            open.push_back(fd);
            ++held;
        }
        ::closedir(folder);
        if (held < 6) return 3;  // the five files and the journal
        if (::open((Base + ".lck").c_str(), O_RDONLY | O_CLOEXEC) >= 0) return 4;
        Flag->store(1);
        while (Flag->load() == 1) ::usleep(1000);
        return 0;
    });
    while (Flag->load() == 0) ::usleep(1000);
    EXPECT_EQ(aliceWrites(1), 0) << "beside Carol's locks";
    Flag->store(2);
    EXPECT_EQ(Wait(carol), 0);
    EXPECT_LT(times[1].Commits, times[0].Commits + 1000) << times[0].Commits << " ms alone";
    EXPECT_LT(times[1].Load, times[0].Load + 1000) << times[0].Load << " ms alone";
    struct stat lock;
    ASSERT_EQ(::stat((Base + ".lck").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0600u);
    EXPECT_EQ(lock.st_uid, kAlice);
    EXPECT_EQ(Records(), 150 + 2 * 51);
    ::munmap(shared, 2 * sizeof(TRoundTimes));
}

// After `chmod a+r CAT.*` the lock file is 0664: Carol, who may only read
// the database, opens it and holds its writer byte shared, or a shared lock
// of every byte of every file she can open (the master file's too), and
// keeps them. The next writer puts a lock file of the writers' bits in its
// place: Bob's writes (he may not change the bits of Alice's lock file) and
// Alice's go in, guarded ones with the shortest wait, plain ones and record
// locks, none refused; Carol cannot open the new lock file.
TEST_F(TwoUsers, AReaderOfAWidenedLockFileHoldsNoWriterOut) {
    ASSERT_EQ(AsUser(kAlice, 022, [&] { return AddRecords("alice"); }), 0);
    int32_t records = kRecordsEach;
    const std::string lockFile = Base + ".lck";
    for (const bool everyFile : {false, true}) {
        SCOPED_TRACE(everyFile ? "every byte of every file" : "the lock file's writer byte");
        for (const auto& entry : fs::directory_iterator(Root + "/db")) {
            struct stat st;
            ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
            ASSERT_EQ(::chmod(entry.path().c_str(), (st.st_mode & 07777) | 0444), 0);
        }
        struct stat widened;
        ASSERT_EQ(::stat(lockFile.c_str(), &widened), 0);
        ASSERT_EQ(widened.st_mode & 0777, 0664u);
        Flag->store(0);
        const pid_t carol = Spawn(kCarol, 022, [&] {
            std::vector<std::string> files = {lockFile};
            if (everyFile)
                for (const auto& entry : fs::directory_iterator(Root + "/db")) files.push_back(entry.path());
            for (const std::string& file : files) {
                const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return 1;
                struct flock range {};
                range.l_type = F_RDLCK;
                range.l_whence = SEEK_SET;
                range.l_start = everyFile ? 0 : tolma::kWriterLockByte;
                range.l_len = everyFile ? 0 : 1;
                if (::fcntl(fd, F_OFD_SETLK, &range) != 0) return 2;
            }
            Flag->store(1);
            while (Flag->load() == 1) ::usleep(1000);
            return 0;
        });
        while (Flag->load() == 0) ::usleep(1000);
        // What the writers say on standard error.
        const std::string said = Root + (everyFile ? "/said-every" : "/said-byte");
        const int saying = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(saying, 0);
        for (const uid_t writer : {kBob, kAlice}) {
            const int rc = AsUser(writer, 077, [&] {
                ::dup2(saying, 2);
                TDbSpace* space = Tolmainit();
                if (Tolmainitmst(space, Base.c_str(), 1) != 0) return 10;
                Tolmanewrec(space, 0);
                Tolmafldadd(space, 0, 200, 0, "^aGuarded");
                int32_t written = -1, actualized = -1;
                if (TolmaRecUpdateTime(space, 0, 0, 0, 1, &written, &actualized) != 0 || written != 0) return 11;
                Tolmanewrec(space, 0);
                Tolmafldadd(space, 0, 200, 0, "^aPlain");
                if (TolmaRecUpdate0(space, 0, 0) != 0) return 12;
                if (TolmaRecLock0(space, 0, 1) != 0) return 13;
                if (TolmaRecUnLock0(space, 1) != 0) return 14;
                Tolmaclose(space);
                return 0;
            });
            EXPECT_EQ(rc, 0) << (writer == kBob ? "Bob" : "Alice");
            records += 2;
        }
        ::close(saying);
        std::ifstream saidStream(said);
        const std::string text((std::istreambuf_iterator<char>(saidStream)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(lockFile + " was held shared by a process that opened it to read it"), std::string::npos)
            << text;
        // A shared lock of the master file's writer byte: the lock file alone, said.
        EXPECT_EQ(text.find("holds a shared lock of byte 1099511627776 of " + Base + ".mst") != std::string::npos, everyFile)
            << text;
        struct stat lock;
        ASSERT_EQ(::stat(lockFile.c_str(), &lock), 0);
        EXPECT_EQ(lock.st_mode & 0777, 0660u);
        EXPECT_NE(lock.st_ino, widened.st_ino);
        EXPECT_EQ(AsUser(kCarol, 022, [&] { return ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC) < 0 ? 0 : 1; }), 0);
        Flag->store(2);
        EXPECT_EQ(Wait(carol), 0);
    }
    EXPECT_EQ(Records(), records);
}

}  // namespace
