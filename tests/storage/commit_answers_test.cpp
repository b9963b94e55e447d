// Calls that commit answer their commit: a lock, unlock or record write whose
// commit fails (a full disk under the journal) answers an error and leaves the
// flags, the context's ownership and the slot as they were; two databases of
// one file name in different folders are two locks and two transactions; a
// thread that ends while holding a writer lock releases it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "engine/foundation/status.h"
#include "engine/storage/master_check.h"
#include "engine/storage/record_codec.h"
#include "engine/storage/writer_lock.h"
#include "failing_files.h"
#include "record_test_util.h"

namespace {

using fault_test::TFailingFiles;
using record_test::ReadBytes;
using record_test::WordAt;
using tolma::XRF_LOCKED;

class CommitAnswers : public record_test::ScratchDatabase {
protected:
    void SetUp() override {
        ScratchDatabase::SetUp();
        other = Tolmainit();
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(Tolmainitmst(other, base.c_str(), 2), 0);
    }
    void TearDown() override {
        Tolmaclose(other);
        ScratchDatabase::TearDown();
    }
    int32_t XrfFlags(int32_t mfn) { return WordAt(ReadBytes(Xrf()), static_cast<size_t>(mfn - 1) * 12 + 8); }
    int32_t DbLockWord() { return WordAt(ReadBytes(Mst()), 32); }

    TDbSpace* other = nullptr;  // a second context of the same database
};

// Each lock call is made while the journal cannot be written (a full disk):
// it answers -400 and nothing changes, so that another context sees the
// lock exactly as the failed call's answer says.
TEST_F(CommitAnswers, LockCallsAnswerAFailedCommit) {
    const int32_t mfn = AddRecord({{1, "a"}});
    const struct {
        const char* name;
        bool lockedBefore;  // the record (or database) is locked by `space` first
        std::function<int32_t()> call;
    } cases[] = {
        {"TolmaRecLock0", false, [&] { return TolmaRecLock0(space, 1, mfn); }},
        {"TolmaRecLockTime", false, [&] { return TolmaRecLockTime(space, 1, mfn, 1); }},
        {"TolmaRecUnLock0", true, [&] { return TolmaRecUnLock0(space, mfn); }},
        {"TolmaRecUnLockTime", true, [&] { return TolmaRecUnLockTime(space, mfn, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.lockedBefore) {
            ASSERT_EQ(TolmaRecLock0(space, 1, mfn), 0);
        }
        const auto before = ReadBytes(Xrf());
        {
            TFailingFiles full({".jnl"}, ENOSPC);
            EXPECT_EQ(c.call(), tolma::kNoMasterFile);
            EXPECT_GT(full.Failed(), 0);
        }
        EXPECT_EQ(ReadBytes(Xrf()), before);
        EXPECT_EQ(XrfFlags(mfn) & XRF_LOCKED, c.lockedBefore ? XRF_LOCKED : 0);
        EXPECT_EQ(TolmaIsLocked(space, 1), c.lockedBefore ? 1 : 0) << "the slot carries the lock as it stands";
        // Another context: locked by a live holder exactly when the lock stands.
        EXPECT_EQ(TolmaRecLock0(other, 0, mfn), c.lockedBefore ? -602 : 0);
        EXPECT_EQ(TolmaIsLocked(other, 0), c.lockedBefore ? 0 : 1);
        ASSERT_EQ(TolmaRecUnLock0(other, mfn), 0);  // clean up for the next case
        EXPECT_EQ(XrfFlags(mfn) & XRF_LOCKED, 0);
    }
}

TEST_F(CommitAnswers, DatabaseLockCallsAnswerAFailedCommit) {
    AddRecord({{1, "a"}});
    {
        TFailingFiles full({".jnl"}, ENOSPC);
        EXPECT_EQ(TolmaLockDBTime(space, 1), tolma::kNoMasterFile);
    }
    EXPECT_EQ(DbLockWord(), 0);
    EXPECT_EQ(TolmaIsDBLocked(other), 0);
    EXPECT_EQ(TolmaIsDBLocked(space), 0);

    ASSERT_EQ(TolmaLockDBTime(space, 1), 0);
    {
        TFailingFiles full({".jnl"}, ENOSPC);
        EXPECT_EQ(TolmaUnLockDBTime(space, 1), tolma::kNoMasterFile);
    }
    EXPECT_EQ(DbLockWord(), 1);
    EXPECT_NE(TolmaIsDBLocked(other), 0) << "the lock stands and its holder is still live";
    EXPECT_EQ(TolmaRecLock0(other, 0, 1), tolma::kLocked);
    EXPECT_EQ(TolmaUnLockDBTime(space, 1), 0);
    EXPECT_EQ(TolmaIsDBLocked(other), 0);
}

// A record write whose commit fails answers -402 and puts the slot back, so
// that the same call from the same slot succeeds once the disk has room.
TEST_F(CommitAnswers, FailedRecordWriteIsRetriedFromTheSameSlot) {
    const int32_t first = AddRecord({{1, "first"}});
    const struct {
        const char* name;
        int32_t mfn;     // 0: a new record
        bool locked;     // loaded under this context's lock, written without keeping it
        int32_t version; // the version the retry writes
    } cases[] = {
        {"new record", 0, false, 1},
        {"update", first, false, 2},
        {"update of a locked record", first, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.mfn == 0) {
            ASSERT_EQ(Tolmanewrec(space, 0), 0);
        } else if (c.locked) {
            ASSERT_EQ(TolmaRecLock0(space, 0, c.mfn), 0);
        } else {
            ASSERT_EQ(TolmaRecord(space, 0, c.mfn), 0);
        }
        ASSERT_EQ(Tolmafldadd(space, 0, 2, 0, c.name), 0);
        const int32_t next = Tolmamaxmfn(space);
        const auto mst = ReadBytes(Mst());
        {
            TFailingFiles full({".jnl"}, ENOSPC);
            EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), tolma::kWriteFailed);
        }
        EXPECT_EQ(ReadBytes(Mst()), mst);
        EXPECT_EQ(Tolmamaxmfn(space), next);
        EXPECT_EQ(Tolmamfn(space, 0), c.mfn);
        if (c.locked) {
            EXPECT_EQ(TolmaRecLock0(other, 1, c.mfn), -602) << "the lock is still this context's";
        }

        ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
        const int32_t mfn = c.mfn == 0 ? next : c.mfn;
        EXPECT_EQ(Tolmamfn(space, 0), mfn);
        EXPECT_EQ(Tolmamaxmfn(space), c.mfn == 0 ? next + 1 : next);
        EXPECT_EQ(TolmaReadVersion(other, mfn), c.version);
        EXPECT_EQ(XrfFlags(mfn) & XRF_LOCKED, 0);
    }
}

// The text of field 1 of record mfn as context reads it, or its error.
std::string Title(TDbSpace* context, int32_t mfn) {
    const int32_t rc = TolmaRecord(context, 1, mfn);
    if (rc != 0) return "error " + std::to_string(rc);
    const char* text = Tolmafield(context, 1, 1, nullptr);
    return text != nullptr ? text : "";
}

// A write acknowledged while the disk fills: its frame is in the journal,
// the master file cannot take its record. The record reads from the journal
// in every context and in a process opened after; the database opens; every
// write is refused with -300 and one line saying the disk is full; once space
// is freed the next write applies the kept commit and goes on.
TEST_F(CommitAnswers, ACommitTheFullDiskKeepsOutOfTheFilesStaysReadable) {
    for (int i = 1; i <= 10; ++i) AddRecord({{1, ("record " + std::to_string(i)).c_str()}});
    const std::string said = folder + "/stderr.txt";
    {
        TFailingFiles full({".mst"}, ENOSPC);
        ASSERT_EQ(Tolmanewrec(space, 0), 0);
        ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, "record 11"), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
        const std::string first = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(first.find("disk is full"), std::string::npos) << first;
        EXPECT_GT(full.Failed(), 0);
        for (TDbSpace* context : {space, other}) {
            EXPECT_EQ(Tolmamaxmfn(context), 12);
            EXPECT_EQ(Title(context, 11), "record 11");
            EXPECT_EQ(Title(context, 10), "record 10");
        }
        ASSERT_EQ(Tolmanewrec(space, 0), 0);
        ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, "refused"), 0);
        EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), tolma::kNoMasterFile);  // the plain write refused

        // A process started now, the disk still full.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::FILE* out = std::freopen(said.c_str(), "w", stderr);
            TDbSpace* fresh = Tolmainit();
            int code = out == nullptr ? 9 : 0;
            if (code == 0 && Tolmainitmst(fresh, base.c_str(), 2) != 0) code = 1;
            if (code == 0 && (Tolmamaxmfn(fresh) != 12 || Title(fresh, 11) != "record 11")) code = 2;
            if (code == 0 && Tolmanewrec(fresh, 0) == 0 && TolmaRecUpdate0(fresh, 0, 0) != tolma::kNoMasterFile) code = 3;
            std::fflush(stderr);
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::vector<uint8_t> line = ReadBytes(said);
        const std::string text(line.begin(), line.end());
        EXPECT_NE(text.find("disk is full"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
    // Space freed.
    EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    EXPECT_EQ(Tolmamfn(space, 0), 12);
    TDbSpace* fresh = Tolmainit();
    ASSERT_EQ(Tolmainitmst(fresh, base.c_str(), 2), 0);
    EXPECT_EQ(Tolmamaxmfn(fresh), 13);
    EXPECT_EQ(Title(fresh, 11), "record 11");
    EXPECT_EQ(Title(fresh, 12), "refused");
    const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*fresh);
    EXPECT_TRUE(report.Ok()) << report.Text();
    Tolmaclose(fresh);
}

// Two databases named BOOKS in two folders.
class OneNameTwoFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root = record_test::MakeScratchFolder("onename");
        ASSERT_FALSE(root.empty());
        for (const char* sub : {"/a", "/b"}) std::filesystem::create_directory(root + sub);
        a = root + "/a/BOOKS";
        b = root + "/b/BOOKS";
        for (const std::string* path : {&a, &b}) ASSERT_EQ(TolmainitNewDB(path->c_str()), 0);
        spaceA = Tolmainit();
        spaceB = Tolmainit();
        ASSERT_EQ(Tolmainitmst(spaceA, a.c_str(), 2), 0);
        ASSERT_EQ(Tolmainitmst(spaceB, b.c_str(), 2), 0);
    }
    void TearDown() override {
        Tolmaclose(spaceA);
        Tolmaclose(spaceB);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root, a, b;
    TDbSpace* spaceA = nullptr;
    TDbSpace* spaceB = nullptr;
};

TEST_F(OneNameTwoFolders, NamesFollowTheRealPath) {
    EXPECT_NE(tolma::DatabaseMutexName(a), tolma::DatabaseMutexName(b));
    EXPECT_EQ(tolma::DatabaseMutexName(*spaceA), tolma::DatabaseMutexName(a));
    std::filesystem::create_directory_symlink(root + "/a", root + "/link");
    const std::string same[] = {root + "/a/books", root + "/A/Books", root + "/b/../a/BOOKS", root + "/link/BOOKS",
                                root + "\\a\\books"};
    for (const std::string& path : same) EXPECT_EQ(tolma::DatabaseMutexName(path), tolma::DatabaseMutexName(a)) << path;
    // A database not created yet is named by the path as written, and keeps
    // that name once its files exist.
    const std::string fresh = root + "/b/NEW";
    const std::string before = tolma::DatabaseMutexName(fresh);
    ASSERT_EQ(TolmainitNewDB(fresh.c_str()), 0);
    EXPECT_EQ(tolma::DatabaseMutexName(fresh), before);
}

// One database reached by another path than the symbolic one: its folder
// mounted a second time, its folder renamed under an open space, a name not
// created yet written in two letter cases. Each gives one lock, so that two
// writers never hold it at once.
TEST_F(OneNameTwoFolders, OneDatabaseHasOneNameWhateverPathReachesIt) {
    const std::string opened = tolma::DatabaseMutexName(*spaceA);
    EXPECT_EQ(tolma::DatabaseMutexName(root + "/b/later"), tolma::DatabaseMutexName(root + "/b/LATER"));

    // A second mount of the folder (where this process may mount, in a
    // namespace of its own so nothing outside sees it).
    std::filesystem::create_directory(root + "/mounted");
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount((root + "/a").c_str(), (root + "/mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(2);
        ::_exit(tolma::DatabaseMutexName(root + "/mounted/BOOKS") == opened ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        std::printf("a second mount is not allowed here: only the renamed folder is tried\n");
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the folder mounted twice gave the database a second lock";
    }

    std::filesystem::rename(root + "/a", root + "/renamed");
    EXPECT_EQ(tolma::DatabaseMutexName(root + "/renamed/BOOKS"), opened);
    std::filesystem::rename(root + "/renamed", root + "/a");
}

// A thread that holds A's writer lock and writes B: B's write is B's own
// commit, made at its own release into B's journal, not held back in A's.
TEST_F(OneNameTwoFolders, HoldingOneDoesNotNestTheOther) {
    tolma::TWriterLock holdA(*spaceA);
    ASSERT_TRUE(holdA.Locked());
    ASSERT_EQ(Tolmanewrec(spaceB, 0), 0);
    ASSERT_EQ(Tolmafldadd(spaceB, 0, 1, 0, "b"), 0);
    ASSERT_EQ(TolmaRecUpdate0(spaceB, 0, 0), 0);
    EXPECT_EQ(tolma::WriterLockHolds(*spaceB), 0);

    TDbSpace* reader = Tolmainit();
    ASSERT_EQ(Tolmainitmst(reader, b.c_str(), 1), 0);
    EXPECT_EQ(Tolmamaxmfn(reader), 2) << "B's commit was made while A is still held";
    Tolmaclose(reader);
    EXPECT_TRUE(std::filesystem::exists(root + "/b/BOOKS.jnl"));
    ASSERT_TRUE(holdA.Unlock());
    const auto journalA = ReadBytes(root + "/a/BOOKS.jnl");
    EXPECT_EQ(std::string(journalA.begin(), journalA.end()).find("BOOKS.mst"), std::string::npos)
        << "A's journal names no file of B";
}

// Another process writing A does not keep a writer of B waiting.
TEST_F(OneNameTwoFolders, ProcessesDoNotWaitForEachOther) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const char ok = tolma::TakeWriterLock(*spaceA) == tolma::kOk ? 'y' : 'n';
        (void)!write(fds[1], &ok, 1);
        pause();
        _exit(0);
    }
    char got = 0;
    ASSERT_EQ(read(fds[0], &got, 1), 1);
    EXPECT_EQ(got, 'y');
    EXPECT_FALSE(tolma::TWriterLock(*spaceA, 0).Locked()) << "A is held by the child";
    tolma::TWriterLock holdB(*spaceB, 0);
    EXPECT_TRUE(holdB.Locked());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
}

// A thread that ends while it holds the writer lock releases it; what it
// wrote inside the hold was never committed and is dropped.
TEST_F(CommitAnswers, ThreadEndingWhileHoldingReleasesTheLock) {
    AddRecord({{1, "a"}});
    std::thread([&] {
        ASSERT_EQ(tolma::TakeWriterLock(*space), tolma::kOk);
        ASSERT_EQ(Tolmanewrec(space, 1), 0);
        ASSERT_EQ(Tolmafldadd(space, 1, 1, 0, "never committed"), 0);
        ASSERT_EQ(TolmaRecUpdate0(space, 1, 0), 0);  // inside the hold: the holder's commit
    }).join();
    // Another process takes it without waiting.
    const pid_t pid = fork();
    if (pid == 0) _exit(tolma::TakeWriterLock(*space, 0) == tolma::kOk ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the ended thread's lock is released";
    // So does this thread, and the dropped write left nothing.
    tolma::TWriterLock again(*space, 0);
    EXPECT_TRUE(again.Locked());
    EXPECT_TRUE(again.Unlock());
    EXPECT_EQ(Tolmamaxmfn(other), 2);
    EXPECT_EQ(AddRecord({{1, "b"}}), 2);
}

}  // namespace
