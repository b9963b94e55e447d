// A load killed and resumed beside another writer: tolma_load of 1,200
// records is killed (SIGKILL) at three points while a writer process adds
// records of its own and rewrites records of the load, and the same command
// is run again after each kill. At the end every record of the file stands
// in the database once, indexed, and the summary of the run that finished
// says how many it wrote and how many it found, per record and in bulk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "include/tolma64.h"
#include "tests/load/other_writer.h"
#include "tests/test_support.h"

extern char** environ;

namespace {

constexpr int kLoaded = 1200;

// Shared between the test and its writer process.
struct TWriterState {
    std::atomic<int> Stop{0};
    std::atomic<int> Added{0};
    std::atomic<int> Rewritten{0};
    std::atomic<int> Failed{0};
};

class ResumedLoad : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma_resumed_load_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::filesystem::create_directory(Dir + "/locks");
        std::ofstream(Dir + "/cat.fst", std::ios::binary) << "1 0 |ID=|v1\n2 4 v200^a\n";
        std::ofstream out(Dir + "/load.txt", std::ios::binary);
        for (int i = 1; i <= kLoaded; ++i)
            out << "#1: load-" << i << "\r\n#200: ^aLoaded book " << i << "\r\n*****\r\n";
        void* shared = ::mmap(nullptr, sizeof(TWriterState), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        State = new (shared) TWriterState;
    }
    void TearDown() override {
        if (State != nullptr) ::munmap(State, sizeof(TWriterState));
        if (!HasFailure()) std::filesystem::remove_all(Dir);
    }

    // Starts the loader on db (with the file input, or the fixture's) with
    // its standard error in Dir/load.log.
    pid_t StartLoad(const std::string& db, bool bulk, const std::string& input = "") {
        std::vector<std::string> args{TOLMA_LOAD_PATH, "--locks", Dir + "/locks"};
        if (bulk) args.push_back("--bulk");
        args.insert(args.end(), {db, Dir + "/cat", input.empty() ? Dir + "/load.txt" : input});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = Dir + "/load.log";
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }
    static int Status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
    std::string Log() const {
        std::ifstream in(Dir + "/load.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The writer process: until told to stop, adds a record of its own or
    // rewrites one of the database's (a loaded one keeps its field 1), each
    // written with its actualization, about every 2 ms.
    int Writer(const std::string& db) {
        tolma_set_host_folders((Dir + "/locks").c_str(), nullptr);
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, db.c_str(), 2) != 0 || Tolmainitterm(space, db.c_str()) != 0) return 1;
        TolmaInitInvContext(space, (Dir + "/cat").c_str(), nullptr, 0, 0, 0);
        for (int n = 1; State->Stop.load() == 0; ++n) {
            const int32_t next = Tolmamaxmfn(space);
            const bool rewrite = n % 3 == 0 && next > 1;
            int32_t rc = 0;
            if (rewrite) {
                rc = TolmaRecLockTime(space, 0, 1 + (n * 7919) % (next - 1), 5);
                if (rc == 0) rc = Tolmafldadd(space, 0, 900, 0, ("rewritten " + std::to_string(n)).c_str());
            } else {
                Tolmanewrec(space, 0);
                Tolmafldadd(space, 0, 1, 0, ("writer-" + std::to_string(n)).c_str());
                Tolmafldadd(space, 0, 200, 0, "^aA record of another writer");
            }
            int32_t written = -1, actualized = -1;
            if (rc == 0) rc = TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized);
            if (rc == 0 && actualized == 0) (rewrite ? State->Rewritten : State->Added).fetch_add(1);
            else if (rc != -602) State->Failed.fetch_add(1);  // -602: a record the loader holds
            ::usleep(2000);
        }
        Tolmaclose(space);
        return 0;
    }

    // For each record of the load, how often it stands in db; next: the
    // database's next MFN.
    std::map<std::string, int> LoadedRecords(const std::string& db, int32_t& next) {
        std::map<std::string, int> seen;
        TDbSpace* space = Tolmainit();
        next = Tolmainitmst(space, db.c_str(), 1) == 0 ? Tolmamaxmfn(space) : 0;
        for (int32_t mfn = 1; mfn < next; ++mfn) {
            if (TolmaRecord(space, 0, mfn) != 0) continue;
            const std::string id = Tolmafield(space, 0, Tolmafieldn(space, 0, 1, 1), "");
            if (id.starts_with("load-")) ++seen[id];
        }
        Tolmaclose(space);
        return seen;
    }

    // The MFNs that a search finds.
    std::vector<int32_t> Search(const std::string& db, const std::string& expression) {
        std::vector<int32_t> mfns;
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, db.c_str(), 1) == 0 && Tolmainitterm(space, db.c_str()) == 0) {
            TIntList* hits = TolmaIntListCreate();
            EXPECT_EQ(TolmaFreeTolmaSearch(space, expression.c_str(), hits), 0);
            for (int32_t i = 0; i < TolmaIntListCount(hits); ++i) mfns.push_back(TolmaIntListItem(hits, i));
            TolmaIntListFree(hits);
        }
        Tolmaclose(space);
        return mfns;
    }

    // The records of the load that stand more than once: how many, and the
    // first few.
    static std::string Twice(const std::map<std::string, int>& seen) {
        std::string first;
        int twice = 0;
        for (const auto& [id, count] : seen) {
            if (count == 1) continue;
            if (++twice <= 5) first += " " + id + " (" + std::to_string(count) + ")";
        }
        return twice == 0 ? std::string() : std::to_string(twice) + " records, such as" + first;
    }

    // For each record of the load in db, the texts of field 200 of the
    // records that hold it.
    std::map<std::string, std::vector<std::string>> Titles(const std::string& db) {
        std::map<std::string, std::vector<std::string>> titles;
        TDbSpace* space = Tolmainit();
        const int32_t next = Tolmainitmst(space, db.c_str(), 1) == 0 ? Tolmamaxmfn(space) : 0;
        for (int32_t mfn = 1; mfn < next; ++mfn) {
            if (TolmaRecord(space, 0, mfn) != 0) continue;
            const std::string id = Tolmafield(space, 0, Tolmafieldn(space, 0, 1, 1), "");
            if (id.starts_with("load-")) titles[id].push_back(Tolmafield(space, 0, Tolmafieldn(space, 0, 200, 1), ""));
        }
        Tolmaclose(space);
        return titles;
    }

    void KillAndResume(bool bulk);
    void EditAndResume(bool bulk);

    std::string Dir;
    TWriterState* State = nullptr;
};

void ResumedLoad::KillAndResume(bool bulk) {
    const std::string db = Dir + (bulk ? "/bulk" : "/each");
    ASSERT_EQ(TolmainitNewDB(db.c_str()), 0);
    const pid_t writer = ::fork();
    if (writer == 0) ::_exit(Writer(db));
    while (State->Added.load() + State->Failed.load() == 0) ::usleep(1000);

    // Each run killed once the database grew by a fifth, a quarter, a third
    // of the file since it started (the writer's records counted too), the
    // same command run again after each kill.
    TDbSpace* watch = Tolmainit();
    ASSERT_EQ(Tolmainitmst(watch, db.c_str(), 1), 0);
    int kills = 0;
    for (const int target : {kLoaded / 5, kLoaded / 4, kLoaded / 3}) {
        const int32_t start = Tolmamaxmfn(watch);
        const pid_t load = StartLoad(db, bulk);
        ASSERT_GT(load, 0);
        int status = 0;
        bool ended = false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(ended = ::waitpid(load, &status, WNOHANG) == load) && Tolmamaxmfn(watch) - start < target &&
               std::chrono::steady_clock::now() < limit) {
            ::usleep(500);
        }
        if (!ended) {
            ::kill(load, SIGKILL);
            ASSERT_EQ(::waitpid(load, &status, 0), load);
            ++kills;
        }
    }
    Tolmaclose(watch);
    int32_t next = 0;
    const std::map<std::string, int> before = LoadedRecords(db, next);
    EXPECT_EQ(Twice(before), "") << "after the kills";
    const int present = static_cast<int>(before.size());
    const pid_t last = StartLoad(db, bulk);
    int status = 0;
    ASSERT_EQ(::waitpid(last, &status, 0), last);
    // The writer goes on until it made its share beside the loads (on a busy
    // machine the loads may all be done first).
    const test_support::THangGuard guard;
    while (State->Added.load() <= 10 && State->Failed.load() == 0 && !guard.Expired()) ::usleep(1000);
    State->Stop.store(1);
    int writerStatus = 0;
    ::waitpid(writer, &writerStatus, 0);
    EXPECT_EQ(Status(writerStatus), 0);
    EXPECT_EQ(State->Failed.load(), 0);
    EXPECT_GE(kills, 1) << "no load was killed part way";
    EXPECT_GT(State->Added.load(), 10) << "the writer hardly ran beside the loads";

    EXPECT_EQ(Status(status), 0) << Log();
    // The records found already stored are those present before it, and the
    // record of a killed run's last commit, which the next writer finished
    // (its frame whole in the journal): at most one more a kill.
    std::smatch counts;
    const std::string log = Log();
    ASSERT_TRUE(std::regex_search(log, counts, std::regex(R"((\d+) records read, (\d+) written, (\d+) already in the )"
                                                          R"(database, 0 passed over)")))
        << log;
    const int written = std::stoi(counts[2]), already = std::stoi(counts[3]);
    EXPECT_EQ(std::stoi(counts[1]), kLoaded) << log;
    EXPECT_EQ(written + already, kLoaded) << log;
    EXPECT_GE(already, present) << log;
    EXPECT_LE(already, present + kills) << log;
    const std::map<std::string, int> after = LoadedRecords(db, next);
    EXPECT_EQ(after.size(), static_cast<size_t>(kLoaded));
    EXPECT_EQ(Twice(after), "");
    // Indexed once each: the word every loaded record holds finds them all.
    EXPECT_EQ(Search(db, "LOADED").size(), static_cast<size_t>(kLoaded));
    EXPECT_EQ(Search(db, "\"ID=LOAD-1\"").size(), 1u);
    EXPECT_EQ(Search(db, "\"ID=LOAD-" + std::to_string(kLoaded) + "\"").size(), 1u);
}

// A load killed part way, its file then edited in place (the same size, the
// edits beyond the first and before the last 64 KiB, so that it is the same
// file to the progress record): records 1500 and 1501, which the killed load
// wrote, and 2900, which it wrote or not, are changed; another program adds
// records; the same command is run again. Every record of the file stands
// once: an edited record that the killed load wrote keeps the text it wrote
// (passed over, and named), one it did not write is written with the new
// text, and no record after an edited one is written again.
void ResumedLoad::EditAndResume(bool bulk) {
    constexpr int kRecords = 4000;
    constexpr int kEdited[] = {1500, 1501, 2900};
    const std::string input = Dir + "/edited.txt";
    std::vector<int64_t> offsets{0};
    {
        std::ofstream out(input, std::ios::binary);
        for (int i = 1; i <= kRecords; ++i) {
            out << "#1: load-" << i << "\r\n#200: ^aLoaded book " << i << " of the catalogue's shelves\r\n*****\r\n";
            offsets.push_back(out.tellp());
        }
    }
    const int64_t size = offsets.back();
    for (const int n : kEdited) {
        ASSERT_GT(offsets[static_cast<size_t>(n - 1)], 64 * 1024) << n;
        ASSERT_LT(offsets[static_cast<size_t>(n)], size - 64 * 1024) << n;
    }
    const std::string db = Dir + (bulk ? "/edited_bulk" : "/edited_each");
    ASSERT_EQ(TolmainitNewDB(db.c_str()), 0);
    TDbSpace* watch = Tolmainit();
    ASSERT_EQ(Tolmainitmst(watch, db.c_str(), 1), 0);
    const pid_t load = StartLoad(db, bulk, input);
    ASSERT_GT(load, 0);
    int status = 0;
    bool ended = false;
    while (!(ended = ::waitpid(load, &status, WNOHANG) == load) && Tolmamaxmfn(watch) <= 2500) ::usleep(500);
    if (!ended) {
        ::kill(load, SIGKILL);
        ASSERT_EQ(::waitpid(load, &status, 0), load);
    }
    // Another program's records, after the killed load's last (its take
    // finishes a commit the kill cut short).
    constexpr int kOthers = 5;
    EXPECT_TRUE(load_test::WriteOtherRecords(watch, 1, "writer-", kOthers));
    Tolmaclose(watch);
    int32_t next = 0;
    const std::map<std::string, int> before = LoadedRecords(db, next);
    ASSERT_GE(before.size(), 1502u) << "killed before the records edited";
    {
        std::fstream edit(input, std::ios::binary | std::ios::in | std::ios::out);
        for (const int n : kEdited) {
            const std::string text = "book " + std::to_string(n) + " of";
            const int64_t start = offsets[static_cast<size_t>(n - 1)];
            std::string record(static_cast<size_t>(offsets[static_cast<size_t>(n)] - start), '\0');
            edit.seekg(start);
            edit.read(record.data(), static_cast<std::streamsize>(record.size()));
            const size_t at = record.find(text);
            ASSERT_NE(at, std::string::npos);
            record.replace(at, 4, "BOOK");
            edit.seekp(start);
            edit.write(record.data(), static_cast<std::streamsize>(record.size()));
        }
    }

    const pid_t resumed = StartLoad(db, bulk, input);
    ASSERT_GT(resumed, 0);
    ASSERT_EQ(::waitpid(resumed, &status, 0), resumed);
    const std::string log = Log();
    int passedOver = 0;
    std::map<std::string, std::vector<std::string>> titles = Titles(db);
    for (const int n : kEdited) {
        SCOPED_TRACE("edited record " + std::to_string(n));
        const std::string id = "load-" + std::to_string(n);
        const bool loaded = before.count(id) > 0;
        ASSERT_EQ(titles[id].size(), 1u);
        const std::string word = loaded ? "book" : "BOOK";
        EXPECT_EQ(titles[id][0], "^aLoaded " + word + " " + std::to_string(n) + " of the catalogue's shelves");
        const std::string named = "edited.txt: record " + std::to_string(n) + " (byte " +
                                  std::to_string(offsets[static_cast<size_t>(n - 1)]) + ") differs from the database's record ";
        EXPECT_EQ(log.find(named) != std::string::npos, loaded) << log;
        passedOver += loaded ? 1 : 0;
    }
    EXPECT_EQ(Status(status), passedOver > 0 ? 1 : 0) << log;
    const std::map<std::string, int> after = LoadedRecords(db, next);
    EXPECT_EQ(after.size(), static_cast<size_t>(kRecords));
    EXPECT_EQ(Twice(after), "");
    EXPECT_EQ(next, kRecords + kOthers + 1) << "a record written twice";
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(log, counts, std::regex(R"((\d+) records read, (\d+) written, (\d+) already in the )"
                                                          R"(database, (\d+) passed over)")))
        << log;
    EXPECT_EQ(std::stoi(counts[1]), kRecords);
    EXPECT_EQ(std::stoi(counts[2]) + std::stoi(counts[3]), kRecords - passedOver);
    EXPECT_EQ(std::stoi(counts[4]), passedOver);
}

TEST_F(ResumedLoad, EachRecordStandsOnceAfterKillsBesideAWriter) { KillAndResume(false); }

TEST_F(ResumedLoad, EachRecordStandsOnceAfterKillsBesideAWriterInBulk) { KillAndResume(true); }

TEST_F(ResumedLoad, AFileEditedInPlaceWritesNoRecordTwice) { EditAndResume(false); }

TEST_F(ResumedLoad, AFileEditedInPlaceWritesNoRecordTwiceInBulk) { EditAndResume(true); }

}  // namespace
