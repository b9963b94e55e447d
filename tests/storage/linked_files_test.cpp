// One database reached through per-file links from another folder: two
// processes write it at the level ordered, one through each folder. Through
// symbolic links both meet one lock and one journal, and every acknowledged
// record is there; through hard links (which no path resolution can bring
// together) the database is not written, so nothing acknowledged is lost.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "engine/journal/journal_place.h"
#include "engine/storage/master_check.h"
#include "record_test_util.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRecordsEach = 300;
const char* const kExtensions[] = {".mst", ".xrf", ".ifp", ".l01", ".n01"};

enum class Link { kSymbolic, kHard };

class LinkedFiles : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        Root = record_test::MakeScratchFolder("linked");
        ASSERT_FALSE(Root.empty());
        fs::create_directory(Root + "/real");
        fs::create_directory(Root + "/other");
        ASSERT_EQ(TolmainitNewDB((Root + "/real/CAT").c_str()), 0);
        for (const char* extension : kExtensions) {
            const std::string target = Root + "/real/CAT" + extension;
            const std::string link = Root + "/other/CAT" + extension;
            if (GetParam() == Link::kSymbolic) fs::create_symlink(target, link);
            else fs::create_hard_link(target, link);
        }
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(Root, ec);
    }

    // In a child: adds kRecordsEach records through base at ordered, noting
    // the identifier (field 1) of each acknowledged one in ackFile. Exit
    // status 0 when it could open the database.
    static int Writer(const std::string& base, const std::string& tag, const std::string& ackFile) {
        TolmaDurability(1);
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, base.c_str(), 1) != 0) return 10;
        std::ofstream acks(ackFile);
        for (int i = 0; i < kRecordsEach; ++i) {
            const std::string id = tag + "-" + std::to_string(i);
            Tolmanewrec(space, 0);
            Tolmafldadd(space, 0, 1, 0, id.c_str());
            Tolmafldadd(space, 0, 200, 0, ("^aA title of record " + id).c_str());
            Tolmafldadd(space, 0, 700, 0, "^aAuthor^bA.");
            Tolmafldadd(space, 0, 910, 0, "^aE^b123^c20240101");
            if (TolmaRecUpdate0(space, 0, 0) == 0) acks << id << '\n';
        }
        acks.close();
        Tolmaclose(space);
        return 0;
    }

    // Runs the two writers side by side; answers the acknowledged identifiers.
    std::set<std::string> WriteThroughBothFolders() {
        const struct {
            const char* folder;
            const char* tag;
        } writers[] = {{"/real/CAT", "real"}, {"/other/CAT", "other"}};
        pid_t pids[2];
        for (int w = 0; w < 2; ++w) {
            pids[w] = ::fork();
            if (pids[w] == 0) ::_exit(Writer(Root + writers[w].folder, writers[w].tag, AckFile(w)));
        }
        std::set<std::string> acked;
        for (int w = 0; w < 2; ++w) {
            int status = 0;
            EXPECT_EQ(::waitpid(pids[w], &status, 0), pids[w]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << writers[w].folder;
            std::ifstream in(AckFile(w));
            for (std::string id; std::getline(in, id);) acked.insert(id);
        }
        return acked;
    }

    // The identifiers of the records readable through the real folder, after
    // the master file's checks.
    std::set<std::string> Readable() {
        std::set<std::string> ids;
        TDbSpace* space = Tolmainit();
        EXPECT_EQ(Tolmainitmst(space, (Root + "/real/CAT").c_str(), 1), 0);
        const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(report.Ok()) << report.Text();
        for (int32_t mfn = 1; mfn < Tolmamaxmfn(space); ++mfn) {
            if (TolmaRecord(space, 0, mfn) != 0) {
                ADD_FAILURE() << "record " << mfn << " cannot be read";
                continue;
            }
            ids.insert(Tolmafield(space, 0, 1, nullptr));
        }
        Tolmaclose(space);
        return ids;
    }

    std::string AckFile(int writer) const { return Root + "/acks" + std::to_string(writer); }
    std::string Root;
};

TEST_P(LinkedFiles, TwoWritersThroughTwoFoldersLoseNothing) {
    const std::set<std::string> acked = WriteThroughBothFolders();
    const std::set<std::string> readable = Readable();
    EXPECT_FALSE(fs::exists(Root + "/other/CAT.jnl")) << "a second journal beside the links";
    if (GetParam() == Link::kSymbolic) {
        EXPECT_EQ(acked.size(), 2u * kRecordsEach);
        EXPECT_EQ(readable, acked);
        EXPECT_EQ(tolma::JournalPathOfDatabase(Root + "/other/CAT"), fs::canonical(Root + "/real").string() + "/CAT.jnl");
        return;
    }
    // Hard links: refused through either folder while the other link exists
    // (to a process that did not hold the database before the link was
    // made), the plain write with -400, the guarded one with -300.
    EXPECT_TRUE(acked.empty()) << acked.size() << " writes acknowledged";
    EXPECT_EQ(readable, acked);
    const pid_t refused = ::fork();
    if (refused == 0) {
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, (Root + "/real/CAT").c_str(), 1) != 0) ::_exit(1);
        Tolmanewrec(space, 0);
        Tolmafldadd(space, 0, 1, 0, "refused");
        if (TolmaRecUpdate0(space, 0, 0) != -400) ::_exit(2);
        int32_t written = 0, actualized = 0;
        if (TolmaRecUpdateTime(space, 0, 0, 0, 1, &written, &actualized) != -300) ::_exit(3);
        Tolmaclose(space);
        ::_exit(0);
    }
    int refusedStatus = 0;
    ASSERT_EQ(::waitpid(refused, &refusedStatus, 0), refused);
    EXPECT_TRUE(WIFEXITED(refusedStatus) && WEXITSTATUS(refusedStatus) == 0)
        << "exit " << WEXITSTATUS(refusedStatus) << ": 1 no open, 2 the plain write, 3 the guarded one";
    for (const char* extension : kExtensions) fs::remove(Root + "/other/CAT" + extension);
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(Writer(Root + "/real/CAT", "after", AckFile(0)));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Readable().size(), static_cast<size_t>(kRecordsEach)) << "the database stayed refused once alone";
}

INSTANTIATE_TEST_SUITE_P(Kinds, LinkedFiles, ::testing::Values(Link::kSymbolic, Link::kHard),
                         [](const ::testing::TestParamInfo<Link>& info) {
                             return info.param == Link::kSymbolic ? "Symbolic" : "Hard";
                         });

}  // namespace
