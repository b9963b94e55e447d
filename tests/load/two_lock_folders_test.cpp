// Two writers of one catalogue given two lock folders: tolma_load adds 4,000
// records with one lock folder while an editing program, with another, locks
// a record, changes it and writes it back (actualized) every 10 ms. They
// exclude each other all the same: every loaded record and every
// acknowledged edit is there, indexed, and tolma_dump -i finds the files
// clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "include/tolma64.h"

// Passed to posix_spawn so that each tool runs with the test's own environment.
extern char** environ;

namespace {

// The seed records take MFNs 1 to 50, and the loaded ones follow them at 51 to 4050, which the
// checks at the end rely on.
constexpr int kSeedRecords = 50;
constexpr int kLoadedRecords = 4000;

// Shared between the test and its editing process.
struct TEdits {
    std::atomic<int> Stop{0};
    std::atomic<int> Made{0};
    std::atomic<int> Failed{0};
    std::atomic<int> FirstFailure{0};
    // Indexed by MFN from 1 to kSeedRecords, so slot 0 is never used; the zero-filled mapping
    // starts every slot at 0, meaning no edit.
    std::atomic<int> Last[kSeedRecords + 1];  // last acknowledged edit of each seed record (0: none)
};

// A text dump of count records, identified "tag-N" in field 1.
void WriteDump(const std::string& path, const char* tag, int count) {
    // Binary mode writes the "\r\n" line ends exactly as given.
    std::ofstream out(path, std::ios::binary);
    for (int i = 1; i <= count; ++i) {
        // Field 1 holds the identifier, such as "load-7", that the loss check compares; "*****"
        // closes each record.
        out << "#1: " << tag << "-" << i << "\r\n#200: ^aA book number " << i << "^eof the " << tag
            << " file\r\n#700: ^aAuthor" << i % 97 << "^bA.\r\n#210: ^d" << 1900 + i % 120 << "\r\n*****\r\n";
    }
}

class TwoLockFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma_two_folders_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        Db = Dir + "/CAT";
        std::ofstream(Dir + "/cat.fst", std::ios::binary) << "1 0 (|A=|v700^a|%|)\n2 4 v200^a\n3 0 |E=|v900\n";
        std::ofstream(Dir + "/cat.stw", std::ios::binary) << "AND\nTHE\nOF\n";
        WriteDump(Dir + "/seed.txt", "seed", kSeedRecords);
        WriteDump(Dir + "/load.txt", "load", kLoadedRecords);
        // An anonymous shared mapping survives the fork, so the editor's atomic updates are seen
        // by the test process; placement new builds TEdits in it.
        void* shared = ::mmap(nullptr, sizeof(TEdits), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        Edits = new (shared) TEdits;
    }
    void TearDown() override {
        if (Edits != nullptr) ::munmap(Edits, sizeof(TEdits));
        // The folder is kept after a failure, together with its logs.
        if (!HasFailure()) std::filesystem::remove_all(Dir);
    }

    // Starts a tool with its standard error in errors; its pid.
    pid_t Start(std::vector<std::string> args, const std::string& errors) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 truncates the file and descriptor 2 appends to it, so a tool's output and
        // its errors end up in the same file.
        posix_spawn_file_actions_addopen(&actions, 1, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so argv[0] must be a path; a failed spawn gives -1,
        // which Wait turns into -1.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
        // A tool killed by a signal reports 128 plus the signal number, as a shell does.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    static std::string Text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The editing program, with the lock folder "editor-locks": until told
    // to stop, every 10 ms, locks a seed record, changes its field 900 and
    // writes it back actualized, noting each acknowledged edit.
    int Editor() {
        // This lock folder differs from the loader's "load-locks", which is the situation the test
        // is about.
        tolma_set_host_folders((Dir + "/editor-locks").c_str(), nullptr);
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        TDbSpace* space = Tolmainit();
        // When the database cannot be opened, the child exits with 1 and the test's Wait(editor)
        // check fails.
        if (Tolmainitmst(space, Db.c_str(), 2) != 0 || Tolmainitterm(space, Db.c_str()) != 0) return 1;
        TolmaInitInvContext(space, (Dir + "/cat").c_str(), (Dir + "/cat").c_str(), 0, 0, 0);
        for (int edit = 1; Edits->Stop.load() == 0; ++edit) {
            // The edits cycle through the MFNs: edit 1 goes to MFN 2, edit 49 to MFN 50 and edit
            // 50 to MFN 1.
            const int32_t mfn = 1 + edit % kSeedRecords;
            int32_t rc = TolmaRecLockTime(space, 0, mfn, 5);
            if (rc == 0) {
                const std::string text = "EDIT-" + std::to_string(edit);
                const int32_t index = Tolmafieldn(space, 0, 900, 1);
                // The first field 900 is replaced when the record has one; otherwise a new one is
                // added.
                rc = index > 0 ? Tolmafldrep(space, 0, index, text.c_str()) : Tolmafldadd(space, 0, 900, 0, text.c_str());
                int32_t written = -1, actualized = -1;
                if (rc == 0) rc = TolmaRecUpdateTime(space, 0, 0, 1, 5, &written, &actualized);
                // A write whose actualization failed still counts as a failed edit.
                if (rc == 0) rc = actualized;
                if (written == 0) Edits->Last[mfn].store(edit);
            }
            if (rc == 0) {
                Edits->Made.fetch_add(1);
            } else if (Edits->Failed.fetch_add(1) == 0) {
                Edits->FirstFailure.store(rc);
            }
            ::usleep(10 * 1000);
        }
        Tolmaclose(space);
        return 0;
    }

    std::string Dir, Db;
    TEdits* Edits = nullptr;
};

TEST_F(TwoLockFolders, AnEditorBesideALoadLosesNothing) {
    const std::string loader = TOLMA_LOAD_PATH;
    // The seed is loaded alone, before the editor exists, so that MFNs 1 to 50 are there for it to
    // edit.
    ASSERT_EQ(Wait(Start({loader, "--locks", Dir + "/load-locks", Db, Dir + "/cat", Dir + "/seed.txt"},
                         Dir + "/seed.log")), 0)
        << Text(Dir + "/seed.log");
    const pid_t editor = ::fork();
    // _exit skips the atexit handlers and destructors that the child shares with the test process.
    if (editor == 0) ::_exit(Editor());
    while (Edits->Made.load() + Edits->Failed.load() == 0) ::usleep(1000);
    const int loaded =
        Wait(Start({loader, "--locks", Dir + "/load-locks", Db, Dir + "/cat", Dir + "/load.txt"}, Dir + "/load.log"));
    // The count is read before Stop, so it covers the edits made up to the end of the load.
    const int duringLoad = Edits->Made.load();
    Edits->Stop.store(1);
    EXPECT_EQ(Wait(editor), 0);
    EXPECT_EQ(loaded, 0) << Text(Dir + "/load.log");
    EXPECT_EQ(Edits->Failed.load(), 0) << "first failed edit: " << Edits->FirstFailure.load();
    EXPECT_GE(duringLoad, 3) << "the editor hardly ran beside the load";

    TDbSpace* space = Tolmainit();
    ASSERT_EQ(Tolmainitmst(space, Db.c_str(), 1), 0);
    ASSERT_EQ(Tolmainitterm(space, Db.c_str()), 0);
    // The maximum MFN is one past the last record: 50 + 4000 + 1.
    ASSERT_EQ(Tolmamaxmfn(space), kSeedRecords + kLoadedRecords + 1);
    int lost = 0;
    for (int32_t mfn = 1; mfn <= kSeedRecords + kLoadedRecords; ++mfn) {
        const std::string expected =
            mfn <= kSeedRecords ? "seed-" + std::to_string(mfn) : "load-" + std::to_string(mfn - kSeedRecords);
        // A record counts as lost when it cannot be read or its field 1 is not the identifier from
        // its dump.
        if (TolmaRecord(space, 0, mfn) != 0 || Tolmafield(space, 0, Tolmafieldn(space, 0, 1, 1), nullptr) != expected)
            ++lost;
    }
    EXPECT_EQ(lost, 0) << "records lost or damaged";
    for (int32_t mfn = 1; mfn <= kSeedRecords; ++mfn) {
        const int last = Edits->Last[mfn].load();
        // Records with no acknowledged edit have nothing to check.
        if (last == 0) continue;
        ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
        const std::string text = "EDIT-" + std::to_string(last);
        EXPECT_STREQ(Tolmafield(space, 0, Tolmafieldn(space, 0, 900, 1), nullptr), text.c_str()) << "record " << mfn;
        char key[256];
        std::snprintf(key, sizeof key, "E=%s", text.c_str());
        EXPECT_EQ(Tolmafind(space, key), 0) << key;
        EXPECT_EQ(Tolmanxtpost(space), 0) << key;
        // The term's first posting must be this record, which means the last edit was indexed.
        EXPECT_EQ(Tolmaposting(space, 1), mfn) << key;
    }
    Tolmaclose(space);

    // The output of tolma_dump -i is kept in dump.txt, and it must not contain "DAMAGED".
    EXPECT_EQ(Wait(Start({TOLMA_DUMP_PATH, "-i", Db}, Dir + "/dump.txt")), 0) << Text(Dir + "/dump.txt");
    EXPECT_EQ(Text(Dir + "/dump.txt").find("DAMAGED"), std::string::npos) << Text(Dir + "/dump.txt");
}

}  // namespace
