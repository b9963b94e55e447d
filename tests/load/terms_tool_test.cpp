// tools/tolma_terms on a small loaded database: its help, usage errors, a
// listing that stays within the index prefix asked for, and a starting key
// typed in lower case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// posix_spawn is handed this environment, so each child runs with the test's environment.
extern char** environ;

namespace {

// Status stays -1 when the spawn fails or the child ends by a signal. Out and Err then stay empty
// or hold what the child wrote.
struct TRun {
    int Status = -1;
    std::string Out, Err;
};

class TermsTool : public ::testing::Test {
protected:
    // Each test gets its own temporary directory holding a database loaded from three records. If
    // the load fails, the ASSERT ends the test before any case runs.
    void SetUp() override {
        char pattern[] = "/tmp/tolma_terms_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::filesystem::create_directory(Dir + "/locks");
        // The first line indexes field 700 under "A=", the second the words of field 200 under
        // "K=". As the expected listings show, "Garden party" yields both GARDEN and PARTY.
        std::ofstream(Dir + "/books.fst", std::ios::binary) << "1 0 (|A=|v700|%|)\n2 8 '/K=/',v200\n";
        // "Garden" stands in two records, which gives K=GARDEN its count of 2. Brontë and Émile
        // carry non-ASCII letters for the upper-casing cases.
        std::ofstream(Dir + "/books.txt", std::ios::binary)
            << "#200: Garden\n#700: Austen\n*****\n#200: Garden party\n#700: Brontë\n*****\n"
               "#200: Émile\n#700: Rousseau\n*****\n";
        ASSERT_EQ(Run({TOLMA_LOAD_PATH, "--locks", Dir + "/locks", Dir + "/db", Dir + "/books", Dir + "/books.txt"})
                      .Status,
                  0);
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(Dir);
    }

    // Both output streams go to files in Dir, truncated on each run, and are read back after
    // waitpid. So only the latest run's output is seen.
    TRun Run(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = Dir + "/out.txt", err = Dir + "/err.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        TRun run;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return run;
        int status = 0;
        waitpid(pid, &status, 0);
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = Read(out);
        run.Err = Read(err);
        return run;
    }
    // The tool's path goes in front, so the cases list only its arguments.
    TRun Terms(std::vector<std::string> args) {
        args.insert(args.begin(), TOLMA_TERMS_PATH);
        return Run(std::move(args));
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string Dir;
};

// Each line shows a right-aligned count 8 characters wide, two spaces, then the term. "A=B" runs
// on to A=ROUSSEAU but stops before K=, so the prefix kept is the part through "=". Émile sorts
// after "K=Z", and a COUNT of 0 lists nothing yet still exits 0.
TEST_F(TermsTool, ListsFromAKeyWithinItsPrefix) {
    const std::string db = Dir + "/db";
    struct Case {
        std::vector<std::string> Args;
        std::string Out;
    } cases[] = {
        // The authors end where the keywords begin, however many were asked for.
        {{db, "A=", "400"}, "       1  A=AUSTEN\n       1  A=BRONTË\n       1  A=ROUSSEAU\n"},
        {{db, "A=B"}, "       1  A=BRONTË\n       1  A=ROUSSEAU\n"},
        {{db, "K=", "2"}, "       2  K=GARDEN\n       1  K=PARTY\n"},
        // The key is upper-cased as the dictionary holds its terms.
        {{db, "k=garden", "1"}, "       2  K=GARDEN\n"},
        {{db, "a=brontë", "1"}, "       1  A=BRONTË\n"},
        // A key that is no term starts at the next one; past the last, nothing.
        {{db, "K=Z"}, "       1  K=ÉMILE\n"},
        {{db, "K=ÉZ"}, ""},
        // Without a prefix the listing runs on across prefixes.
        {{db, "", "4"}, "       1  A=AUSTEN\n       1  A=BRONTË\n       1  A=ROUSSEAU\n       2  K=GARDEN\n"},
        {{db, "A=ROUSSEAU", "0"}, ""},
    };
    for (const Case& c : cases) {
        const TRun run = Terms(c.Args);
        EXPECT_EQ(run.Status, 0) << c.Args[1] << run.Err;
        EXPECT_EQ(run.Out, c.Out) << c.Args[1];
    }
}

// Help goes to standard output with status 0. Usage errors give status 2, the usage line on
// standard error and nothing on standard output. A database that cannot be opened gives status 1.
TEST_F(TermsTool, HelpAndUsageErrors) {
    for (const char* help : {"--help", "-h"}) {
        const TRun run = Terms({help});
        EXPECT_EQ(run.Status, 0) << help;
        EXPECT_EQ(run.Out.rfind("usage: tolma_terms DATABASE [FROM [COUNT]]\n", 0), 0u) << run.Out;
        EXPECT_EQ(run.Err, "");
    }
    // In order: no arguments, an unknown option, a non-numeric COUNT, a negative COUNT, and one
    // argument too many.
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"--verbose", Dir + "/db"}, {Dir + "/db", "A=", "many"}, {Dir + "/db", "A=", "-1"},
        {Dir + "/db", "A=", "1", "extra"},
    };
    for (const auto& args : wrong) {
        const TRun run = Terms(args);
        EXPECT_EQ(run.Status, 2) << args.size();
        EXPECT_EQ(run.Err.rfind("usage: tolma_terms", 0), 0u) << run.Err;
        EXPECT_EQ(run.Out, "");
    }
    const TRun missing = Terms({Dir + "/nothing"});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find("cannot open the inverted file of " + Dir + "/nothing"), std::string::npos);
}

}  // namespace
