// The lock file NAME.lck: made as the journal is made, with the rights that
// let the database's writers alone open it; and a lock file removed or
// replaced under a writer that holds the lock, which keeps every other
// writer out all the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "engine/journal/database_lock.h"
#include "engine/storage/master_check.h"
#include "engine/storage/writer_lock.h"
#include "record_test_util.h"

namespace {

using namespace tolma;
namespace fs = std::filesystem;

class LockFile : public record_test::ScratchDatabase {
protected:
    std::string Lck() const { return base + ".lck"; }

    // Runs body in a forked process (its own context of the database): its
    // exit status.
    int InChild(const std::function<int(TDbSpace*)>& body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            TDbSpace* own = Tolmainit();
            if (Tolmainitmst(own, base.c_str(), 4) != 0) ::_exit(90);
            const int rc = body(own);
            Tolmaclose(own);
            ::_exit(rc);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }
    void SetUp() override {
        ScratchDatabase::SetUp();
        ASSERT_EQ(WriteRecord(space, "^aFirst"), 0);
    }
    static int WriteRecord(TDbSpace* s, const char* title) {
        Tolmanewrec(s, 1);
        Tolmafldadd(s, 1, 200, 0, title);
        return TolmaRecUpdate0(s, 1, 0) == 0 ? 0 : 1;
    }
};

// Read and write for each class the master file grants write, else nothing,
// whatever the umask; the master file's group (where this user may give it).
TEST_F(LockFile, MadeWithTheWritersRightsOfTheMasterFile) {
    struct TMask {
        mode_t Saved = ::umask(077);
        ~TMask() { ::umask(Saved); }
    } mask;
    const bool root = ::geteuid() == 0 && ::chown(Mst().c_str(), static_cast<uid_t>(-1), 40000) == 0;
    const struct {
        mode_t Master;
        mode_t Lock;
    } cases[] = {{0664, 0660}, {0644, 0600}, {0666, 0666}, {0640, 0600}, {0620, 0660}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Master));
        ASSERT_EQ(::chmod(Mst().c_str(), c.Master), 0);
        fs::remove(Lck());
        {
            TWriterLock lock(*space);
            ASSERT_TRUE(lock.Locked());
        }
        struct stat st;
        ASSERT_EQ(::stat(Lck().c_str(), &st), 0) << "the take made no lock file";
        EXPECT_EQ(st.st_mode & 07777, c.Lock);
        if (root) {
            EXPECT_EQ(st.st_gid, 40000u);
        }
    }
    // A lock file of this user with other rights (made before the master
    // file's changed) is given the master file's.
    ASSERT_EQ(::chmod(Mst().c_str(), 0664), 0);
    ASSERT_EQ(::chmod(Lck().c_str(), 0644), 0);
    EXPECT_EQ(InChild([](TDbSpace* own) { return WriteRecord(own, "^aNew"); }), 0);
    struct stat st;
    ASSERT_EQ(::stat(Lck().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

// The lock file removed or replaced while a context holds the lock and has
// locked record 1 inside its hold (not committed yet): a newcomer that opens
// the file now at the path is kept out all the same (the holder holds the
// master file's byte too) until the holder lets go; the holder's commit goes
// through; its record lock, owned by its live context, keeps the newcomer's
// write of record 1 out until it closes; then the newcomer's write goes in.
TEST_F(LockFile, RemovedOrReplacedUnderAHolder) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "replaced" : "removed");
        TDbSpace* holder = Tolmainit();
        ASSERT_EQ(Tolmainitmst(holder, base.c_str(), 4), 0);
        TWriterLock held(*holder);
        ASSERT_TRUE(held.Locked());
        ASSERT_EQ(TolmaRecLock0(holder, 0, 1), 0);  // inside the hold: committed at its end
        if (replaced) {
            ASSERT_EQ(::close(::open((Lck() + ".new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660)), 0);
            fs::rename(Lck() + ".new", Lck());
        } else {
            fs::remove(Lck());
        }
        const auto takesOnce = [](TDbSpace* own) {
            const std::string name = DatabaseMutexName(*own);
            if (TakeWriterLock(name, 0, DatabaseJournalPath(*own)) != kOk) return 1;
            return ReleaseWriterLock(name) ? 0 : 2;
        };
        EXPECT_EQ(InChild(takesOnce), 1) << "a newcomer took the lock while the holder held it";
        EXPECT_TRUE(held.Commit());
        EXPECT_EQ(InChild(takesOnce), 1) << "a newcomer took the lock while the holder held it";
        held.Unlock();
        const auto rewrites = [](TDbSpace* own) {
            const int32_t read = TolmaRecord(own, 1, 1);
            if (read != 0 && read != -603) return 3;
            Tolmafldrep(own, 1, 1, "^aNewcomer's");
            const int32_t rc = TolmaRecUpdate0(own, 1, 0);
            return rc == 0 ? 0 : rc == -602 ? 1 : 2;
        };
        EXPECT_EQ(InChild(rewrites), 1) << "the holder's record lock was lost with the lock file";
        Tolmaclose(holder);
        EXPECT_EQ(InChild(rewrites), 0);
        TDbSpace* fresh = Tolmainit();
        ASSERT_EQ(Tolmainitmst(fresh, base.c_str(), 4), 0);
        const TMasterCheckReport report = CheckMasterFile(*fresh);
        EXPECT_TRUE(report.Ok()) << report.Text();
        ASSERT_EQ(TolmaRecord(fresh, 0, 1), 0);
        EXPECT_STREQ(Tolmafield(fresh, 0, 1, ""), "^aNewcomer's");
        EXPECT_EQ(TolmaIsRealyLocked(fresh, 1), 0);
        Tolmafldrep(fresh, 0, 1, "^aFirst");
        EXPECT_EQ(TolmaRecUpdate0(fresh, 0, 0), 0);
        Tolmaclose(fresh);
    }
}

}  // namespace
