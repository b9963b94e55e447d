// Test support for searches made beside commits (header-only): a database of
// 300 records whose subject (field 610, indexed as K=) is ZEDA or ZEDB, an
// editor process that flips every record's subject in turn (each flip one
// write with its actualization, so every committed state holds exactly one
// of the two terms per record), and the tally of counts made meanwhile.
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "include/tolma64.h"
#include "test_support.h"

namespace flipping_editor {

inline constexpr int32_t kRecords = 300;

// The subject of record mfn after flips flips.
inline const char* Subject(int32_t mfn, int64_t flips) { return (mfn + flips) % 2 == 0 ? "ZEDA" : "ZEDB"; }

// base's master and inverted files with its index definition; null on failure.
inline TDbSpace* OpenWithIndex(const std::string& base, int32_t slots) {
    TDbSpace* space = Tolmainit();
    if (Tolmainitmst(space, base.c_str(), slots) != 0 || Tolmainitterm(space, base.c_str()) != 0) {
        Tolmaclose(space);
        return nullptr;
    }
    TolmaInitInvContext(space, base.c_str(), base.c_str(), 0, 0, 0);
    return space;
}

// Writes record mfn (0: a new one) from slot 0 with the subject, actualized.
inline bool WriteRecord(TDbSpace* space, int32_t mfn, int32_t number, const char* subject) {
    if (mfn == 0 ? Tolmanewrec(space, 0) != 0 : TolmaRecord(space, 0, mfn) != 0) return false;
    Tolmafldempty(space, 0);
    Tolmafldadd(space, 0, 200, 0, ("^aRecord " + std::to_string(number) + " of the flipped set^eA catalogue").c_str());
    Tolmafldadd(space, 0, 700, 0, ("^aAuthor^bA." + std::to_string(number % 17)).c_str());
    Tolmafldadd(space, 0, 610, 0, subject);
    Tolmafldadd(space, 0, 920, 0, "PAZK");
    int32_t written = 0, actualized = 0;
    return TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized) == 0 && actualized == 0;
}

// A new database at base with its index definition and the 300 records.
inline bool MakeDatabase(const std::string& base) {
    if (TolmainitNewDB(base.c_str()) != 0) return false;
    std::ofstream(base + ".fst") << "1 0 |K=|v610\n";
    std::ofstream(base + ".stw") << "";
    TDbSpace* space = OpenWithIndex(base, 1);
    if (space == nullptr) return false;
    bool made = true;
    for (int32_t mfn = 1; made && mfn <= kRecords; ++mfn) made = WriteRecord(space, 0, mfn, Subject(mfn, 0));
    Tolmaclose(space);
    return made;
}

// The editor: a forked process flipping subjects until stopped.
class TEditor {
public:
    TEditor() {
        void* shared = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared != MAP_FAILED) Shared_ = new (shared) TShared;
    }
    ~TEditor() {
        Stop();
        if (Shared_ != nullptr) ::munmap(Shared_, sizeof(TShared));
    }
    TEditor(const TEditor&) = delete;
    TEditor& operator=(const TEditor&) = delete;

    // Starts it on base (forcing nothing to disk, to commit often; at most
    // rate commits a second when rate > 0) and waits for its first commits.
    // False when it could not be started.
    bool Start(const std::string& base, double rate = 0) {
        if (Shared_ == nullptr) return false;
        Pid_ = ::fork();
        if (Pid_ < 0) return false;
        if (Pid_ == 0) ::_exit(Run(base, rate));
        while (Commits() < 20) {
            if (::waitpid(Pid_, nullptr, WNOHANG) == Pid_) {
                Pid_ = -1;
                return false;
            }
            ::usleep(1000);
        }
        return true;
    }
    // Stops it: its exit status (0 when every flip was acknowledged), -1 when
    // it was not running.
    int Stop() {
        if (Pid_ <= 0) return -1;
        Shared_->Stop = 1;
        int status = 0;
        const bool ended = ::waitpid(Pid_, &status, 0) == Pid_;
        Pid_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    int64_t Commits() const { return Shared_ != nullptr ? Shared_->Commits.load() : 0; }
    // Whether it is still at work: false once it ended by itself (after which
    // Stop answers -1).
    bool Running() {
        if (Pid_ <= 0) return false;
        if (::waitpid(Pid_, nullptr, WNOHANG) != Pid_) return true;
        Pid_ = -1;
        return false;
    }

private:
    struct TShared {
        std::atomic<int> Stop{0};
        std::atomic<int64_t> Commits{0};
    };
    int Run(const std::string& base, double rate) {
        TolmaDurability(0);
        TDbSpace* editor = OpenWithIndex(base, 1);
        if (editor == nullptr) return 2;
        const auto start = std::chrono::steady_clock::now();
        int64_t n = 0;
        for (int64_t round = 1; Shared_->Stop.load() == 0; ++round) {
            for (int32_t mfn = 1; mfn <= kRecords && Shared_->Stop.load() == 0; ++mfn, ++n) {
                if (rate > 0)
                    std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>(n * 1e6 / rate)));
                if (!WriteRecord(editor, mfn, mfn, Subject(mfn, round))) return 3;
                Shared_->Commits.fetch_add(1);
            }
        }
        Tolmaclose(editor);
        return 0;
    }
    TShared* Shared_ = nullptr;
    pid_t Pid_ = -1;
};

// A count that every committed state answers alike.
struct TCountCheck {
    const char* Name;
    std::string Expected;
    std::function<std::string()> Count;
};

// What a check made beside the editor found.
struct TCheckTally {
    int64_t Runs = 0;
    int64_t Wrong = 0;
    std::string LastWrong;
};

// Makes every check once, tallying what it found.
inline void CheckOnce(const std::vector<TCountCheck>& checks, std::vector<TCheckTally>& tallies) {
    for (size_t i = 0; i < checks.size(); ++i) {
        const std::string count = checks[i].Count();
        ++tallies[i].Runs;
        if (count == checks[i].Expected) continue;
        ++tallies[i].Wrong;
        tallies[i].LastWrong = count;
    }
}

// Expects every count as expected, and every check made more than minRuns
// times during the editor's commits.
inline void ExpectTallies(const std::vector<TCountCheck>& checks, const std::vector<TCheckTally>& tallies,
                          int64_t commits, int64_t minRuns) {
    for (size_t i = 0; i < checks.size(); ++i) {
        const TCheckTally& t = tallies[i];
        EXPECT_EQ(t.Wrong, 0) << checks[i].Name << ": " << t.Wrong << " of " << t.Runs << " counts wrong (last \""
                              << t.LastWrong << "\") during " << commits << " commits";
        EXPECT_GT(t.Runs, minRuns) << checks[i].Name;
    }
}

// Makes every check in turn, with the editor flipping beside, until the
// editor made `commits` commits and every check ran more than minRuns
// times (a slow machine takes longer, never fails for it), then stops it;
// expects every count to have answered as expected. Every check answers as
// expected before and after too. The wait ends with a failure only at the
// hang guard, or when the editor ended by itself.
inline void ExpectCountsDuringCommits(const std::string& base, const std::vector<TCountCheck>& checks,
                                      int64_t commits, int64_t minRuns) {
    for (const TCountCheck& check : checks) EXPECT_EQ(check.Count(), check.Expected) << check.Name << " at rest";
    std::vector<TCheckTally> tallies(checks.size());
    TEditor editor;
    ASSERT_TRUE(editor.Start(base));
    const int64_t before = editor.Commits();
    const test_support::THangGuard guard;
    const auto moreToDo = [&] {
        if (editor.Commits() - before < commits) return true;
        for (const TCheckTally& t : tallies)
            if (t.Runs <= minRuns) return true;
        return false;
    };
    bool editing = true;
    while (moreToDo() && editing && !guard.Expired()) {
        CheckOnce(checks, tallies);
        editing = editor.Running();
    }
    const int64_t made = editor.Commits() - before;
    EXPECT_TRUE(editing) << "the editor ended by itself";
    EXPECT_EQ(editor.Stop(), 0);
    EXPECT_GE(made, commits) << "the editor's commits did not come in " << test_support::THangGuard::kLimit.count()
                             << " s";
    ExpectTallies(checks, tallies, made, minRuns);
    for (const TCountCheck& check : checks) EXPECT_EQ(check.Count(), check.Expected) << check.Name << " at rest";
}

}  // namespace flipping_editor
