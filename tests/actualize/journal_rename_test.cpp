// The journal renamed, removed or replaced beside working writers: the writer
// lock lies on the master file, so no such change lets a second writer in,
// and every commit goes to the journal at the journal's path. Two writer
// processes of guarded, indexed records; the writer-lock holders sampled
// from /proc/locks all along. Readers beside such a writer answer one
// committed state, checked against the states the writer's operations make.
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal/database_lock.h"
#include "engine/journal/file_access.h"
#include "engine/journal/named_mutex.h"
#include "engine/storage/master_check.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/actualize/committed_states.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace actualize_test;

// The index definition: one term per record, its identifier.
constexpr const char* kIdFst = "1 0 |ID=|v1\n";

// One acknowledged write: the MFN the record got and its identifier.
struct TAck {
    int32_t Mfn;
    char Id[24];
};

// In a child: writes `count` new records "TAG-i" through TolmaRecUpdateTime
// with their indexing, `pauseMs` apart, reporting each acknowledged one on fd.
// Exit code 0, or 10 + what went wrong.
int WriteRecords(const std::string& base, const std::string& tag, int count, int pauseMs, int fd) {
    TolmaDurability(0);
    TDbSpace* space = OpenDatabase(base, 2);
    if (space == nullptr) return 10;
    for (int i = 0; i < count; ++i) {
        const std::string id = tag + "-" + std::to_string(i);
        Tolmanewrec(space, 0);
        Tolmafldadd(space, 0, 1, 0, id.c_str());
        Tolmafldadd(space, 0, 200, 0, ("^aThe record " + id).c_str());
        int32_t written = -1, actualized = -1;
        const int32_t rc = TolmaRecUpdateTime(space, 0, 0, 1, 120, &written, &actualized);
        if (rc != 0 || written != 0 || actualized != 0) {
            std::fprintf(stderr, "%s: TolmaRecUpdateTime %d, write %d, actualization %d\n", id.c_str(), rc, written,
                         actualized);
            return 11;
        }
        TAck ack{Tolmamfn(space, 0), {}};
        std::snprintf(ack.Id, sizeof ack.Id, "%s", id.c_str());
        if (::write(fd, &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) return 12;
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    Tolmaclose(space);
    return 0;
}

// A writer process and the acknowledgements read from it.
struct TWriter {
    pid_t Pid = -1;
    int Fd = -1;
    std::vector<TAck> Acks;

    void Start(const std::function<int(int)>& body) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        Pid = ::fork();
        ASSERT_GE(Pid, 0);
        if (Pid == 0) {
            ::close(fds[0]);
            ::_exit(body(fds[1]));
        }
        ::close(fds[1]);
        Fd = fds[0];
        ::fcntl(Fd, F_SETFL, O_NONBLOCK);
    }
    // Reads what has come; false once the writer closed its end.
    bool Poll() {
        TAck ack;
        for (;;) {
            const ssize_t got = ::read(Fd, &ack, sizeof ack);
            if (got == static_cast<ssize_t>(sizeof ack)) {
                Acks.push_back(ack);
                continue;
            }
            if (got == 0) return false;
            if (got > 0) ADD_FAILURE() << "a report cut in two";
            return true;  // EAGAIN: nothing more for now
        }
    }
    // The exit code.
    int Finish() {
        while (Poll()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::close(Fd);
        int status = 0;
        ::waitpid(Pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// The write locks of open file descriptions held now on the writer-lock
// places of the database: byte 2^40 of the lock file, byte 0 of any of the
// journals (the journal, and the file it was renamed to); -1 when this
// sample cannot tell. /proc/locks lines: "N: OFDLCK ADVISORY WRITE -1
// MAJ:MIN:INODE START END". The kernel lists the locks of one read at one
// moment only while they fit in a page: a longer list (other programs' locks)
// is no sample.
int WriterLockHolders(dev_t device, ino_t master, const std::set<ino_t>& journals) {
    const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    std::string text(4096, '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (got < 0 || got >= static_cast<ssize_t>(text.size())) return -1;
    text.resize(static_cast<size_t>(got));
    int holders = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        char kind[16], advisory[16], mode[16], start[32];
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        int pid = 0;
        if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %d %x:%x:%lu %31s", kind, advisory, mode, &pid, &major,
                        &minor, &inode, start) != 8)
            continue;
        if (std::strcmp(kind, "OFDLCK") != 0 || std::strcmp(mode, "WRITE") != 0) continue;
        if (major != ::major(device) || minor != ::minor(device)) continue;
        const bool onMaster = inode == master && std::string(start) == std::to_string(tolma::kWriterLockByte);
        const bool onJournal = journals.count(static_cast<ino_t>(inode)) != 0 && std::string(start) == "0";
        if (onMaster || onJournal) ++holders;
    }
    return holders;
}

struct stat StatOf(const std::string& path) {
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st;
}

ino_t InodeOf(const std::string& path) { return StatOf(path).st_ino; }

class JournalRename : public ActualizeDb {
protected:
    void SetUp() override { Create(kIdFst, ""); }

    // Every acknowledged record has an MFN of its own and reads its own
    // identifier, its term finds it alone, and the files pass their checks.
    void ExpectEveryAckedRecord(const std::vector<TAck>& acks, size_t expected) {
        EXPECT_EQ(acks.size(), expected);
        std::map<int32_t, std::string> byMfn;
        for (const TAck& ack : acks) {
            const auto [it, added] = byMfn.emplace(ack.Mfn, ack.Id);
            EXPECT_TRUE(added) << "MFN " << ack.Mfn << " acknowledged for " << it->second << " and " << ack.Id;
        }
        TDbSpace* reader = OpenDatabase(Base, 2);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(Tolmamaxmfn(reader), static_cast<int32_t>(expected) + 1);
        const tolma::TMasterCheckReport master = tolma::CheckMasterFile(*reader);
        EXPECT_TRUE(master.Ok()) << master.Text();
        int wrong = 0;
        for (const auto& [mfn, id] : byMfn) {
            const bool reads = TolmaRecord(reader, 0, mfn) == 0 && Tolmafield(reader, 0, 1, nullptr) == id;
            char term[64];
            std::snprintf(term, sizeof term, "ID=%s", id.c_str());
            for (char* c = term; *c != '\0'; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
            const bool found = Tolmafind(reader, term) == 0 && Tolmanxtpost(reader) == 0 &&
                               Tolmaposting(reader, 1) == mfn && Tolmanxtpost(reader) != 0;
            if ((!reads || !found) && wrong++ < 5) {
                ADD_FAILURE() << "MFN " << mfn << " (" << id << "): " << (reads ? "" : "does not read its text ")
                              << (found ? "" : "its term does not find it alone");
            }
        }
        EXPECT_EQ(wrong, 0);
        Tolmaclose(reader);
        ExpectInvertedFileSound(Base);
    }
};

// One writer of 1,500 guarded records; one second in the journal is renamed
// (mv db.jnl db.jnl.old) and a second such writer starts. Both are
// acknowledged in full, with 3,000 MFNs, and the writer lock never has two
// holders.
TEST_F(JournalRename, ARenamedJournalLetsNoSecondWriterIn) {
    constexpr int kEach = 1500;
    std::set<ino_t> journals;
    TWriter a, b;
    a.Start([&](int fd) { return WriteRecords(Base, "A", kEach, 1, fd); });
    // A hundred records in (the journal is there), with most of them to come.
    constexpr size_t kBeforeRename = 100;
    while (a.Poll() && a.Acks.size() < kBeforeRename) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(a.Acks.size(), kBeforeRename) << "the first writer ended before it wrote them";
    ASSERT_TRUE(fs::exists(Base + ".jnl"));
    journals.insert(InodeOf(Base + ".jnl"));
    const struct stat lockFile = StatOf(Base + ".lck");
    fs::rename(Base + ".jnl", Base + ".jnl.old");
    b.Start([&](int fd) { return WriteRecords(Base, "B", kEach, 1, fd); });
    int most = 0;
    int samples = 0, held = 0;
    for (bool aRuns = true, bRuns = true; aRuns || bRuns;) {
        if (aRuns) aRuns = a.Poll();
        if (bRuns) bRuns = b.Poll();
        if (const ino_t now = InodeOf(Base + ".jnl"); now != 0) journals.insert(now);
        const int holders = WriterLockHolders(lockFile.st_dev, lockFile.st_ino, journals);
        if (holders >= 0) {
            most = std::max(most, holders);
            ++samples;
            held += holders > 0 ? 1 : 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_EQ(b.Finish(), 0);
    EXPECT_LE(most, 1) << "two holders of the writer lock at once (" << samples << " samples)";
    // The probe saw the lock held (it looks where the lock lies).
    if (samples >= 100) {
        EXPECT_GT(held, 0) << samples << " samples";
    }
    std::vector<TAck> acks = a.Acks;
    acks.insert(acks.end(), b.Acks.begin(), b.Acks.end());
    ExpectEveryAckedRecord(acks, 2 * kEach);
    EXPECT_TRUE(fs::exists(Base + ".jnl")) << "the commits after the rename went to the renamed journal";
}

// A writer's in-place writes of the inverted file take 1.5 s each (a slow
// disk); while the first of them waits, the journal is removed and a second
// writer adds 20 records. It waits for the first: every posting of both is
// there.
TEST_F(JournalRename, AJournalRemovedDuringSlowWritesInPlaceLosesNoPosting) {
    static int gSignalFd = -1;
    static std::atomic<int> gSlowWrites{0};
    const auto slowWriter = [&](int fd) {
        static tolma::TFileOps ops = *tolma::gFileOps;
        gSignalFd = fd;
        ops.PWrite = [](int file, const void* buffer, size_t count, off_t offset) -> ssize_t {
            char link[PATH_MAX + 1];
            const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(file)).c_str(), link, PATH_MAX);
            const std::string path = n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ifp") == 0 && gSlowWrites++ < 3) {
                const TAck started{-1, "slow"};
                (void)!::write(gSignalFd, &started, sizeof started);
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            }
            return tolma::SystemFileOps().PWrite(file, buffer, count, offset);
        };
        tolma::SetFileOps(&ops);
        return WriteRecords(Base, "A", 3, 0, fd);
    };
    TWriter a, b;
    a.Start(slowWriter);
    const auto slowStarted = [&] {
        for (const TAck& ack : a.Acks)
            if (ack.Mfn == -1) return true;
        return false;
    };
    while (a.Poll() && !slowStarted()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(slowStarted());
    fs::remove(Base + ".jnl");
    b.Start([&](int fd) { return WriteRecords(Base, "B", 20, 0, fd); });
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_EQ(b.Finish(), 0);
    std::vector<TAck> acks;
    for (const TWriter* w : {&a, &b})
        for (const TAck& ack : w->Acks)
            if (ack.Mfn > 0) acks.push_back(ack);
    ExpectEveryAckedRecord(acks, 23);
}

}  // namespace

// ---- Readers beside a writer whose journal goes away ---------------------------

// A writer commits without a pause (each operation a record write and its
// actualization) beside two reader processes of two threads each, one of
// them given another lock folder; the journal is renamed away or removed
// again and again under it. Every answer of every reader (all the records
// and their terms, at one committed state) is a state the writer's
// operations made, at least as new as the last acknowledged before it, and
// single record reads never go back; the writer loses nothing.
TEST_F(JournalRename, ReadersAnswerOneCommittedStateWhileTheJournalGoesAway) {
    using namespace committed_states;
    for (int32_t k = 1; k <= kRecords; ++k) ASSERT_EQ(OperateWhole(Space, k), "");
    void* memory = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) TShared;
    shared->Acked.store(kRecords);
    shared->Started.store(kRecords);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) ::_exit(committed_states::Write(Base, *shared));
    // Two reader processes of two threads each; the second takes its locks
    // in another lock folder.
    constexpr int kThreads = 2;
    std::vector<pid_t> readers;
    std::vector<int> pipes;
    for (int r = 0; r < 2; ++r) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            if (r == 1) tolma::SetLockFolder(Folder + "/other-locks");
            TTally tallies[kThreads];
            std::vector<std::thread> threads;
            for (TTally& tally : tallies) threads.emplace_back([&] { ReadUntilStopped(Base, *shared, tally); });
            for (std::thread& t : threads) t.join();
            const bool sent = ::write(fds[1], tallies, sizeof tallies) == static_cast<ssize_t>(sizeof tallies);
            ::_exit(sent ? 0 : 1);
        }
        ::close(fds[1]);
        readers.push_back(pid);
        pipes.push_back(fds[0]);
    }
    // Each change once the writer made 20 operations after the last one
    // (through the journal made meanwhile), and at least 120 ms after it.
    constexpr int kChanges = 12;
    const std::string journal = Base + ".jnl";
    int changes = 0;
    const test_support::THangGuard guard;
    const auto writerEnded = [writer] {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(writer), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
    };
    for (int i = 0; i < kChanges; ++i) {
        const int64_t from = shared->Acked.load();
        while ((shared->Acked.load() < from + 20 || !fs::exists(journal)) && !guard.Expired() && !writerEnded())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (shared->Acked.load() < from + 20) {
            ADD_FAILURE() << "the writer ended, or made no 20 operations in " << test_support::THangGuard::kLimit.count()
                          << " s, before change " << i;
            break;
        }
        std::error_code ec;
        if (i % 2 == 0)
            fs::rename(journal, Base + ".old" + std::to_string(i) + ".jnl", ec);
        else
            fs::remove(journal, ec);
        changes += ec ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    shared->Stop.store(1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    EXPECT_EQ(changes, kChanges) << "the journal was not there to rename or remove";
    for (size_t r = 0; r < readers.size(); ++r) {
        SCOPED_TRACE(r == 0 ? "reader in the writer's lock folder" : "reader in another lock folder");
        TTally tallies[kThreads];
        EXPECT_EQ(::read(pipes[r], tallies, sizeof tallies), static_cast<ssize_t>(sizeof tallies));
        ::close(pipes[r]);
        EXPECT_EQ(::waitpid(readers[r], &status, 0), readers[r]);
        for (const TTally& t : tallies) {
            EXPECT_EQ(t.Wrong, 0) << "of " << t.Answers + t.Wrong << " answers; first: " << t.First;
            EXPECT_EQ(t.WrongReads, 0) << "of " << t.Reads << " record reads; first: " << t.First;
            EXPECT_GT(t.Answers, kChanges) << t.Failed << " not finished";
        }
    }
    // Every acknowledged operation is there, at rest.
    const int64_t acked = shared->Acked.load();
    EXPECT_GT(acked, kRecords + kChanges * 20);
    ExpectStateAtRest(Base, acked);
    ::munmap(memory, sizeof(TShared));
}

// A writer process that adds one record, with its actualization, at each
// step it is asked for (started at its first step, unless started before),
// with its locks in lockFolder (another lock folder than this process's:
// none of its counter's moves reach this process) or, empty, in this
// process's.
class TStepWriter {
public:
    TStepWriter(std::string base, std::string lockFolder) : Base_(std::move(base)), LockFolder_(std::move(lockFolder)) {}
    ~TStepWriter() { Stop(); }
    TStepWriter(const TStepWriter&) = delete;
    TStepWriter& operator=(const TStepWriter&) = delete;

    // One record added and acknowledged.
    bool Step() {
        if (Pid_ < 0 && !Start()) return false;
        char answer = 1;
        return ::write(To_, "w", 1) == 1 && ::read(From_, &answer, 1) == 1 && answer == 0;
    }
    // Its exit code (0: every step acknowledged); -1 when it never ran.
    int Stop() {
        if (Pid_ < 0) return -1;
        (void)!::write(To_, "q", 1);
        ::close(To_);
        ::close(From_);
        int status = 0;
        ::waitpid(Pid_, &status, 0);
        Pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Starts the process (it opens the database and writes nothing yet).
    bool Start() {
        int to[2], from[2];
        if (::pipe(to) != 0 || ::pipe(from) != 0) return false;
        Pid_ = ::fork();
        if (Pid_ < 0) return false;
        if (Pid_ == 0) {
            ::close(to[1]);
            ::close(from[0]);
            ::_exit(Serve(to[0], from[1]));
        }
        ::close(to[0]);
        ::close(from[1]);
        To_ = to[1];
        From_ = from[0];
        return true;
    }

private:
    int Serve(int in, int out) {
        if (!LockFolder_.empty()) tolma::SetLockFolder(LockFolder_);
        TolmaDurability(0);
        TDbSpace* space = OpenDatabase(Base_, 2);
        if (space == nullptr) return 10;
        char command = 0;
        for (int n = 0; ::read(in, &command, 1) == 1 && command == 'w'; ++n) {
            const std::string id = "S" + std::to_string(n);
            int32_t written = -1, actualized = -1;
            const bool made = Tolmanewrec(space, 0) == 0 && Tolmafldadd(space, 0, 1, 0, id.c_str()) == 0 &&
                              TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized) == 0 && written == 0 &&
                              actualized == 0;
            const char answer = made ? 0 : 1;
            if (::write(out, &answer, 1) != 1 || !made) return 11;
        }
        Tolmaclose(space);
        return 0;
    }

    std::string Base_, LockFolder_;
    pid_t Pid_ = -1;
    int To_ = -1, From_ = -1;
};

// A search (TolmaAtOneCommit) that reads maxmfn, lets the journal change
// under it and a writer add a record, then reads maxmfn again, answers one
// state: its first run loses its snapshot and the second reads the new
// record twice. The writer takes its locks in another lock folder (but for
// the last case), so that only the journal's own first page tells the
// reader: the journal renamed away; removed; removed again after a writer
// made a new one, before the reader looked (the reader finds none, keeps
// watching the one it had, and the next journal made gives that one up
// again); renamed back over the new one (the reader takes it as the journal
// in use again, and its writer too); and renamed when no process that
// wrote through it runs (the one that made the database has ended), a new
// writer process then making a new one in the reader's lock folder (its
// counter tells the reader).
TEST_F(JournalRename, ASearchAcrossAJournalGoneAndACommitAnswersOneState) {
    struct TCase {
        const char* Name;
        bool OwnLockFolder;
        std::function<void(TStepWriter& writer, TDbSpace* reader, const std::string& journal)> Before, Within;
    };
    const auto renameAway = [](const std::string& journal) { fs::rename(journal, journal + ".old"); };
    const std::vector<TCase> cases = {
        {"renamed away", true, [](TStepWriter& w, TDbSpace*, const std::string&) { ASSERT_TRUE(w.Step()); },
         [&](TStepWriter& w, TDbSpace*, const std::string& journal) {
             renameAway(journal);
             ASSERT_TRUE(w.Step());
         }},
        {"removed", true, [](TStepWriter& w, TDbSpace*, const std::string&) { ASSERT_TRUE(w.Step()); },
         [](TStepWriter& w, TDbSpace*, const std::string& journal) {
             fs::remove(journal);
             ASSERT_TRUE(w.Step());
         }},
        {"removed again before the reader looked", true,
         [&](TStepWriter& w, TDbSpace* reader, const std::string& journal) {
             ASSERT_TRUE(w.Step());
             renameAway(journal);
             ASSERT_TRUE(w.Step());
             fs::remove(journal);
             EXPECT_GT(Tolmamaxmfn(reader), 0);  // finds no journal at the path
         },
         [](TStepWriter& w, TDbSpace*, const std::string&) { ASSERT_TRUE(w.Step()); }},
        {"renamed back", true,
         [&](TStepWriter& w, TDbSpace*, const std::string& journal) {
             ASSERT_TRUE(w.Step());
             renameAway(journal);
             ASSERT_TRUE(w.Step());
             fs::rename(journal + ".old", journal);
         },
         [](TStepWriter& w, TDbSpace*, const std::string&) { ASSERT_TRUE(w.Step()); }},
        {"renamed when no process that wrote through it runs", false,
         [](TStepWriter& w, TDbSpace*, const std::string&) { ASSERT_TRUE(w.Start()); },
         [&](TStepWriter& w, TDbSpace*, const std::string& journal) {
             renameAway(journal);
             ASSERT_TRUE(w.Step());
         }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const TCase& c = cases[i];
        SCOPED_TRACE(c.Name);
        const std::string folder = Folder + "/case" + std::to_string(i);
        fs::create_directory(folder);
        const std::string base = folder + "/db";
        // Made by a process of its own: this one, the reader, never takes
        // up the journal (nor do the writers it forks).
        const pid_t maker = ::fork();
        ASSERT_GE(maker, 0);
        if (maker == 0) {
            WriteText(base + ".fst", kIdFst);
            WriteText(base + ".stw", "");
            TDbSpace* space = TolmainitNewDB(base.c_str()) == 0 ? OpenDatabase(base, 2) : nullptr;
            const bool made = space != nullptr && Tolmanewrec(space, 0) == 0 &&
                              Tolmafldadd(space, 0, 1, 0, "FIRST") == 0 && TolmaRecUpdate0(space, 0, 0) == 0;
            ::_exit(made ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(maker, &status, 0), maker);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        TDbSpace* reader = OpenDatabase(base, 2);
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(Tolmamaxmfn(reader), 2);
        TStepWriter writer(base, c.OwnLockFolder ? folder + "/locks" : std::string());
        c.Before(writer, reader, base + ".jnl");
        struct TRun {
            const TCase* Case;
            TStepWriter* Writer;
            TDbSpace* Reader;
            std::string Journal;
            int Runs = 0;
            int32_t First = 0, Second = 0;
        } run{&c, &writer, reader, base + ".jnl"};
        const int32_t rc = TolmaAtOneCommit(
            reader,
            [](void* argument, int32_t) -> int32_t {
                auto* r = static_cast<TRun*>(argument);
                r->First = Tolmamaxmfn(r->Reader);
                if (r->Runs++ == 0) r->Case->Within(*r->Writer, r->Reader, r->Journal);
                r->Second = Tolmamaxmfn(r->Reader);
                return 0;
            },
            &run);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(run.Second, run.First) << "maxmfn read twice in one run, across a commit";
        EXPECT_EQ(run.Runs, 2) << "the run across the commit was taken as one state";
        const int32_t after = Tolmamaxmfn(reader);
        EXPECT_EQ(run.Second, after) << "the second run did not read the state after the commit";
        EXPECT_EQ(writer.Stop(), 0);
        Tolmaclose(reader);
        TDbSpace* fresh = OpenDatabase(base, 2);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(Tolmamaxmfn(fresh), after);
        Tolmaclose(fresh);
    }
}
