// Batch posting file: reading, batching, applying with or without part workers.
#include "engine/actualize/batch_postings.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/actualize/actualization.h"
#include "engine/actualize/batch_progress.h"
#include "engine/actualize/part_worker.h"
#include "engine/actualize/term_generation.h"
#include "engine/actualize/update_context.h"
#include "engine/journal/file_access.h"
#include "engine/foundation/key_order.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"

namespace tolma {
namespace {

constexpr size_t kReadChunk = 1 << 20;
constexpr char kCtrlZ = 26;

// Reads a file in large chunks and hands out its lines: a line ends at CR,
// a LF right after that CR belongs to the line end, a lone LF does not end a
// line, and Ctrl-Z ends the file.
class TPostingLineReader {
public:
    // Reads fd from its current position, which is byte `at` of the file.
    TPostingLineReader(int fd, int64_t at) : Fd_(fd), Base_(at) {}
    // False at the end of the file; Failed() tells a read error from it.
    bool Next(std::string_view& line) {
        for (;;) {
            const size_t cr = Pending_.find('\r', Start_);
            if (cr != std::string::npos && (cr + 1 < Pending_.size() || Ended_)) {
                LineStart_ = Start_;
                line = std::string_view(Pending_).substr(Start_, cr - Start_);
                Start_ = cr + 1;
                if (Start_ < Pending_.size() && Pending_[Start_] == '\n') ++Start_;
                return true;
            }
            if (Ended_) {
                if (Start_ >= Pending_.size()) return false;
                LineStart_ = Start_;
                line = std::string_view(Pending_).substr(Start_);
                Start_ = Pending_.size();
                return true;
            }
            Fill();
        }
    }
    bool Failed() const noexcept { return Failed_; }
    // File offsets: of the line last handed out, and past its line end.
    int64_t LineStart() const noexcept { return Base_ + static_cast<int64_t>(LineStart_); }
    int64_t Consumed() const noexcept { return Base_ + static_cast<int64_t>(Start_); }

private:
    void Fill() {
        Base_ += static_cast<int64_t>(Start_);
        Pending_.erase(0, Start_);
        Start_ = 0;
        const size_t old = Pending_.size();
        Pending_.resize(old + kReadChunk);
        ssize_t got;
        do {
            got = ::read(Fd_, Pending_.data() + old, kReadChunk);
        } while (got < 0 && errno == EINTR);
        if (got < 0) Failed_ = true;
        Pending_.resize(old + static_cast<size_t>(got > 0 ? got : 0));
        if (got <= 0) Ended_ = true;
        const size_t stop = Pending_.find(kCtrlZ, old);
        if (stop != std::string::npos) {
            Pending_.resize(stop);
            Ended_ = true;
        }
    }

    int Fd_;
    int64_t Base_;  // file offset of Pending_[0]
    std::string Pending_;
    size_t Start_ = 0;
    size_t LineStart_ = 0;
    bool Ended_ = false;
    bool Failed_ = false;
};

// Applies the pending batch of uc (NewTerms with their TermPostings). A file
// only adds or only removes, so the order of its lines does not change the
// result: the batch is applied in term and posting order, which keeps each
// term's changes together and its postings ascending.
int32_t ApplyBatch(TUpdateContext& uc, bool remove) {
    TDbSpace& update = uc.Space();
    uc.NewTerms.SortWithPostings(&uc.TermPostings);
    if (update.Partitioned != 0) {
        std::vector<std::unique_ptr<TRecIfUpdateThread>> workers;
        for (int32_t part = 1; part <= kPartCount; ++part) {
            workers.push_back(std::make_unique<TRecIfUpdateThread>(update, part));
        }
        for (int32_t i = 0; i < uc.NewTerms.Count; ++i) {
            TPosting p;
            uc.TermPostings.Get(uc.NewTerms.GetValue(i), p);
            const char* term = uc.NewTerms.Get(i);
            const int32_t part = TermPartOf(update, term);
            workers[static_cast<size_t>(part - 1)]->AddTerm(term, p, remove);
        }
        for (auto& worker : workers) worker->Start();
        bool failed = false;
        for (auto& worker : workers) {
            worker->Wait();
            failed = failed || worker->Failed();
        }
        return failed ? kActualizeStopped : kOk;
    }
    // Insertions only run as an update batch (term_insertion.h), which keeps
    // what it read of the files between them.
    std::optional<TInvertedBatch> batch;
    if (!remove) batch.emplace(update);
    std::vector<TPosting> run;
    for (int32_t i = 0; i < uc.NewTerms.Count;) {
        const char* term = uc.NewTerms.Get(i);
        // The term's postings of the batch, added together so that each of
        // its blocks is written once.
        run.clear();
        int32_t j = i;
        do {
            TPosting p;
            uc.TermPostings.Get(uc.NewTerms.GetValue(j), p);
            run.push_back(p);
            ++j;
        } while (!remove && j < uc.NewTerms.Count && std::strcmp(uc.NewTerms.Get(j), term) == 0);
        if (remove) {
            const Status st = DeletePosting(update, term, run.front());
            if (st != kOk && st != kTermNotFound) return kActualizeStopped;
        } else if (InsertTermPostings(update, term, run.data(), static_cast<int32_t>(run.size())) != kOk) {
            return kActualizeStopped;
        }
        i = j;
    }
    return kOk;
}

void ClearBatch(TUpdateContext& uc) {
    uc.NewTerms.Clear();
    uc.TermPostings.Clear();
}

// The distinct MFNs of the lines read so far (kept short between batches).
void CompactMfns(std::vector<int32_t>& mfns) {
    std::sort(mfns.begin(), mfns.end());
    mfns.erase(std::unique(mfns.begin(), mfns.end()), mfns.end());
}

// The posting and term of a line that is applied: false for the lines the
// format ignores. A term is cut to kMaxTermBytes (into cut).
bool UsableLine(std::string_view line, TPosting& p, std::string_view& term, std::string& cut) {
    if (!ParsePostingLine(line, p, term)) return false;
    if (static_cast<int64_t>(term.size()) > kMaxTermBytes) {
        cut = TruncateUtf8(term, kMaxTermBytes);
        term = cut;
    }
    // A term that no dictionary key can hold (a NUL byte, bytes that are
    // not UTF-8) is passed over like the other unusable lines: the
    // inverted file would refuse it and so fail the whole file.
    return !term.empty() && term.find('\0') == std::string_view::npos && IsValidUtf8(term);
}

bool SeekTo(int fd, int64_t offset) { return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset; }

// The baseline of the pending batch of uc (sorted here): the copies its terms
// hold of its postings before it changes anything. An insertion lists every
// posting held at least once, a removal those held at least twice (a removal
// retry counts a posting it does not list as held once at most, which its
// lines take away in any case).
std::vector<TBaselineCopies> BatchBaseline(TUpdateContext& uc, bool remove) {
    std::vector<TBaselineCopies> baseline;
    uc.NewTerms.SortWithPostings(&uc.TermPostings);
    std::vector<TPosting> run;
    std::vector<int32_t> present;
    for (int32_t i = 0; i < uc.NewTerms.Count;) {
        const char* term = uc.NewTerms.Get(i);
        run.clear();
        int32_t j = i;
        for (; j < uc.NewTerms.Count && std::strcmp(uc.NewTerms.Get(j), term) == 0; ++j) {
            TPosting p;
            uc.TermPostings.Get(uc.NewTerms.GetValue(j), p);
            run.push_back(p);
        }
        present.resize(run.size());
        CountCopiesOfRun(uc.Space(), term, run.data(), static_cast<int32_t>(run.size()), present.data());
        for (size_t k = 0; k < run.size(); ++k) {
            if (k > 0 && run[k] == run[k - 1]) continue;
            if (present[k] >= (remove ? 2 : 1)) baseline.push_back({term, run[k], present[k]});
        }
        i = j;
    }
    return baseline;
}

// A retry of the batch [Applied(), Begun()) that a failed or stopped run was
// applying, of which any part may have reached the inverted file: every
// posting of it is set to the copies the batch was to leave, its baseline
// plus (insertion) or minus (removal) the lines that name it. The MFNs of its
// lines go to mfns (insertion).
int32_t RetryInterruptedBatch(TUpdateContext& uc, int fd, bool remove, const TBatchProgress& progress,
                              std::vector<int32_t>& mfns) {
    if (!SeekTo(fd, progress.Applied())) return kActualizeStopped;
    TPostingLineReader reader(fd, progress.Applied());
    std::string_view line;
    std::string cut;
    while (reader.Next(line) && reader.LineStart() < progress.Begun()) {
        TPosting p;
        std::string_view term;
        if (!UsableLine(line, p, term, cut)) continue;
        if (uc.TermPostings.Add(p) != 0 || uc.NewTerms.AddString(term) != 0) throw std::bad_alloc();
        uc.NewTerms.Items[uc.NewTerms.Count - 1].Value = uc.TermPostings.Count - 1;
        if (!remove) mfns.push_back(static_cast<int32_t>(p.Mfn));
    }
    if (reader.Failed()) return kActualizeStopped;
    uc.NewTerms.SortWithPostings(&uc.TermPostings);
    std::vector<TBaselineCopies> baseline = progress.Baseline();
    auto before = [](const TBaselineCopies& a, const TBaselineCopies& b) {
        const int c = std::strcmp(a.Term.c_str(), b.Term.c_str());
        return c != 0 ? c < 0 : ComparePostings(a.Posting, b.Posting) < 0;
    };
    std::sort(baseline.begin(), baseline.end(), before);
    for (int32_t i = 0; i < uc.NewTerms.Count;) {
        TBaselineCopies key;
        key.Term = uc.NewTerms.Get(i);
        uc.TermPostings.Get(uc.NewTerms.GetValue(i), key.Posting);
        int32_t lines = 0;
        int32_t j = i;
        for (; j < uc.NewTerms.Count; ++j) {
            TPosting q;
            uc.TermPostings.Get(uc.NewTerms.GetValue(j), q);
            if (std::strcmp(uc.NewTerms.Get(j), key.Term.c_str()) != 0 || !(q == key.Posting)) break;
            ++lines;
        }
        const auto it = std::lower_bound(baseline.begin(), baseline.end(), key, before);
        const bool listed = it != baseline.end() && it->Term == key.Term && it->Posting == key.Posting;
        const int64_t held = listed ? it->Copies : (remove ? 1 : 0);
        const int64_t target = remove ? std::max<int64_t>(held - lines, 0) : std::min<int64_t>(held + lines, INT32_MAX);
        if (SetPostingCount(uc.Space(), key.Term.c_str(), key.Posting, static_cast<int32_t>(target)) != kOk) {
            return kActualizeStopped;
        }
        i = j;
    }
    ClearBatch(uc);
    CompactMfns(mfns);
    return kOk;
}

// Applies the lines of the file from where progress says it was applied to
// its end, recording before each batch how far the lines before it are
// applied, with the batch's baseline. A batch that was interrupted is retried
// first (RetryInterruptedBatch). What a batch changed is on disk (durability
// ordered and full) before the record says that it is applied. The MFNs of the
// lines applied are gathered in mfns (kept short between batches) for marking
// their records.
int32_t ReadAndApply(TUpdateContext& uc, int fd, bool remove, int32_t batchSize, TBatchProgress& progress,
                     std::vector<int32_t>& mfns) {
    bool changed = false;
    if (progress.Begun() > progress.Applied()) {
        if (RetryInterruptedBatch(uc, fd, remove, progress, mfns) != kOk) return kActualizeStopped;
        changed = true;
    }
    const int64_t start = progress.Begun();
    if (!SeekTo(fd, start)) return kActualizeStopped;
    TPostingLineReader reader(fd, start);
    std::string_view line;
    std::string cut;
    int64_t batchStart = start;
    // Records the batch, applies it and empties the lists.
    const auto apply = [&]() -> int32_t {
        if (uc.NewTerms.Count == 0) return kOk;  // nothing of it reaches the files
        if (changed && uc.Settle(TDurability::kOrdered) != kOk) return kActualizeStopped;
        if (!progress.Begin(batchStart, reader.Consumed(), BatchBaseline(uc, remove))) return kActualizeStopped;
        changed = true;
        const int32_t rc = ApplyBatch(uc, remove);
        ClearBatch(uc);
        CompactMfns(mfns);
        batchStart = reader.Consumed();
        return rc;
    };
    while (reader.Next(line)) {
        TPosting p;
        std::string_view term;
        if (!UsableLine(line, p, term, cut)) continue;
        if (uc.TermPostings.Add(p) != 0 || uc.NewTerms.AddString(term) != 0) throw std::bad_alloc();
        uc.NewTerms.Items[uc.NewTerms.Count - 1].Value = uc.TermPostings.Count - 1;
        if (!remove) mfns.push_back(static_cast<int32_t>(p.Mfn));
        if (uc.NewTerms.Count >= batchSize && apply() != kOk) return kActualizeStopped;
    }
    if (reader.Failed()) return kActualizeStopped;
    if (uc.NewTerms.Count == 0) return ApplyBatch(uc, remove);  // workers start and stop
    return apply();
}

int32_t ReadNumberField(std::string_view field) noexcept {
    int32_t value = 0;
    return ParseDecimalInt32(field, value) ? value : 0;
}

}  // namespace

bool ParsePostingLine(std::string_view line, TPosting& posting, std::string_view& term) noexcept {
    size_t blanks[4];
    size_t from = 0;
    for (size_t& b : blanks) {
        b = line.find(' ', from);
        if (b == std::string_view::npos) return false;
        from = b + 1;
    }
    if (from >= line.size()) return false;
    posting.Mfn = static_cast<uint32_t>(ReadNumberField(line.substr(0, blanks[0])));
    posting.Tag = static_cast<uint32_t>(ReadNumberField(line.substr(blanks[0] + 1, blanks[1] - blanks[0] - 1)));
    posting.Occurrence = static_cast<uint32_t>(ReadNumberField(line.substr(blanks[1] + 1, blanks[2] - blanks[1] - 1)));
    posting.Position = static_cast<uint32_t>(ReadNumberField(line.substr(blanks[2] + 1, blanks[3] - blanks[2] - 1)));
    term = line.substr(from);
    return true;
}

int32_t ApplyPostingFile(TDbSpace& space, const char* fileName, bool remove, int32_t batchSize) {
    TUpdateContext uc;
    if (uc.Open(space) != kOk) return kNoWriteContext;
    space.DbLockState = IsDatabaseLocked(space);
    if (space.DbLockState != kOk) {
        uc.Finish();
        return space.DbLockState;
    }
    if (fileName == nullptr || !SyncRecordsBeforeIndexing(space, uc.Space(), true)) return kActualizeStopped;
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kActualizeStopped;
    int32_t rc;
    TBatchProgress progress;
    std::vector<int32_t> mfns;
    try {
        rc = progress.Load(fileName, fd)
                 ? ReadAndApply(uc, fd, remove, batchSize < 1 ? 1 : batchSize, progress, mfns)
                 : kActualizeStopped;
    } catch (...) {
        rc = kActualizeStopped;
    }
    ::close(fd);
    // The postings reach the disk before the records are marked and before
    // the file that holds them goes.
    if (rc != kActualizeStopped && uc.Settle(TDurability::kOrdered) != kOk) rc = kActualizeStopped;
    if (rc != kActualizeStopped && !uc.CommitWrites()) rc = kActualizeStopped;
    if (rc == kOk) {
        try {
            // The records whose postings the file brought in are actualized now.
            MarkIndexedRecords(space, uc, mfns);
        } catch (...) {
            // unmarked records stay listed as not actualized
        }
    }
    if (rc != kActualizeStopped) uc.Finish();
    // The file goes only once every batch of it is applied, then its progress
    // record (a record left alone names a file that no longer exists).
    if (rc == kOk && !DbFileRemove(fileName)) rc = kActualizeStopped;
    if (rc == kOk) progress.Remove();
    return rc;
}

}  // namespace tolma
