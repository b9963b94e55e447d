// Writer processes of the concurrency and crash tests: a child process that
// opens the database itself and writes random changes of records through
// TolmaRecUpdateTime with actualization, reporting every acknowledged write
// through a pipe, and the parent's view of those reports.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/record_slot.h"
#include "tests/actualize/actualize_fixture.h"

namespace actualize_test {

// One acknowledged write: the record, the version it got, and what it holds.
struct TWriteReport {
    int32_t Mfn;
    int32_t Version;
    int32_t Writer;
    int32_t Serial;
    int32_t Deleted;
};

// The title a writer gives a record: words shared by many records and a word
// of its own.
inline std::string TitleOf(int32_t writer, int32_t serial) {
    static const char* kWords[] = {"war", "peace", "river", "night", "city", "garden", "letters", "winter"};
    return std::string("^a") + kWords[(writer + serial) % 8] + " " + kWords[serial % 8] + " w" +
           std::to_string(writer) + "s" + std::to_string(serial);
}

// Fills slot 0 with one random change: a new record, a new version of an
// existing one, or its deletion or undeletion. False when nothing can be done.
inline bool PrepareChange(TDbSpace* space, std::mt19937& rng, int32_t writer, int32_t serial, int32_t& deleted) {
    const int32_t next = Tolmamaxmfn(space);
    const int32_t pick = static_cast<int32_t>(rng() % 100);
    deleted = 0;
    if (next <= 1 || pick < 15) {
        const int32_t rc = Tolmanewrec(space, 0);
        if (rc != 0) {
            std::fprintf(stderr, "writer %d: Tolmanewrec %d\n", writer, rc);
            return false;
        }
    } else {
        const int32_t mfn = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(next - 1));
        const int32_t rc = TolmaRecord(space, 0, mfn);
        if (rc != 0 && rc != -603) {
            std::fprintf(stderr, "writer %d: TolmaRecord %d of MFN %d (next %d)\n", writer, rc, mfn, next);
            return false;
        }
        if (pick < 22) {
            deleted = 1;
            Tolmarecdel(space, 0);
            return true;
        }
        if (rc == -603) Tolmarecundelete(space, 0);
        Tolmafldempty(space, 0);
    }
    Tolmafldadd(space, 0, 700, 0, ("^aAuthor" + std::to_string(serial % 5)).c_str());
    Tolmafldadd(space, 0, 200, 0, TitleOf(writer, serial).c_str());
    Tolmafldadd(space, 0, 210, 0, ("^d" + std::to_string(1900 + serial % 50)).c_str());
    return true;
}

// The body of a writer process: `writes` changes (forever when negative),
// each acknowledged write reported on fd. Answers the process's exit code:
// 0, or 10 + what went wrong.
inline int RunWriter(const std::string& base, int32_t writer, int32_t writes, int fd) {
    TDbSpace* space = OpenDatabase(base, 3);
    if (space == nullptr) return 11;
    std::mt19937 rng(static_cast<uint32_t>(writer * 7919 + ::getpid()));
    for (int32_t serial = 0; writes < 0 || serial < writes; ++serial) {
        int32_t deleted = 0;
        if (!PrepareChange(space, rng, writer, serial, deleted)) return 12;
        int32_t written = -1, actualized = -1;
        const int32_t rc = TolmaRecUpdateTime(space, 0, 0, 1, 60, &written, &actualized);
        if (rc == -608) continue;  // another writer was first: a version conflict
        if (rc != 0 || written != 0 || actualized != 0) {
            std::fprintf(stderr, "writer %d: TolmaRecUpdateTime %d, write %d, actualization %d\n", writer, rc,
                         written, actualized);
            return rc != 0 || written != 0 ? 13 : 14;
        }
        const tolma::TShelf* shelf = tolma::ShelfAt(*space, 0);
        const TWriteReport report{shelf->Leader.Mfn, shelf->Leader.Version, writer, serial, deleted};
        if (::write(fd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) return 15;
    }
    Tolmaclose(space);
    return 0;
}

// Forks a writer process; its reports go to the returned pipe end.
inline pid_t StartWriter(const std::string& base, int32_t writer, int32_t writes, int& readFd) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::_exit(RunWriter(base, writer, writes, fds[1]));
    }
    ::close(fds[1]);
    readFd = fds[0];
    return pid;
}

// Waits for the first whole report on fd (none when the writer end closes
// first) and adds it to out.
inline void CollectFirstReport(int fd, std::vector<TWriteReport>& out) {
    TWriteReport report;
    size_t have = 0;
    char* bytes = reinterpret_cast<char*>(&report);
    while (have < sizeof report) {
        const ssize_t got = ::read(fd, bytes + have, sizeof report - have);
        if (got <= 0) return;
        have += static_cast<size_t>(got);
    }
    out.push_back(report);
}

// Every whole report readable from fd until its writer end closes.
inline void CollectReports(int fd, std::vector<TWriteReport>& out) {
    TWriteReport report;
    size_t have = 0;
    char* bytes = reinterpret_cast<char*>(&report);
    for (;;) {
        const ssize_t got = ::read(fd, bytes + have, sizeof report - have);
        if (got <= 0) break;
        have += static_cast<size_t>(got);
        if (have == sizeof report) {
            out.push_back(report);
            have = 0;
        }
    }
    ::close(fd);
}

// Checks that every reported version of every record reads back with what its
// writer wrote, and that the newest report of each record is its newest
// version unless allowNewer (a killed writer may have stored one more).
inline void ExpectReportedVersions(TDbSpace* space, const std::vector<TWriteReport>& reports, bool allowNewer) {
    std::map<int32_t, std::vector<TWriteReport>> byMfn;
    for (const TWriteReport& r : reports) byMfn[r.Mfn].push_back(r);
    for (const auto& [mfn, list] : byMfn) {
        const int32_t current = TolmaReadVersion(space, mfn);
        int32_t newest = 0;
        for (const TWriteReport& r : list) newest = std::max(newest, r.Version);
        if (allowNewer) {
            EXPECT_GE(current, newest) << mfn;
        } else {
            EXPECT_EQ(current, newest) << mfn;
        }
        for (const TWriteReport& r : list) {
            const int32_t rc = TolmaRecordBack(space, 1, mfn, current - r.Version);
            ASSERT_TRUE(rc == 0 || rc == -603) << mfn << " v" << r.Version << " rc " << rc;
            ASSERT_EQ(tolma::ShelfAt(*space, 1)->Leader.Version, r.Version) << mfn;
            if (r.Deleted) {
                EXPECT_EQ(rc, -603) << mfn << " v" << r.Version;
                continue;
            }
            const int32_t index = Tolmafieldn(space, 1, 200, 1);
            ASSERT_GT(index, 0) << mfn << " v" << r.Version;
            EXPECT_EQ(std::string(Tolmafield(space, 1, index, nullptr)), TitleOf(r.Writer, r.Serial))
                << mfn << " v" << r.Version;
        }
    }
}

}  // namespace actualize_test
