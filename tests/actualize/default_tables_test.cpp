// A host program that never loads the character tables: its records are
// indexed as with the built-in default tables, and writing them again once the
// tables are loaded changes nothing wrong. Run in a child process, which
// starts with the tables of a process that never loaded them.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/config/config_calls.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

using namespace actualize_test;

// The catalogue's keyword line (a format run by the library's tables) and the
// title's words (cut by the context's alphabet table).
constexpr const char* kKeywordFst = "6 0 (|KW=|v610^a|%|)\n2 4 v200^a\n";

// The MFNs of the postings of term, in the database opened as space.
std::vector<int32_t> PostingsOf(TDbSpace* space, const char* term) {
    std::vector<int32_t> mfns;
    char key[64];
    std::snprintf(key, sizeof key, "%s", term);
    if (Tolmafind(space, key) != 0) return mfns;
    while (Tolmanxtpost(space) == 0) mfns.push_back(Tolmaposting(space, 1));
    return mfns;
}

class DefaultTables : public ActualizeDb {
protected:
    void SetUp() override { Create(kKeywordFst, ""); }

    // Runs body in a child that starts with no tables loaded; its exit code.
    static int InChild(const std::function<int()>& body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            tolma::ForgetCharacterTables();
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

TEST_F(DefaultTables, AHostThatNeverLoadsThemIndexesItsRecords) {
    const int rc = InChild([&] {
        // Tolmainit, Tolmainitmst, Tolmainitterm, TolmaInitInvContext, as
        // such a host opens a database: no tolma_uatab_init, no TolmaInitUACTAB.
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, Base.c_str(), 1) != 0 || Tolmainitterm(space, Base.c_str()) != 0) return 10;
        TolmaInitInvContext(space, Base.c_str(), nullptr, 0, 0, 0);
        Tolmanewrec(space, 0);
        Tolmafldadd(space, 0, 610, 0, "^aZEDB");
        Tolmafldadd(space, 0, 200, 0, "^aRiver night");
        int32_t written = -1, actualized = -1;
        if (TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized) != 0 || written != 0 || actualized != 0)
            return 11;
        if (PostingsOf(space, "KW=ZEDB") != std::vector<int32_t>{1}) return 12;
        if (PostingsOf(space, "NIGHT") != std::vector<int32_t>{1}) return 16;
        // The tables loaded now, the same record written again.
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        TolmaInitUACTAB(space);
        if (TolmaRecord(space, 0, 1) != 0) return 13;
        if (TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized) != 0 || written != 0 || actualized != 0)
            return 14;
        if (PostingsOf(space, "KW=ZEDB") != std::vector<int32_t>{1}) return 15;
        Tolmaclose(space);
        return 0;
    });
    EXPECT_EQ(rc, 0);
    ExpectIndexExact();
    ExpectInvertedFileSound(Base);
}

// A context that never had tables copied into it, in a process that loaded
// them, takes the loaded ones: its words are words.
TEST_F(DefaultTables, AContextWithoutTablesTakesTheLoadedOnes) {
    TDbSpace* bare = OpenDatabase(Base, 1);
    ASSERT_NE(bare, nullptr);
    std::memset(bare->AlphabetTable, 0, sizeof bare->AlphabetTable);  // as Tolmainit leaves it
    ASSERT_EQ(Tolmanewrec(bare, 0), 0);
    ASSERT_EQ(Tolmafldadd(bare, 0, 200, 0, "^aWinter garden"), 0);
    int32_t written = -1, actualized = -1;
    EXPECT_EQ(TolmaRecUpdateTime(bare, 0, 0, 1, 30, &written, &actualized), 0);
    EXPECT_EQ(actualized, 0);
    EXPECT_EQ(PostingsOf(bare, "GARDEN"), std::vector<int32_t>{1});
    EXPECT_NE(bare->AlphabetTable['A' - 1], 0) << "the context kept no table";
    Tolmaclose(bare);
    ExpectIndexExact();
}

}  // namespace
