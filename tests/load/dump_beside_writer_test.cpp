// tolma_dump's checks beside a writer: run again and again while another
// process commits new records and rewrites (each with its indexing, new terms
// splitting nodes), the checker reads one committed state and finds the
// files sound and every record with its postings; once the writer has
// stopped, it still names real damage (an entry past the master file's
// next-record offset, a term's postings outside the inverted file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "include/tolma64.h"
#include "tests/test_support.h"

extern char** environ;

namespace {

constexpr int kRecords = 2000;
constexpr int kDumps = 12;

std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a tool with its standard output and error in output; its exit status.
int RunTool(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Writes a big-endian word at offset of the file.
void PatchWord(const std::string& path, int64_t offset, uint32_t value) {
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    std::fstream io(path, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(offset);
    io.write(bytes, 4);
}

class DumpBesideWriter : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma_dump_writer_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        Db = Dir + "/CAT";
        std::filesystem::create_directory(Dir + "/locks");
        std::ofstream(Dir + "/cat.fst", std::ios::binary) << "1 0 |ID=|v1\n2 4 v200^a\n";
        std::ofstream out(Dir + "/load.txt", std::ios::binary);
        for (int i = 1; i <= kRecords; ++i)
            out << "#1: load-" << i << "\r\n#200: ^aBook " << i << " of the word w" << i % 300 << "\r\n*****\r\n";
        out.close();
        ASSERT_EQ(RunTool({TOLMA_LOAD_PATH, "--bulk", "--locks", Dir + "/locks", Db, Dir + "/cat", Dir + "/load.txt"},
                      Dir + "/load.log"),
                  0)
            << Text(Dir + "/load.log");
        void* shared = ::mmap(nullptr, sizeof(std::atomic<int>) * 2, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                              -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        Stop = new (shared) std::atomic<int>(0);
        Commits = new (Stop + 1) std::atomic<int>(0);
    }
    void TearDown() override {
        if (Stop != nullptr) ::munmap(Stop, sizeof(std::atomic<int>) * 2);
        if (!HasFailure()) std::filesystem::remove_all(Dir);
    }

    // The writer: until told to stop, a new record or a rewrite of one, each
    // with its indexing, the titles' words new ones (terms inserted, nodes
    // split) or old ones (postings added and removed).
    int Writer() {
        tolma_set_host_folders((Dir + "/locks").c_str(), nullptr);
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, Db.c_str(), 2) != 0 || Tolmainitterm(space, Db.c_str()) != 0) return 1;
        TolmaInitInvContext(space, (Dir + "/cat").c_str(), nullptr, 0, 0, 0);
        for (int n = 1; Stop->load() == 0; ++n) {
            const std::string title = "^aCommit " + std::to_string(n) + " new" + std::to_string(n) + " w" +
                                      std::to_string(n % 300);
            int32_t rc = 0;
            if (n % 2 == 0) {
                rc = TolmaRecLockTime(space, 0, 1 + (n * 7919) % kRecords, 5);
                if (rc == 0) rc = Tolmafldrep(space, 0, Tolmafieldn(space, 0, 200, 1), title.c_str());
            } else {
                Tolmanewrec(space, 0);
                Tolmafldadd(space, 0, 1, 0, ("writer-" + std::to_string(n)).c_str());
                Tolmafldadd(space, 0, 200, 0, title.c_str());
            }
            int32_t written = -1, actualized = -1;
            if (rc == 0) rc = TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized);
            if (rc != 0 || actualized != 0) return 2;
            Commits->fetch_add(1);
        }
        Tolmaclose(space);
        return 0;
    }

    std::string Dir, Db;
    std::atomic<int>* Stop = nullptr;
    std::atomic<int>* Commits = nullptr;
};

TEST_F(DumpBesideWriter, FindsTheFilesSoundWhileTheyChangeAndNamesRealDamage) {
    const pid_t writer = ::fork();
    if (writer == 0) ::_exit(Writer());
    // Waits until the writer made more than `commits` commits; false when it
    // ended first or the guard expired.
    test_support::THangGuard guard;
    int status = 0;
    bool ended = false;
    const auto committedPast = [&](int commits) {
        while (Commits->load() <= commits) {
            if (guard.Expired()) return false;
            if (::waitpid(writer, &status, WNOHANG) == writer) {
                ended = true;
                return false;
            }
            ::usleep(200);
        }
        return true;
    };
    // Each check starts after at least one commit more than the one before,
    // so that each reads another state with the writer at work beside it;
    // they go on until kDumps were made and half of them were made at one
    // committed state (a check whose every try lost its snapshot to the
    // writer answers 2 and says so).
    bool committing = committedPast(19);
    int sound = 0, runs = 0;
    for (int last = Commits->load(); committing && (runs < kDumps || sound < kDumps / 2) && !guard.Expired();
         ++runs, last = Commits->load()) {
        const std::string output = Dir + "/dump" + std::to_string(runs) + ".txt";
        const int dumped = RunTool({TOLMA_DUMP_PATH, "-i", "-x", Dir + "/cat", "-r", "1-1", Db}, output);
        EXPECT_NE(dumped, 1) << Text(output);
        EXPECT_EQ(Text(output).find("DAMAGED"), std::string::npos) << Text(output);
        if (dumped == 0) ++sound;
        committing = committedPast(last);
    }
    Stop->store(1);
    if (!ended) {
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(ended) << "the writer ended before the checks were made";
    EXPECT_TRUE(committing) << "the writer made no commit beside a check in " << test_support::THangGuard::kLimit.count()
                            << " s";
    EXPECT_GE(runs, kDumps) << "the checks were not all made in " << test_support::THangGuard::kLimit.count() << " s";
    EXPECT_GE(sound, kDumps / 2) << "too few checks finished at one committed state, of " << runs;

    // At rest the files are sound and every record has its postings; then
    // damaged, one fault at a time.
    ASSERT_EQ(RunTool({TOLMA_DUMP_PATH, "-i", "-x", Dir + "/cat", "-r", "1-1", Db}, Dir + "/rest.txt"), 0)
        << Text(Dir + "/rest.txt");
    EXPECT_NE(Text(Dir + "/rest.txt").find(" records compared: they agree"), std::string::npos)
        << Text(Dir + "/rest.txt");
    struct Case {
        const char* what;
        std::string file;
        int64_t at;        // a big-endian word
        uint32_t value;
        const char* named;
    } cases[] = {
        // Record 5's entry: its offset far past the next-record offset.
        {"an entry", Db + ".xrf", 4 * 12, 0x7fff0000u, "mfn 5: entry at "},
        // The first term of the first leaf: its postings' offset, low word.
        {"a term's postings", Db + ".l01", 16 + 4, 0x7fff0000u, "outside the logical file"},
    };
    for (const Case& c : cases) {
        std::ifstream in(c.file, std::ios::binary);
        in.seekg(c.at);
        char saved[4] = {};
        in.read(saved, 4);
        in.close();
        PatchWord(c.file, c.at, c.value);
        const std::string output = Dir + "/damaged.txt";
        EXPECT_EQ(RunTool({TOLMA_DUMP_PATH, "-i", "-r", "1-1", Db}, output), 1) << c.what << "\n" << Text(output);
        EXPECT_NE(Text(output).find("DAMAGED"), std::string::npos) << c.what << "\n" << Text(output);
        EXPECT_NE(Text(output).find(c.named), std::string::npos) << c.what << "\n" << Text(output);
        std::fstream io(c.file, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(c.at);
        io.write(saved, 4);
    }
    EXPECT_EQ(RunTool({TOLMA_DUMP_PATH, "-i", "-r", "1-1", Db}, Dir + "/rest.txt"), 0) << Text(Dir + "/rest.txt");
}

}  // namespace
