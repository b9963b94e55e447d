// A journal replays only into the files it was written for: a database made
// again (its files removed first, or named in another letter case, or copied
// in by hand), files restored from a backup in the same boot (also beside a
// commit that a killed writer left in the journal), and files restored from
// a backup older than the journal's generation, each followed by a restart.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "engine/journal/file_access.h"
#include "engine/journal/journal_replay.h"
#include "engine/journal/write_journal.h"
#include "engine/storage/master_check.h"
#include "record_test_util.h"

namespace {

namespace fs = std::filesystem;

// The writer child dies at its first write of a database file outside the
// journal: its commit's frame is whole in the journal, none of it in place.
const tolma::TFileOps* gBelow = nullptr;
ssize_t DyingAtFirstInPlaceWrite(int fd, const void* buffer, size_t count, off_t offset) {
    char link[PATH_MAX + 1];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, PATH_MAX);
    const std::string path = n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".jnl") != 0) ::_exit(0);
    return gBelow->PWrite(fd, buffer, count, offset);
}

const char* const kFiles[] = {".mst", ".xrf", ".l01", ".n01", ".ifp"};

class JournalIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        Folder_ = record_test::MakeScratchFolder("journal_identity");
        ASSERT_FALSE(Folder_.empty());
        Base_ = Folder_ + "/db";
        ASSERT_EQ(TolmainitNewDB(Base_.c_str()), 0);
    }
    void TearDown() override {
        tolma::SetJournalLimits(0, 0);
        std::error_code ec;
        fs::remove_all(Folder_, ec);
    }

    TDbSpace* Open() {
        TDbSpace* space = Tolmainit();
        EXPECT_EQ(Tolmainitmst(space, Base_.c_str(), 2), 0);
        return space;
    }
    // Writes record mfn (0: a new one) with text in field 10; the call's answer.
    static int32_t Write(TDbSpace* space, int32_t mfn, const std::string& text) {
        if (mfn == 0) Tolmanewrec(space, 0);
        else if (TolmaRecord(space, 0, mfn) != 0) return -1;
        const int32_t index = Tolmafieldn(space, 0, 10, 1);
        if (index > 0) Tolmafldrep(space, 0, index, text.c_str());
        else Tolmafldadd(space, 0, 10, 0, text.c_str());
        return TolmaRecUpdate0(space, 0, 0);
    }
    static std::string Read(TDbSpace* space, int32_t mfn) {
        if (TolmaRecord(space, 0, mfn) != 0) return "(unreadable)";
        const int32_t index = Tolmafieldn(space, 0, 10, 1);
        const char* text = index > 0 ? Tolmafield(space, 0, index, nullptr) : nullptr;
        return text != nullptr ? text : "";
    }
    void CopyFiles(const std::string& from, const std::string& to) {
        for (const char* extension : kFiles)
            fs::copy_file(from + extension, to + extension, fs::copy_options::overwrite_existing);
    }
    // The database made anew without a journal, opened, with records
    // "<prefix>1" .. "<prefix>n" written.
    TDbSpace* Fresh(int records, const std::string& prefix) {
        fs::remove(Base_ + ".jnl");
        EXPECT_EQ(TolmainitNewDB(Base_.c_str()), 0);
        TDbSpace* space = Open();
        for (int i = 1; i <= records; ++i) EXPECT_EQ(Write(space, 0, prefix + std::to_string(i)), 0);
        return space;
    }
    // As CopyFiles, each file copied beside its place and renamed over it (new inodes).
    void RenameFiles(const std::string& from, const std::string& to) {
        for (const char* extension : kFiles) {
            fs::copy_file(from + extension, to + extension + ".new", fs::copy_options::overwrite_existing);
            fs::rename(to + extension + ".new", to + extension);
        }
    }
    // A writer process adds a record with text and is killed at its first
    // write in place: the journal holds the whole commit, the files none of it.
    void KilledWriterAdds(const std::string& text) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            TDbSpace* space = Tolmainit();
            if (Tolmainitmst(space, Base_.c_str(), 2) != 0) ::_exit(2);
            gBelow = tolma::gFileOps;
            static tolma::TFileOps dying = *tolma::gFileOps;
            dying.PWrite = DyingAtFirstInPlaceWrite;
            tolma::SetFileOps(&dying);
            Write(space, 0, text);
            ::_exit(3);  // the write ended without a write in place
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_NE(tolma::JournalFramesToReplay(Base_ + ".jnl"), tolma::TPendingFrames::kNone);
    }
    void ExpectWhole(TDbSpace* space) {
        const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(report.Ok()) << report.Text();
    }
    // Once the refused journal is removed, a write goes in as record next - 1.
    void ExpectWritableWithoutTheJournal(int32_t next) {
        fs::remove(Base_ + ".jnl");
        TDbSpace* space = Open();
        EXPECT_EQ(Write(space, 0, "after the journal was removed"), 0);
        EXPECT_EQ(Tolmamaxmfn(space), next);
        ExpectWhole(space);
        Tolmaclose(space);
    }

    std::string Folder_, Base_;
};

// Three records, then the database made again: after a restart it is empty.
TEST_F(JournalIdentity, ADatabaseMadeAgainStaysEmptyAfterARestart) {
    const struct {
        const char* What;
        bool RemoveFirst;
        const char* Name;
    } kCases[] = {{"files removed first", true, "db"}, {"named in another letter case", false, "DB"}};
    for (const auto& c : kCases) {
        ASSERT_EQ(TolmainitNewDB(Base_.c_str()), 0);
        TDbSpace* space = Open();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(space, 0, "old " + std::to_string(i)), 0) << c.What;
        Tolmaclose(space);
        if (c.RemoveFirst)
            for (const char* extension : kFiles) fs::remove(Base_ + extension);
        ASSERT_EQ(TolmainitNewDB((Folder_ + "/" + c.Name).c_str()), 0) << c.What;
        tolma::SimulateJournalReboot();
        space = Open();
        EXPECT_EQ(Tolmamaxmfn(space), 1) << c.What;
        ExpectWhole(space);
        Tolmaclose(space);
    }
}

// A backup copied back over the files in the same boot, then a new record:
// the restored records and the new one stay as written after a restart.
TEST_F(JournalIdentity, FilesRestoredInTheSameBootKeepWhatIsWrittenToThem) {
    const std::string backup = Folder_ + "/backup";
    TDbSpace* space = Open();
    ASSERT_EQ(Write(space, 0, "one"), 0);
    CopyFiles(Base_, backup);
    ASSERT_EQ(Write(space, 1, "one, second version"), 0);
    ASSERT_EQ(Write(space, 0, "two"), 0);
    Tolmaclose(space);
    CopyFiles(backup, Base_);
    space = Open();
    ASSERT_EQ(Write(space, 0, "two, written after the restore"), 0);
    Tolmaclose(space);
    tolma::SimulateJournalReboot();
    space = Open();
    EXPECT_EQ(Read(space, 1), "one");
    EXPECT_EQ(Read(space, 2), "two, written after the restore");
    EXPECT_EQ(Tolmamaxmfn(space), 3);
    ExpectWhole(space);
    Tolmaclose(space);
}

// A backup older than the journal's generation copied back, then a restart:
// the journal is refused (nothing replayed, nothing written) until it is
// removed; the restored records read as they were backed up.
TEST_F(JournalIdentity, ARestoreOlderThanTheGenerationIsRefusedAfterARestart) {
    const std::string backup = Folder_ + "/backup";
    TDbSpace* space = Open();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(space, 0, "backed up " + std::to_string(i)), 0);
    CopyFiles(Base_, backup);
    tolma::SetJournalLimits(0, 4096);  // later writes pass into a new generation
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Write(space, 0, "later " + std::to_string(i)), 0);
    Tolmaclose(space);
    CopyFiles(backup, Base_);
    tolma::SimulateJournalReboot();
    space = Open();
    EXPECT_EQ(Tolmamaxmfn(space), 4);
    for (int32_t mfn = 1; mfn <= 3; ++mfn) EXPECT_EQ(Read(space, mfn), "backed up " + std::to_string(mfn - 1));
    ExpectWhole(space);
    EXPECT_NE(Write(space, 0, "refused"), 0);
    Tolmaclose(space);
    ExpectWritableWithoutTheJournal(5);
}

// Three records backed up, three more written, then a writer killed at its
// first write in place (its commit, record 7, whole in the journal). Left as
// it is, the next open finishes that commit. With the backup copied back over
// the files, or renamed into their places, the journal never writes into
// them: the open reads the backup's three records, every write is refused
// with one line naming the journal, until the journal is removed.
TEST_F(JournalIdentity, AStoppedCommitIsNeverMixedIntoABackupRestoredBesideIt) {
    const struct {
        const char* What;
        int Restore;  // 0: none, 1: copied over the files, 2: renamed into place
    } kCases[] = {{"nothing restored", 0}, {"backup copied over the files", 1}, {"backup renamed into place", 2}};
    const std::string backup = Folder_ + "/backup";
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.What);
        TDbSpace* space = Fresh(3, "backed up ");
        CopyFiles(Base_, backup);
        for (int i = 4; i <= 6; ++i) ASSERT_EQ(Write(space, 0, "after the backup " + std::to_string(i)), 0);
        Tolmaclose(space);
        KilledWriterAdds("the killed writer's record");
        if (c.Restore == 1) CopyFiles(backup, Base_);
        if (c.Restore == 2) RenameFiles(backup, Base_);

        ::testing::internal::CaptureStderr();
        space = Open();
        const int32_t refusedWrite = c.Restore == 0 ? 0 : Write(space, 0, "refused");
        const std::string said = ::testing::internal::GetCapturedStderr();
        ExpectWhole(space);
        if (c.Restore == 0) {
            EXPECT_EQ(Tolmamaxmfn(space), 8);
            EXPECT_EQ(Read(space, 6), "after the backup 6");
            EXPECT_EQ(Read(space, 7), "the killed writer's record");
            EXPECT_EQ(said, "");
            Tolmaclose(space);
            continue;
        }
        EXPECT_EQ(Tolmamaxmfn(space), 4);
        for (int32_t mfn = 1; mfn <= 3; ++mfn) EXPECT_EQ(Read(space, mfn), "backed up " + std::to_string(mfn));
        EXPECT_EQ(refusedWrite, -400);  // the plain write: its files cannot be written
        EXPECT_NE(said.find(Base_ + ".jnl"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        Tolmaclose(space);
        space = Open();
        EXPECT_EQ(Tolmamaxmfn(space), 4) << "the refused write made nothing";
        Tolmaclose(space);
        ExpectWritableWithoutTheJournal(5);
    }
}

// Five records written, then the five files removed and the files of an
// empty database copied in by hand (the journal left beside them, its frames
// naming the files by relative paths). The old records never come back: not
// in the same boot, not after a restart (whether or not the new master file
// got the old one's inode number); the journal is refused after a restart
// (its frames are not for these files) until it is removed.
TEST_F(JournalIdentity, FilesCopiedInByHandNeverGetAnOlderJournalsFrames) {
    const std::string empty = Folder_ + "/empty";
    ASSERT_EQ(TolmainitNewDB(empty.c_str()), 0);
    const struct {
        const char* What;
        bool Restart;
        bool Rename;  // copied beside and renamed into place, else copied to the names
    } kCases[] = {{"copied, same boot", false, false},
                  {"copied, then a restart", true, false},
                  {"renamed into place, then a restart", true, true}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.What);
        Tolmaclose(Fresh(5, "old "));
        for (const char* extension : kFiles) fs::remove(Base_ + extension);
        if (c.Rename) RenameFiles(empty, Base_);
        else CopyFiles(empty, Base_);
        if (c.Restart) tolma::SimulateJournalReboot();

        ::testing::internal::CaptureStderr();
        TDbSpace* space = Open();
        EXPECT_EQ(Tolmamaxmfn(space), 1);
        ExpectWhole(space);
        const int32_t written = Write(space, 0, "new 1");
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (c.Restart) {
            EXPECT_EQ(written, -400);  // the plain write: its files cannot be written
            EXPECT_NE(said.find(Base_ + ".jnl"), std::string::npos) << said;
            Tolmaclose(space);
            fs::remove(Base_ + ".jnl");
            space = Open();
            EXPECT_EQ(Write(space, 0, "new 1"), 0);
        } else {
            EXPECT_EQ(written, 0);
        }
        EXPECT_EQ(Tolmamaxmfn(space), 2);
        EXPECT_EQ(Read(space, 1), "new 1");
        Tolmaclose(space);
        tolma::SimulateJournalReboot();
        space = Open();
        EXPECT_EQ(Tolmamaxmfn(space), 2);
        EXPECT_EQ(Read(space, 1), "new 1");
        ExpectWhole(space);
        Tolmaclose(space);
    }
}

// A writer killed inside its commit, then the whole folder copied with its
// journal (new inodes, new birth times, a new journal file) and a restart:
// the copy, like the original, finishes the commit and goes on.
TEST_F(JournalIdentity, AFolderCopiedWholeWithItsJournalFinishesTheStoppedCommit) {
    TDbSpace* space = Open();
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(Write(space, 0, "record " + std::to_string(i)), 0);
    Tolmaclose(space);
    KilledWriterAdds("the killed writer's record");
    const std::string copy = Folder_ + "/copy";
    fs::create_directory(copy);
    for (const char* extension : {".mst", ".xrf", ".l01", ".n01", ".ifp", ".jnl"})
        fs::copy_file(Base_ + extension, copy + "/db" + extension);
    tolma::SimulateJournalReboot();
    for (const std::string& base : {copy + "/db", Base_}) {
        SCOPED_TRACE(base);
        space = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space, base.c_str(), 2), 0);
        EXPECT_EQ(Tolmamaxmfn(space), 5);
        EXPECT_EQ(Read(space, 3), "record 3");
        EXPECT_EQ(Read(space, 4), "the killed writer's record");
        EXPECT_EQ(Write(space, 0, "record 5"), 0);
        ExpectWhole(space);
        Tolmaclose(space);
    }
}

}  // namespace
