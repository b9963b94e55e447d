// Readers of a database file attached to its journal's commit sequence read
// at a snapshot: a read never holds bytes of two commits while a writer in
// another process commits the same bytes over and over, never waits for a
// commit in place (stopped, or killed within it: its writes are rolled back
// through the frame's before-images), and a reader attached before the
// journal existed finds it; the sequence lies big-endian at bytes 64..71 of
// the journal, apart from the header, with the published frames after it.
#include "engine/journal/commit_sequence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/journal/file_mapping.h"
#include "engine/journal/journal_codec.h"
#include "engine/journal/write_journal.h"
#include "tests/test_support.h"

namespace {

using namespace tolma;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads made across a commit (the writer ended one while the read was
// made) that each case of the reader beside the writer waits for; of the
// larger block beside a writer that never pauses, fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kReadsAcrossCommits = 2000;
constexpr int64_t kBlockReadsAcrossCommits = 100;
#else
constexpr int64_t kReadsAcrossCommits = 8000;
constexpr int64_t kBlockReadsAcrossCommits = 300;
#endif

constexpr int64_t kFileSize = 256 << 10;

// Memory shared with a forked child.
struct TShared {
    std::atomic<int> Stop{0};
    std::atomic<int64_t> Commits{0};
};

class CommitSequence : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Temp_.Make("tolma-commits"));
        Dir_ = Temp_.Path();
        Data_ = Dir_ + "/DB.mst";
        Journal_ = Dir_ + "/DB.jnl";
        const int fd = DbFileCreate(Data_.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(DbFileWriteZeros(fd, 0, kFileSize));
        DbFileClose(fd);
        void* shared = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        Shared_ = new (shared) TShared;
    }
    void TearDown() override {
        if (Shared_ != nullptr) ::munmap(Shared_, sizeof(TShared));
    }

    // One commit writing `length` bytes at offset, every 8-byte word holding
    // the number n.
    bool Commit(int fd, int64_t offset, int64_t length, uint64_t n) {
        std::vector<uint64_t> words(static_cast<size_t>(length / 8), n);
        if (!BeginJournalTransaction("DB", Journal_)) return false;
        const bool written = DbFileWrite(fd, offset, words.data(), length) == length;
        return EndJournalTransaction("DB") && written;
    }

    // A reader's descriptor of the file, attached to the journal.
    int OpenReader() {
        const int fd = DbFileOpen(Data_.c_str(), kModeReadShared);
        EXPECT_GE(fd, 0);
        TCommitView* view = AcquireCommitView(Journal_);
        EXPECT_NE(view, nullptr);
        AttachJournal(fd, Journal_, view);
        ReleaseCommitView(view);
        return fd;
    }

    // The commit sequence as stored at bytes 64..71 of the journal.
    uint64_t StoredSequence() { return StoredWord(Journal_, kJournalCommitSequenceOffset); }
    // The big-endian word at offset of the file at path.
    static uint64_t StoredWord(const std::string& path, int64_t offset) {
        std::ifstream in(path, std::ios::binary);
        uint8_t bytes[8] = {};
        in.seekg(offset);
        in.read(reinterpret_cast<char*>(bytes), 8);
        uint64_t v = 0;
        for (uint8_t b : bytes) v = v << 8 | b;
        return v;
    }

    // Forks a child that runs body and exits with its answer.
    template <typename Body>
    pid_t Fork(Body body) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(body());
        return child;
    }

    // Forks a writer that commits the word n over [0, length) and stops
    // (SIGSTOP) before its in-place write at offset stopAt (its first write
    // of the data file from there), so that the writes before it are in the
    // file and the rest are not. Answers once it is stopped.
    pid_t StoppedCommit(int writer, int64_t length, uint64_t n, int64_t stopAt) {
        gStopAt = stopAt;
        gStopFd = writer;
        const pid_t child = Fork([&] {
            gStopping = SystemFileOps();
            gStopping.PWrite = StoppingPWrite;
            SetFileOps(&gStopping);
            return Commit(writer, 0, length, n) ? 0 : 3;
        });
        int status = 0;
        if (child <= 0 || ::waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return -1;
        return child;
    }

    static ssize_t StoppingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
        if (fd == gStopFd && offset == gStopAt) ::raise(SIGSTOP);
        return ::pwrite(fd, buffer, count, offset);
    }
    static inline TFileOps gStopping;
    static inline int gStopFd = -1;
    static inline int64_t gStopAt = -1;

    static int ExitCode(pid_t child) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    test_support::TTempFolder Temp_;
    std::string Dir_, Data_, Journal_;
    TShared* Shared_ = nullptr;
};

// A node (2,048 bytes, aligned) and a block (64 KiB across page boundaries)
// committed again and again by another process while this one reads them
// (through the mapping, and with positional reads as when the file cannot
// be mapped): every read holds one commit's bytes.
TEST_F(CommitSequence, AReaderInAnotherProcessNeverSeesTwoCommitsMixed) {
    struct TCase {
        const char* Name;
        int64_t Offset;
        int64_t Length;
        bool Mapped;
    };
    const TFileOps positional = SystemFileOps();  // another table: reads are not mapped
    for (const TCase c : {TCase{"node", 4 * 2048, 2048, true}, TCase{"block", 3 * 4096 + 520, 64 << 10, true},
                          TCase{"node read by pread", 4096 + 1024, 2048, false}}) {
        SCOPED_TRACE(c.Name);
        const int writer = DbFileOpen(Data_.c_str(), kModeReadWriteExclusive);
        ASSERT_GE(writer, 0);
        ASSERT_TRUE(Commit(writer, c.Offset, c.Length, 1));  // the journal exists before the reader attaches
        Shared_->Stop = 0;
        Shared_->Commits = 0;
        const pid_t child = Fork([&] {
            for (uint64_t n = 2; Shared_->Stop.load() == 0; ++n) {
                if (!Commit(writer, c.Offset, c.Length, n)) return 3;
                Shared_->Commits.fetch_add(1);
            }
            return 0;
        });
        ASSERT_GT(child, 0);
        DbFileClose(writer);

        const int reader = OpenReader();
        const TFileOps* previous = c.Mapped ? nullptr : SetFileOps(&positional);
        std::vector<uint64_t> words(static_cast<size_t>(c.Length / 8));
        int64_t reads = 0, across = 0, mixed = 0, failed = 0;
        bool writing = true;
        const test_support::THangGuard guard;
        while (across < kReadsAcrossCommits && writing && !guard.Expired()) {
            for (int i = 0; i < 64; ++i, ++reads) {
                const int64_t commits = Shared_->Commits.load();
                const bool read = DbFileRead(reader, c.Offset, words.data(), c.Length) == c.Length;
                if (Shared_->Commits.load() != commits) ++across;
                if (!read) {
                    ++failed;
                    continue;
                }
                for (uint64_t w : words) {
                    if (w != words[0]) {
                        ++mixed;
                        break;
                    }
                }
            }
            writing = ::waitpid(child, nullptr, WNOHANG) == 0;
        }
        Shared_->Stop = 1;
        if (!c.Mapped) SetFileOps(previous);
        EXPECT_TRUE(writing) << "the writer ended by itself";
        if (writing) {
            EXPECT_EQ(ExitCode(child), 0);
        }
        DbFileClose(reader);
        EXPECT_EQ(mixed, 0) << "of " << reads << " reads during " << Shared_->Commits.load() << " commits";
        EXPECT_EQ(failed, 0);
        EXPECT_GE(across, kReadsAcrossCommits)
            << "too few of " << reads << " reads met a commit in " << test_support::THangGuard::kLimit.count() << " s";
        // Every commit made the sequence odd and even again.
        EXPECT_EQ(StoredSequence() % 2, 0u);
        EXPECT_GE(StoredSequence(), 2 * static_cast<uint64_t>(Shared_->Commits.load()));
    }
}

// A writer that commits a large block over and over with no pause between
// its commits: every read answers at once, whole, one commit's bytes, through
// the mapping and with pread alike.
TEST_F(CommitSequence, AReadNeverWaitsForAWriterThatNeverPauses) {
    constexpr int64_t kOffset = 4096, kLength = 128 << 10;
    const int writer = DbFileOpen(Data_.c_str(), kModeReadWriteExclusive);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(Commit(writer, kOffset, kLength, 1));
    const TFileOps positional = SystemFileOps();
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "pread");
        Shared_->Stop = 0;
        Shared_->Commits = 0;
        const pid_t child = Fork([&] {
            for (uint64_t n = 2; Shared_->Stop.load() == 0; ++n) {
                if (!Commit(writer, kOffset, kLength, n)) return 3;
                Shared_->Commits.fetch_add(1);
            }
            return 0;
        });
        ASSERT_GT(child, 0);
        while (Shared_->Commits.load() == 0) ::usleep(100);
        const int reader = OpenReader();
        const TFileOps* previous = mapped ? nullptr : SetFileOps(&positional);
        std::vector<uint64_t> words(kLength / 8);
        int64_t reads = 0, across = 0, mixed = 0;
        Clock::duration slowest{};
        const test_support::THangGuard guard;
        while (across < kBlockReadsAcrossCommits && !guard.Expired()) {
            const int64_t commits = Shared_->Commits.load();
            const auto start = Clock::now();
            ASSERT_EQ(DbFileRead(reader, kOffset, words.data(), kLength), kLength);
            slowest = std::max(slowest, Clock::now() - start);
            if (Shared_->Commits.load() != commits) ++across;
            ++reads;
            if (std::count(words.begin(), words.end(), words[0]) != kLength / 8) ++mixed;
        }
        Shared_->Stop = 1;
        if (!mapped) SetFileOps(previous);
        EXPECT_EQ(ExitCode(child), 0);
        DbFileClose(reader);
        EXPECT_EQ(mixed, 0) << "of " << reads << " reads during " << Shared_->Commits.load() << " commits";
        EXPECT_GE(across, kBlockReadsAcrossCommits)
            << "too few reads met a commit in " << test_support::THangGuard::kLimit.count() << " s";
        EXPECT_LT(slowest, std::chrono::milliseconds(500)) << "a read waited for the writer";
    }
    DbFileClose(writer);
}

// The sequence is big-endian at bytes 64..71, two steps per commit (and two
// for the generation begun before the first); the header before it stays
// valid; no writer is in place (no process id), and the published words
// name the generation and the end of its frames.
TEST_F(CommitSequence, EachCommitStepsTheStoredSequenceTwice) {
    const int fd = DbFileOpen(Data_.c_str(), kModeReadWriteExclusive);
    ASSERT_GE(fd, 0);
    for (uint64_t n = 1; n <= 5; ++n) ASSERT_TRUE(Commit(fd, 100, 64, n));
    DbFileClose(fd);
    EXPECT_EQ(StoredSequence(), 12u);
    std::ifstream in(Journal_, std::ios::binary);
    uint8_t first[1024];
    in.read(reinterpret_cast<char*>(first), sizeof first);
    TJournalHeader decoded;
    ASSERT_TRUE(DecodeJournalHeader(first, kJournalHeaderSize, decoded));
    TJournalMarker marker;
    ASSERT_TRUE(DecodeJournalMarker(first + kJournalMarkerOffset, kJournalMarkerSize, marker));
    const auto word = [&](int64_t at) {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | first[at + i];
        return v;
    };
    EXPECT_EQ(word(kJournalCommitWriterOffset), 0u) << "no writer is in place: no process id";
    EXPECT_EQ(word(kJournalCommitWriterStartOffset), 0u);
    EXPECT_EQ(word(kJournalPhaseSaltOffset), decoded.Salt);
    EXPECT_EQ(word(kJournalPhaseEndOffset), marker.End);
    EXPECT_EQ(word(kJournalPhaseTagOffset), 11u) << "the words describe the last commit's odd value";
    EXPECT_EQ(word(120), 0u);
}

// A writer in another process stopped inside its in-place writes (SIGSTOP,
// as a debugger or a stalled disk stops it), half of its block written: a
// read answers at once with the state before the commit, whole. Killed
// there, the same; the next take replays its frame and the reads follow.
TEST_F(CommitSequence, AReadNeverWaitsForACommitInPlaceAndRollsItBack) {
    constexpr int64_t kLength = 128 << 10;
    const int writer = DbFileOpen(Data_.c_str(), kModeReadWriteExclusive);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(Commit(writer, 0, kLength, 1));
    const int reader = OpenReader();
    const TFileOps positional = SystemFileOps();
    const pid_t child = StoppedCommit(writer, kLength, 2, kLength / 2);  // in-place writes are of 64 KiB
    ASSERT_GT(child, 0);
    ASSERT_EQ(StoredSequence() % 2, 1u);
    std::vector<uint64_t> half(kLength / 16);
    ASSERT_EQ(::pread(writer, half.data(), kLength / 2, 0), kLength / 2);
    EXPECT_EQ(half[0], 2u) << "the first half is in place";
    std::vector<uint64_t> words(kLength / 8);
    const auto readOnes = [&](const char* when) {
        for (const bool mapped : {true, false}) {
            SCOPED_TRACE(std::string(when) + (mapped ? ", mapped" : ", pread"));
            const TFileOps* previous = mapped ? nullptr : SetFileOps(&positional);
            const auto start = Clock::now();
            EXPECT_EQ(DbFileRead(reader, 0, words.data(), kLength), kLength);
            EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
            EXPECT_EQ(std::count(words.begin(), words.end(), 1u), kLength / 8) << "a read answered part of a commit";
            if (!mapped) SetFileOps(previous);
        }
    };
    readOnes("stopped");
    ::kill(child, SIGKILL);
    EXPECT_EQ(ExitCode(child), 128 + SIGKILL);
    readOnes("killed");
    ASSERT_TRUE(Commit(writer, kLength, 8, 3));  // the take replays the killed commit first
    EXPECT_EQ(StoredSequence() % 2, 0u);
    ASSERT_EQ(DbFileRead(reader, 0, words.data(), kLength), kLength);
    EXPECT_EQ(std::count(words.begin(), words.end(), 2u), kLength / 8);
    DbFileClose(reader);
    DbFileClose(writer);
}

// Commits written one after another with no pause, each over a few bytes at
// the start of the file, hold up neither the reads of other bytes nor those
// of the bytes they write.
TEST_F(CommitSequence, CommitsOfOtherBytesHoldNoReadUp) {
    constexpr int64_t kOffset = 64 << 10, kLength = 128 << 10;
    const int writer = DbFileOpen(Data_.c_str(), kModeReadWriteExclusive);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(Commit(writer, kOffset, kLength, 1));
    Shared_->Stop = 0;
    Shared_->Commits = 0;
    const pid_t child = Fork([&] {
        SetDurability(TDurability::kNone);  // as many commits as it can make
        for (uint64_t n = 2; Shared_->Stop.load() == 0; ++n) {
            if (!Commit(writer, 0, 64, n)) return 3;
            Shared_->Commits.fetch_add(1);
        }
        return 0;
    });
    ASSERT_GT(child, 0);
    while (Shared_->Commits.load() < 100) ::usleep(100);
    const int reader = OpenReader();
    std::vector<uint64_t> words(kLength / 8);
    const TFileOps positional = SystemFileOps();
    for (const bool mapped : {true, false}) {
        SCOPED_TRACE(mapped ? "mapped" : "pread");
        const TFileOps* previous = mapped ? nullptr : SetFileOps(&positional);
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(DbFileRead(reader, kOffset, words.data(), kLength), kLength);
            EXPECT_EQ(std::count(words.begin(), words.end(), 1u), kLength / 8);
            uint64_t head[8];
            ASSERT_EQ(DbFileRead(reader, 0, head, sizeof head), static_cast<int64_t>(sizeof head));
            EXPECT_EQ(std::count(head, head + 8, head[0]), 8) << "the few bytes are read whole";
        }
        if (!mapped) SetFileOps(previous);
    }
    const int64_t before = Shared_->Commits.load();
    ::usleep(200000);
    EXPECT_GT(Shared_->Commits.load(), before) << "the reads ended while the writer was still at work";
    Shared_->Stop = 1;
    EXPECT_EQ(ExitCode(child), 0);
    DbFileClose(reader);
    DbFileClose(writer);
}

// A journal whose words at 88..127 no writer of this version stored (an
// earlier version's): reads answer at once, as they are, and the next take
// publishes them.
TEST_F(CommitSequence, AJournalWithoutPublishedFramesIsReadAtOnce) {
    const int writer = DbFileOpen(Data_.c_str(), kModeReadWriteExclusive);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(Commit(writer, 0, 8, 5));
    const int journal = ::open(Journal_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(journal, 0);
    const uint8_t zeros[kJournalCommitAreaEnd - kJournalPhaseSaltOffset] = {};
    ASSERT_EQ(::pwrite(journal, zeros, sizeof zeros, kJournalPhaseSaltOffset), static_cast<ssize_t>(sizeof zeros));
    const int reader = OpenReader();
    uint64_t word = 0;
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(DbFileRead(reader, 0, &word, 8), 8);
        EXPECT_EQ(word, 5u);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    ASSERT_TRUE(Commit(writer, 8, 8, 6));
    uint8_t salt[8] = {};
    ASSERT_EQ(::pread(journal, salt, 8, kJournalPhaseSaltOffset), 8);
    EXPECT_NE(std::count(salt, salt + 8, 0), 8) << "the take published the generation again";
    ::close(journal);
    DbFileClose(reader);
    DbFileClose(writer);
}

// A commit's ranges as the slot of the journal keeps them: five at most, the
// closest of one file merged first, anything when they cannot be told.
TEST(InPlaceRanges, MergeToWhatASlotKeeps) {
    struct TCase {
        const char* Name;
        std::vector<TInPlaceRange> Added;  // (file, offset, offset + length - 1)
        std::vector<TInPlaceRange> Kept;   // after Reduce(5), in any order
        bool Anything;
    };
    // Eighteen ranges of one file, each gap wider than the one before: the
    // thirteen narrowest gaps close.
    std::vector<TInPlaceRange> far;
    const auto at = [](uint64_t i) { return 100 * i * (i + 1) / 2; };
    for (uint64_t i = 0; i < 18; ++i) far.push_back({7, at(i), at(i) + 9});
    const TCase cases[] = {
        {"overlapping and touching ranges of one file", {{3, 10, 19}, {3, 20, 29}, {3, 5, 12}}, {{3, 5, 29}}, false},
        {"files apart", {{3, 0, 9}, {4, 0, 9}}, {{3, 0, 9}, {4, 0, 9}}, false},
        {"the closest merged first",
         {{3, 0, 9}, {3, 100, 109}, {3, 120, 129}, {3, 1000, 1009}, {3, 5000, 5009}, {3, 9000, 9009}},
         {{3, 0, 9}, {3, 100, 129}, {3, 1000, 1009}, {3, 5000, 5009}, {3, 9000, 9009}},
         false},
        {"more than kept", far,
         {{7, 0, at(13) + 9}, {7, at(14), at(14) + 9}, {7, at(15), at(15) + 9}, {7, at(16), at(16) + 9},
          {7, at(17), at(17) + 9}},
         false},
        {"more files than a slot", {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}}, {}, true},
        {"a file not known", {{3, 0, 9}, {0, 0, 9}}, {}, true},
        {"beyond 1 TiB", {{3, uint64_t{1} << 40, (uint64_t{1} << 40) + 9}}, {}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TInPlaceRanges ranges;
        for (const TInPlaceRange& r : c.Added) ranges.Add(r.File, r.First, r.Last - r.First + 1);
        ranges.Reduce(kJournalInPlaceSlotRanges);
        EXPECT_EQ(ranges.Anything(), c.Anything);
        if (c.Anything) continue;
        std::vector<std::tuple<uint32_t, uint64_t, uint64_t>> kept, expected;
        for (int i = 0; i < ranges.Count(); ++i) kept.emplace_back(ranges[i].File, ranges[i].First, ranges[i].Last);
        for (const TInPlaceRange& r : c.Kept) expected.emplace_back(r.File, r.First, r.Last);
        std::sort(kept.begin(), kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected);
    }
}

// A reader attached before the journal existed finds it when a writer
// creates it, and its reads are made at a snapshot from then on.
TEST_F(CommitSequence, AJournalCreatedAfterTheOpenIsFound) {
    const int reader = DbFileOpen(Data_.c_str(), kModeReadShared);
    ASSERT_GE(reader, 0);
    AttachJournal(reader, Journal_, nullptr);
    uint64_t word = 0;
    ASSERT_EQ(DbFileRead(reader, 0, &word, 8), 8);
    const int writer = DbFileOpen(Data_.c_str(), kModeReadWriteExclusive);
    ASSERT_TRUE(Commit(writer, 0, 16, 1));
    ASSERT_TRUE(fs::exists(Journal_));

    const pid_t stopped = StoppedCommit(writer, 16, 2, 0);
    ASSERT_GT(stopped, 0);
    uint64_t words[2] = {};
    ASSERT_EQ(DbFileRead(reader, 0, words, 16), 16);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 1u);
    ::kill(stopped, SIGCONT);
    EXPECT_EQ(ExitCode(stopped), 0);
    ASSERT_EQ(DbFileRead(reader, 0, words, 16), 16);
    EXPECT_EQ(words[0], 2u);
    DbFileClose(reader);
    DbFileClose(writer);
}

// A journal renamed away under a writer: the writer's next commit takes up
// a new one at the path and gives the one renamed away up, in its first
// page: bytes 120..127 hold, big-endian, the even sequence value (bytes
// 64..71) of the phase that gave it up; the new one's are 0, and a reader
// that watched the old one reads through the new one. Renamed back over the
// new one, the old one is taken up again (its word is 0 again, and the
// reader reads through it) and the new one is given up.
TEST_F(CommitSequence, AJournalGoneFromItsPathIsGivenUpInItsFirstPage) {
    const int writer = DbFileOpen(Data_.c_str(), kModeReadWriteExclusive);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(Commit(writer, 0, 16, 1));
    const int reader = OpenReader();
    const auto inodeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const ino_t first = inodeOf(Journal_);
    ASSERT_NE(CommitViewOf(reader), nullptr);
    EXPECT_EQ(CommitViewOf(reader)->Inode, first);
    const std::string away = Dir_ + "/DB.old.jnl";
    fs::rename(Journal_, away);
    EXPECT_EQ(StoredWord(away, kJournalGivenUpOffset), 0u) << "given up before a writer took another one up";
    ASSERT_TRUE(Commit(writer, 0, 16, 2));
    const uint64_t givenUp = StoredWord(away, kJournalGivenUpOffset);
    EXPECT_NE(givenUp, 0u);
    EXPECT_EQ(givenUp % 2, 0u);
    EXPECT_EQ(givenUp, StoredWord(away, kJournalCommitSequenceOffset));
    EXPECT_EQ(StoredWord(Journal_, kJournalGivenUpOffset), 0u);
    uint64_t word = 0;
    ASSERT_EQ(DbFileRead(reader, 0, &word, 8), 8);
    EXPECT_EQ(word, 2u);
    ASSERT_NE(CommitViewOf(reader), nullptr);
    EXPECT_EQ(CommitViewOf(reader)->Inode, inodeOf(Journal_));
    const std::string second = Dir_ + "/DB.second.jnl";
    ASSERT_EQ(::link(Journal_.c_str(), second.c_str()), 0);  // kept to look at once replaced
    fs::rename(away, Journal_);
    ASSERT_TRUE(Commit(writer, 0, 16, 3));
    EXPECT_EQ(StoredWord(Journal_, kJournalGivenUpOffset), 0u) << "taken up again";
    EXPECT_NE(StoredWord(second, kJournalGivenUpOffset), 0u);
    ASSERT_EQ(DbFileRead(reader, 0, &word, 8), 8);
    EXPECT_EQ(word, 3u);
    EXPECT_EQ(CommitViewOf(reader)->Inode, first);
    DbFileClose(reader);
    DbFileClose(writer);
}

}  // namespace
