// Several processes writing and locking records of one database at once: no
// acknowledged version is lost or damaged, no MFN is handed out twice, a
// record lock has one holder at a time, and a lock held by another context
// refuses writes.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/journal/named_mutex.h"
#include "engine/storage/master_check.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_codec.h"
#include "engine/storage/record_reader.h"
#include "record_test_util.h"
#include "tests/test_support.h"

namespace {

using record_test::ReadBytes;

constexpr int kProcesses = 8;
constexpr int32_t kOwnPerProcess = 4;
constexpr int32_t kShared = 12;

// The slot's record as one line: "tag:text|tag:text|...".
std::string SlotImage(TDbSpace* space, int32_t slot) {
    std::string image;
    for (int32_t i = 1; i <= Tolmanfields(space, slot); ++i) {
        image += std::to_string(Tolmafldtag(space, slot, i)) + ":" + Tolmafield(space, slot, i, nullptr) + "|";
    }
    return image;
}

int32_t SlotVersion(TDbSpace* space, int32_t slot) { return space->MasterFile->Shelves[slot].Leader.Version; }

// Every version of mfn (single-file database) as version -> image, read once
// along its back chain with the record codec (TolmaRecordBack would walk the
// chain from the newest version for every version asked).
std::map<int32_t, std::string> VersionImages(TDbSpace* reader, int32_t mfn) {
    std::map<int32_t, std::string> images;
    const int mst = reader->MasterFile->MstHandle;
    TXrfEntry entry;
    if (!tolma::ReadXrfEntry(reader->MasterFile->XrfHandle, mfn, entry)) return images;
    int64_t offset = tolma::JoinOffset(entry.OffsetLow, entry.OffsetHigh);
    std::vector<uint8_t> bytes;
    while (offset > 0) {
        uint8_t head[tolma::kLeaderSize];
        if (tolma::DbFileRead(mst, offset, head, sizeof head) != static_cast<int64_t>(sizeof head)) break;
        const tolma::TRecordLeader leader = tolma::DecodeLeader(head);
        if (tolma::CheckVersionLeader(leader, mfn) != 0 || leader.RecordLength < leader.Base) break;
        bytes.resize(static_cast<size_t>(leader.RecordLength));
        if (tolma::DbFileRead(mst, offset, bytes.data(), leader.RecordLength) != leader.RecordLength) break;
        if (tolma::DecodeDirectoryInPlace(bytes.data(), leader.RecordLength, leader.FieldCount) != 0) break;
        std::string image;
        for (int32_t i = 0; i < leader.FieldCount; ++i) {
            tolma::TDirectoryEntry e;
            std::memcpy(&e, bytes.data() + tolma::kLeaderSize + tolma::kDirectoryEntrySize * static_cast<size_t>(i), sizeof e);
            image += std::to_string(e.Tag) + ":" +
                     std::string(reinterpret_cast<const char*>(bytes.data()) + leader.Base + e.Position,
                                 static_cast<size_t>(e.Length)) + "|";
        }
        images.emplace(leader.Version, std::move(image));
        const int64_t back = tolma::JoinOffset(leader.BackOffsetLow, leader.BackOffsetHigh);
        if (back >= offset) break;
        offset = back;
    }
    return images;
}

// One acknowledged write: the version the slot held right after it.
struct TAck {
    char Kind;  // 'o' own record, 's' shared record, 'n' new record
    int32_t Mfn;
    int32_t Version;
    std::string Image;
};

class MultiProcess : public record_test::ScratchDatabase {
protected:
    void SetUp() override {
        ScratchDatabase::SetUp();
        // A lock folder of this test's own, so runs elsewhere on the machine
        // do not share the database's mutex.
        SavedLockFolder_ = tolma::LockFolder();
        tolma::SetLockFolder(folder + "/locks");
    }
    void TearDown() override {
        tolma::SetLockFolder(SavedLockFolder_);
        ScratchDatabase::TearDown();
    }
    std::string AckFile(int process) const { return folder + "/acks" + std::to_string(process); }

    // Forks one child per process running body(process) and waits for all;
    // each child's exit status must be 0.
    template <typename Body>
    void RunProcesses(int count, Body body) {
        std::vector<pid_t> children;
        for (int p = 0; p < count; ++p) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                const int status = body(p);
                _exit(status);
            }
            children.push_back(pid);
        }
        for (size_t p = 0; p < children.size(); ++p) {
            int status = 0;
            ASSERT_EQ(waitpid(children[p], &status, 0), children[p]);
            ASSERT_TRUE(WIFEXITED(status)) << "process " << p;
            EXPECT_EQ(WEXITSTATUS(status), 0) << "process " << p;
        }
    }
    std::string SavedLockFolder_;
};

// The writes each writer process makes.
constexpr int kWritesPerProcess = 500;

// Counters shared by the processes of the writers' test.
struct TWriterCounters {
    std::atomic<int32_t> WritersDone{0};
};

// Writes kWritesPerProcess times in a child: updates of its own records,
// updates of the shared records (re-read and tried again on -608) and new
// records. Every acknowledged version goes to the ack file. Exit status 0, or
// the step that went wrong.
int WriterProcess(const std::string& base, const std::string& ackFile, int process,
                  const std::vector<int32_t>& own, const std::vector<int32_t>& shared) {
    TDbSpace* space = Tolmainit();
    if (Tolmainitmst(space, base.c_str(), 1) != 0) return 10;
    std::ofstream acks(ackFile);
    std::mt19937 random(static_cast<uint32_t>(process) * 7919u + 1u);
    for (int seq = 0; seq < kWritesPerProcess; ++seq) {
        const std::string mark = "p" + std::to_string(process) + " seq " + std::to_string(seq);
        const std::string payload(1 + random() % 400, static_cast<char>('a' + seq % 26));
        char kind;
        const uint32_t op = random() % 3;
        if (op == 0) {
            kind = 'o';
            const int32_t mfn = own[random() % own.size()];
            if (TolmaRecord(space, 0, mfn) != 0) return 11;
            if (Tolmafldrep(space, 0, 2, mark.c_str()) != 0) return 12;
            if (TolmaRecUpdate0(space, 0, 0) != 0) return 13;
        } else if (op == 1) {
            kind = 's';
            const int32_t mfn = shared[random() % shared.size()];
            int32_t rc;
            do {
                if (TolmaRecord(space, 0, mfn) != 0) return 14;
                if (Tolmafldrep(space, 0, 2, mark.c_str()) != 0) return 15;
                if (Tolmafldrep(space, 0, 3, payload.c_str()) != 0) return 16;
                rc = TolmaRecUpdate0(space, 0, 0);
            } while (rc == -608);
            if (rc != 0) return 17;
        } else {
            kind = 'n';
            Tolmanewrec(space, 0);
            if (Tolmafldadd(space, 0, 1, 0, "new") != 0 || Tolmafldadd(space, 0, 2, 0, mark.c_str()) != 0 ||
                Tolmafldadd(space, 0, 3, 0, payload.c_str()) != 0)
                return 18;
            if (TolmaRecUpdate0(space, 0, 0) != 0) return 19;
        }
        acks << kind << ' ' << Tolmamfn(space, 0) << ' ' << SlotVersion(space, 0) << ' ' << SlotImage(space, 0) << '\n';
    }
    acks.close();
    Tolmaclose(space);
    return acks ? 0 : 20;
}

// Reads records in a child until every writer is done (at least once):
// every read answers 0 with a whole record of its MFN (readers take no lock
// and never see a half-written version). Exit status 0, or the step that
// went wrong (35: the writers did not end within the hang guard).
int ReaderProcess(const std::string& base, const TWriterCounters& counters) {
    TDbSpace* space = Tolmainit();
    if (Tolmainitmst(space, base.c_str(), 1) != 0) return 30;
    std::mt19937 random(99);
    int64_t reads = 0;
    const test_support::THangGuard guard;
    for (bool last = false; !last;) {
        if (guard.Expired()) return 35;
        last = counters.WritersDone.load() == kProcesses;
        const int32_t next = Tolmamaxmfn(space);
        const int32_t mfn = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(next - 1));
        if (TolmaRecord(space, 0, mfn) != 0) return 31;
        if (Tolmamfn(space, 0) != mfn || Tolmanfields(space, 0) != 3) return 32;
        const std::string kind = Tolmafield(space, 0, 1, nullptr);
        if (kind != "own" && kind != "shared" && kind != "new") return 33;
        ++reads;
    }
    Tolmaclose(space);
    return reads > 0 ? 0 : 34;
}

TEST_F(MultiProcess, WritersLoseNothingAndShareNoMfn) {
    std::vector<std::vector<int32_t>> own(kProcesses);
    for (int p = 0; p < kProcesses; ++p)
        for (int32_t i = 0; i < kOwnPerProcess; ++i)
            own[p].push_back(AddRecord({{1, "own"}, {2, "first"}, {3, std::to_string(p).c_str()}}));
    std::vector<int32_t> shared;
    for (int32_t i = 0; i < kShared; ++i) shared.push_back(AddRecord({{1, "shared"}, {2, "first"}, {3, "x"}}));
    const int32_t firstNew = Tolmamaxmfn(space);

    void* memory = mmap(nullptr, sizeof(TWriterCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* counters = new (memory) TWriterCounters{};
    // Eight writers and one reader.
    RunProcesses(kProcesses + 1, [&](int p) {
        if (p == kProcesses) return ReaderProcess(base, *counters);
        const int answer = WriterProcess(base, AckFile(p), p, own[p], shared);
        ++counters->WritersDone;
        return answer;
    });
    munmap(memory, sizeof(TWriterCounters));

    std::vector<TAck> acks;
    for (int p = 0; p < kProcesses; ++p) {
        std::ifstream in(AckFile(p));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            TAck ack;
            fields >> ack.Kind >> ack.Mfn >> ack.Version;
            fields.get();
            std::getline(fields, ack.Image);
            acks.push_back(ack);
        }
    }
    ASSERT_EQ(acks.size(), static_cast<size_t>(kProcesses * kWritesPerProcess)) << "every write is acknowledged";

    // A fresh reader: every acknowledged version reads back byte-identical
    // under its MFN; every update is the final version or an earlier one.
    TDbSpace* reader = Tolmainit();
    ASSERT_EQ(Tolmainitmst(reader, base.c_str(), 1), 0);
    std::set<int32_t> newMfns;
    std::map<int32_t, int32_t> updates;  // MFN -> acknowledged updates
    std::map<int32_t, std::map<int32_t, std::string>> versions;  // MFN -> version -> image
    size_t news = 0;
    for (const TAck& ack : acks) {
        if (ack.Kind == 'n') {
            ++news;
            EXPECT_TRUE(newMfns.insert(ack.Mfn).second) << "MFN " << ack.Mfn << " handed out twice";
            EXPECT_GE(ack.Mfn, firstNew);
        } else {
            ++updates[ack.Mfn];
        }
        auto known = versions.find(ack.Mfn);
        if (known == versions.end()) {
            known = versions.emplace(ack.Mfn, VersionImages(reader, ack.Mfn)).first;
            // The newest version through the public calls, too.
            ASSERT_EQ(TolmaRecord(reader, 0, ack.Mfn), 0) << "MFN " << ack.Mfn;
            ASSERT_FALSE(known->second.empty()) << "MFN " << ack.Mfn;
            EXPECT_EQ(SlotImage(reader, 0), known->second.rbegin()->second) << "MFN " << ack.Mfn;
        }
        const auto version = known->second.find(ack.Version);
        ASSERT_NE(version, known->second.end()) << "MFN " << ack.Mfn << " version " << ack.Version;
        EXPECT_EQ(version->second, ack.Image) << "MFN " << ack.Mfn << " version " << ack.Version;
    }
    // No MFN lost or doubled, and no update lost: each record has exactly one
    // version per acknowledged write.
    EXPECT_EQ(Tolmamaxmfn(reader), firstNew + static_cast<int32_t>(news));
    for (const auto& [mfn, count] : updates) EXPECT_EQ(TolmaReadVersion(reader, mfn), 1 + count) << "MFN " << mfn;
    const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*reader);
    EXPECT_TRUE(report.Ok()) << report.Text();
    Tolmaclose(reader);
}

// Counters shared by the processes of the lock test.
struct TLockCounters {
    std::atomic<int32_t> Holders;
    std::atomic<int32_t> MostHolders;
    std::atomic<int64_t> Grants;
    std::atomic<int64_t> Refusals;
    std::atomic<int32_t> Done;  // processes that had their grants
};

// The grants each process of the lock test waits for.
constexpr int kGrantsPerProcess = 30;

TEST_F(MultiProcess, RecordLockHasOneHolderAtATime) {
    const int32_t mfn = AddRecord({{1, "counter"}, {2, "0"}});
    void* memory = mmap(nullptr, sizeof(TLockCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* counters = new (memory) TLockCounters{};
    // Each process goes on until every one had its grants and the processes
    // met at the lock (one was refused while another held it).
    RunProcesses(kProcesses, [&](int) {
        TDbSpace* own = Tolmainit();
        if (Tolmainitmst(own, base.c_str(), 1) != 0) return 10;
        const test_support::THangGuard guard;
        for (int grants = 0; counters->Done.load() < kProcesses || counters->Refusals.load() == 0;) {
            if (guard.Expired()) return 15;
            const int32_t rc = TolmaRecLock0(own, 0, mfn);
            if (rc == -602) {
                ++counters->Refusals;
                if (TolmaIsLocked(own, 0) != 0) return 11;  // the slot never carries another's lock
                continue;
            }
            if (rc != 0) return 12;
            const int32_t now = ++counters->Holders;
            int32_t most = counters->MostHolders.load();
            while (now > most && !counters->MostHolders.compare_exchange_weak(most, now)) {
            }
            // The holder counts up field 2 and keeps the lock through the write.
            const std::string next = std::to_string(std::stol(Tolmafield(own, 0, 2, nullptr)) + 1);
            if (Tolmafldrep(own, 0, 2, next.c_str()) != 0 || TolmaRecUpdate0(own, 0, 1) != 0) return 13;
            --counters->Holders;
            ++counters->Grants;
            if (++grants == kGrantsPerProcess) ++counters->Done;
            if (TolmaRecUnLock0(own, mfn) != 0) return 14;
        }
        Tolmaclose(own);
        return 0;
    });
    EXPECT_EQ(counters->MostHolders.load(), 1);
    EXPECT_GE(counters->Grants.load(), kProcesses * kGrantsPerProcess);
    // 15 above: the processes never met, or never had their grants.
    EXPECT_GT(counters->Refusals.load(), 0) << "the processes never met";
    // Every grant wrote one version, counting up without a gap.
    ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
    EXPECT_EQ(std::string(Tolmafield(space, 0, 2, nullptr)), std::to_string(counters->Grants.load()));
    EXPECT_EQ(TolmaReadVersion(space, mfn), 1 + counters->Grants.load());
    EXPECT_EQ(TolmaIsRealyLocked(space, mfn), 0);
    munmap(memory, sizeof(TLockCounters));
}

TEST_F(MultiProcess, WriteThroughAnotherProcesssLockIsRefused) {
    const int32_t mfn = AddRecord({{1, "locked by a child"}});
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TDbSpace* own = Tolmainit();
        char step = Tolmainitmst(own, base.c_str(), 1) == 0 && TolmaRecLock0(own, 0, mfn) == 0 ? 'y' : 'n';
        (void)!write(toParent[1], &step, 1);
        (void)!read(toChild[0], &step, 1);  // the parent has tried its writes
        // The holder's own write goes through and releases the lock.
        Tolmafldadd(own, 0, 2, 0, "by the holder");
        _exit(TolmaRecUpdate0(own, 0, 0) == 0 ? 0 : 1);
    }
    char step = 0;
    ASSERT_EQ(read(toParent[0], &step, 1), 1);
    ASSERT_EQ(step, 'y');
    const auto mst = ReadBytes(Mst());
    const auto xrf = ReadBytes(Xrf());
    // Locking it answers -602 and leaves the slot unlocked; neither that slot
    // nor one read plainly can write, with or without keeping the lock.
    EXPECT_EQ(TolmaRecLock0(space, 1, mfn), -602);
    EXPECT_EQ(TolmaIsLocked(space, 1), 0);
    ASSERT_EQ(TolmaRecord(space, 2, mfn), 0);
    EXPECT_EQ(TolmaIsLocked(space, 2), 0);
    for (int32_t slot : {1, 2}) {
        ASSERT_EQ(Tolmafldadd(space, slot, 9, 0, "through the lock"), 0);
        for (uint8_t keepLock : {0, 1}) EXPECT_EQ(TolmaRecUpdate0(space, slot, keepLock), -602) << slot;
    }
    EXPECT_EQ(ReadBytes(Mst()), mst);
    EXPECT_EQ(ReadBytes(Xrf()), xrf);
    EXPECT_EQ(TolmaIsRealyLocked(space, mfn), -602);

    (void)!write(toChild[1], &step, 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(TolmaIsRealyLocked(space, mfn), 0);
    EXPECT_EQ(TolmaReadVersion(space, mfn), 2);
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

TEST_F(MultiProcess, ThreadsWithTheirOwnContextsShareNoMfn) {
    // Contexts of one process in different threads exclude each other through
    // the same writer lock as processes do.
    constexpr int kThreads = 4;
    constexpr int32_t kEach = 300;
    std::vector<std::vector<int32_t>> mfns(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TDbSpace* own = Tolmainit();
            if (Tolmainitmst(own, base.c_str(), 1) != 0) return;
            for (int32_t i = 0; i < kEach; ++i) {
                const std::string text = "thread " + std::to_string(t) + " record " + std::to_string(i);
                Tolmanewrec(own, 0);
                Tolmafldadd(own, 0, 1, 0, text.c_str());
                if (TolmaRecUpdate0(own, 0, 0) != 0) break;
                mfns[t].push_back(Tolmamfn(own, 0));
            }
            Tolmaclose(own);
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::set<int32_t> all;
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(mfns[t].size(), static_cast<size_t>(kEach)) << "thread " << t;
        for (size_t i = 0; i < mfns[t].size(); ++i) {
            EXPECT_TRUE(all.insert(mfns[t][i]).second) << "MFN " << mfns[t][i] << " handed out twice";
            ASSERT_EQ(TolmaRecord(space, 0, mfns[t][i]), 0);
            EXPECT_EQ(std::string(Tolmafield(space, 0, 1, nullptr)),
                      "thread " + std::to_string(t) + " record " + std::to_string(i));
        }
    }
    EXPECT_EQ(Tolmamaxmfn(space), 1 + kThreads * kEach);
    const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
    EXPECT_TRUE(report.Ok()) << report.Text();
}

}  // namespace
