// tools/tolma_load end to end: small ISO 2709 and text-dump files loaded per
// record and in bulk into fresh databases, read back through the exports.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "include/tolma64.h"

extern char** environ;

namespace {

const char* const kFst =
    "1 0 (|A=|v700^a|%|)\n"
    "2 4 v200^a,' ',v200^e\n"
    "3 0 |Y=|v210^d\n";

// ISO 2709 with byte 31 subfields (tag, text) ...
std::string Iso(const std::vector<std::pair<int, std::string>>& fields) {
    std::string directory, data;
    char entry[16];
    for (const auto& [tag, text] : fields) {
        std::snprintf(entry, sizeof entry, "%03d%04zu%05zu", tag, text.size() + 1, data.size());
        directory += entry;
        data += text + '\x1e';
    }
    directory += '\x1e';
    char leader[32];
    std::snprintf(leader, sizeof leader, "%05zunam  22%05zu   450 ", 24 + directory.size() + data.size() + 1,
                  24 + directory.size());
    return std::string(leader, 24) + directory + data + '\x1d';
}

// ... and a text dump with "^" subfields.
const char* const kDump =
    "#200: ^aThe seagull\r\n#700: ^aChekhov\r\n#210: ^d1896\r\n*****\r\n"
    "#200: ^aAnna Karenina\r\n#700: ^aTolstoy\r\n*****\r\n";

class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma_loader_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::filesystem::create_directory(Dir + "/locks");
        std::ofstream(Dir + "/books.fst", std::ios::binary) << kFst;
        std::ofstream(Dir + "/books.stw", std::ios::binary) << "AND\nTHE\n";
        std::ofstream(Dir + "/one.iso", std::ios::binary)
            << Iso({{200, "\x1f" "aWar\x1f" "eand peace"}, {700, "\x1f" "aTolstoy"}, {210, "\x1f" "d1869"}});
        std::ofstream(Dir + "/two.txt", std::ios::binary) << kDump;
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(Dir);
    }

    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), {TOLMA_LOAD_PATH, "--locks", Dir + "/locks"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // term -> postings as "mfn/tag/occ/pos", and the records not actualized.
    std::map<std::string, std::vector<std::string>> Index(const std::string& db, int32_t& notActualized,
                                                           int32_t& next) {
        std::map<std::string, std::vector<std::string>> out;
        TDbSpace* r = Tolmainit();
        EXPECT_EQ(Tolmainitmst(r, db.c_str(), 1), 0);
        EXPECT_EQ(Tolmainitterm(r, db.c_str()), 0);
        char key[512] = "";
        int32_t rc = Tolmafind(r, key);
        while (rc != -203 && rc != -401 && key[0] != '\0' && out.count(key) == 0) {
            auto& list = out[key];
            while (Tolmanxtpost(r) == 0) {
                list.push_back(std::to_string(Tolmaposting(r, 1)) + "/" + std::to_string(Tolmaposting(r, 2)) + "/" +
                               std::to_string(Tolmaposting(r, 3)) + "/" + std::to_string(Tolmaposting(r, 4)));
            }
            rc = Tolmanxtterm(r, key);
        }
        TIntList* pending = TolmaIntListCreate();
        TolmaNotActList(r, pending);
        notActualized = TolmaIntListCount(pending);
        TolmaIntListFree(pending);
        next = Tolmamaxmfn(r);
        Tolmaclose(r);
        return out;
    }

    std::string Dir;
};

TEST_F(Loader, PerRecordAndBulkGiveTheSameIndexedDatabase) {
    ASSERT_EQ(Run({Dir + "/each", Dir + "/books", Dir + "/one.iso", Dir + "/two.txt"}), 0);
    ASSERT_EQ(Run({"--bulk", "--durability", "none", Dir + "/bulk", Dir + "/books", Dir + "/one.iso", Dir + "/two.txt"}),
              0);
    ASSERT_EQ(Run({"--durability", "full", Dir + "/full", Dir + "/books", Dir + "/one.iso", Dir + "/two.txt"}), 0);
    int32_t pending = -1, next = 0;
    const auto each = Index(Dir + "/each", pending, next);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(next, 4);
    const auto bulk = Index(Dir + "/bulk", pending, next);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(next, 4);
    EXPECT_EQ(each, bulk);
    EXPECT_EQ(each, Index(Dir + "/full", pending, next));
    EXPECT_EQ(pending, 0);
    const std::map<std::string, std::vector<std::string>> expected = {
        {"A=CHEKHOV", {"2/1/1/1"}},       {"A=TOLSTOY", {"1/1/1/1", "3/1/1/1"}},
        {"ANNA", {"3/2/1/1"}},            {"KARENINA", {"3/2/1/2"}},
        {"PEACE", {"1/2/1/3"}},           {"SEAGULL", {"2/2/1/2"}},
        {"WAR", {"1/2/1/1"}},             {"Y=1869", {"1/3/1/1"}},
        {"Y=1896", {"2/3/1/1"}},
    };
    EXPECT_EQ(each, expected);

    TDbSpace* r = Tolmainit();
    ASSERT_EQ(Tolmainitmst(r, (Dir + "/each").c_str(), 1), 0);
    ASSERT_EQ(TolmaRecord(r, 0, 1), 0);
    EXPECT_STREQ(Tolmafield(r, 0, Tolmafieldn(r, 0, 200, 1), ""), "^aWar^eand peace");
    Tolmaclose(r);
}

TEST_F(Loader, DamagedFileStopsTheLoadAfterWhatCameBefore) {
    std::ofstream(Dir + "/bad.txt", std::ios::binary) << "#200: ^aGood\n*****\nbroken line\n";
    EXPECT_EQ(Run({"--bulk", Dir + "/db", Dir + "/books", Dir + "/bad.txt"}), 1);
    int32_t pending = -1, next = 0;
    const auto index = Index(Dir + "/db", pending, next);
    EXPECT_EQ(next, 2);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(index.count("GOOD"), 1u);
}

TEST_F(Loader, UsageAndMissingFilesAreReported) {
    EXPECT_EQ(Run({Dir + "/db", Dir + "/books"}), 2);
    EXPECT_EQ(Run({"--fast", Dir + "/db", Dir + "/books", Dir + "/one.iso"}), 2);
    EXPECT_EQ(Run({"--durability", "fast", Dir + "/db", Dir + "/books", Dir + "/one.iso"}), 2);
    EXPECT_EQ(Run({Dir + "/db", Dir + "/nofst", Dir + "/one.iso"}), 1);
    EXPECT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/missing.iso"}), 1);
}

}  // namespace
