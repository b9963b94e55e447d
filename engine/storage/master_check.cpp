// The master-file checker: walks every entry and its chain of versions.
#include "engine/storage/master_check.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/foundation/status.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_codec.h"
#include "engine/storage/record_reader.h"

namespace tolma {
namespace {

// Versions of one record followed at most (a chain this long is damage).
constexpr int64_t kMaxChainLength = int64_t{1} << 24;

// Byte range [Offset, End) of one fully checked version, with the global MFN it belongs to so that
// an overlap can name both records.
struct TVersionSpan {
    int64_t Offset;
    int64_t End;
    int32_t Mfn;
};

// Collects problems into the caller's report and stops adding them once Max_ is reached. CheckPart
// sets the part's handle, size and next-record offset before any version is read, and every loop
// also ends on Full().
class TMasterChecker {
public:
    TMasterChecker(TMasterCheckReport& report, size_t maxProblems) : Report_(report), Max_(maxProblems) {}

    bool Full() const { return Report_.Problems.size() >= Max_; }

    void Problem(std::string text) {
        if (!Full()) Report_.Problems.push_back(std::move(text));
    }
    // Prefixes the global MFN, so every problem found inside a record reads "mfn N: ...".
    void Problem(int32_t mfn, const std::string& text) { Problem("mfn " + std::to_string(mfn) + ": " + text); }

    // Checks one part: its control record, every entry and chain, overlaps.
    void CheckPart(int mst, int xrf, int32_t part, int32_t firstGlobal) {
        // Part 0 is the main file and is named "master file" in messages.
        const std::string where = part == 0 ? "master file" : "part " + std::to_string(part);
        TMasterControlRecord control;
        // A negative handle, such as a part that could not be opened, is reported the same way as
        // a failed read.
        if (mst < 0 || xrf < 0 || !ReadControlRecord(mst, control)) {
            Problem(where + ": cannot be read");
            return;
        }
        const int64_t append = JoinOffset(control.NextOffsetLow, control.NextOffsetHigh);
        if (control.NextMfn < 1) Problem(where + ": control record: next MFN " + std::to_string(control.NextMfn) + " below 1");
        if (append < kFirstRecordOffset)
            Problem(where + ": control record: next-record offset " + std::to_string(append) + " before the first record");
        // Both control-record faults are reported before giving up, since without a valid next MFN
        // and append offset the entries cannot be bounded.
        if (control.NextMfn < 1 || append < kFirstRecordOffset) return;
        Mst_ = mst;
        // The file size bounds every read below, so a damaged offset is reported instead of read
        // past the end.
        FileSize_ = DbFileSize(mst);
        if (FileSize_ < 0) {
            Problem(where + ": size cannot be read");
            return;
        }
        Append_ = append;
        // Offsets of different parts point into different files, so spans are gathered and
        // compared one part at a time.
        Spans_.clear();
        // Local MFNs run from 1 to NextMfn - 1, and the global MFN is firstGlobal + local - 1. For
        // example, part 2 with firstGlobal 2001 and local 5 gives MFN 2005.
        for (int32_t local = 1; local < control.NextMfn && !Full(); ++local) {
            TXrfEntry entry;
            // An unreadable entry ends the part at once, and its overlaps are then not checked.
            if (!ReadXrfEntry(xrf, local, entry)) {
                Problem(where + ": cross-reference file cannot be read");
                return;
            }
            // Counted before CheckRecord, so absent entries are included.
            ++Report_.Records;
            CheckRecord(local, firstGlobal + local - 1, entry);
        }
        CheckOverlaps();
    }

private:
    // Reads and checks the whole version of local MFN `local` at offset.
    bool ReadVersion(int32_t mfn, int32_t local, int64_t offset, TRecordLeader& leader, const char* what) {
        const std::string at = std::string(what) + " at " + std::to_string(offset);
        // The offset must leave room for a whole leader before the leader is read.
        if (offset < kFirstRecordOffset || offset > FileSize_ - static_cast<int64_t>(kLeaderSize)) {
            Problem(mfn, at + " lies outside the master file");
            return false;
        }
        uint8_t head[kLeaderSize];
        if (DbFileRead(Mst_, offset, head, sizeof head) != static_cast<int64_t>(sizeof head)) {
            Problem(mfn, at + ": leader cannot be read");
            return false;
        }
        leader = DecodeLeader(head);
        // The leader stores the local MFN, so it is compared with `local`, not with the global MFN
        // used in messages.
        if (leader.Mfn != local) {
            Problem(mfn, at + " points to a leader of MFN " + std::to_string(leader.Mfn));
            return false;
        }
        if (CheckVersionLeader(leader, local) != kOk) {
            Problem(mfn, at + ": leader damaged (field count " + std::to_string(leader.FieldCount) + ", base " +
                             std::to_string(leader.Base) + ")");
            return false;
        }
        // The base covers the leader and its directory, which are read together into the reused
        // buffer.
        const int64_t base = VersionBase(leader.FieldCount);
        if (offset + base > FileSize_) {
            Problem(mfn, at + " lies outside the master file");
            return false;
        }
        Bytes_.resize(static_cast<size_t>(base));
        if (DbFileRead(Mst_, offset, Bytes_.data(), base) != base) {
            Problem(mfn, at + ": directory cannot be read");
            return false;
        }
        int64_t length = leader.RecordLength;
        // A leader without a positive record length takes the length from the directory's field
        // lengths instead.
        if (length <= 0 && VersionLengthFromDirectory(Bytes_.data() + kLeaderSize, leader.FieldCount, length) != kOk) {
            Problem(mfn, at + ": version damaged (directory lengths)");
            return false;
        }
        // The length must cover at least the leader and directory, and every field must end within
        // it.
        if (length < base || DecodeDirectoryInPlace(Bytes_.data(), length, leader.FieldCount) != kOk) {
            Problem(mfn, at + ": version damaged (a field lies outside the record length " + std::to_string(length) + ")");
            return false;
        }
        // Tested before the file-size bound, so a version past the append point is reported as
        // such even when it also runs past the end of the file.
        if (offset + length > Append_) {
            Problem(mfn, at + " ends at " + std::to_string(offset + length) + ", past the next-record offset " +
                             std::to_string(Append_));
            return false;
        }
        if (offset + length > FileSize_) {
            Problem(mfn, at + " lies outside the master file");
            return false;
        }
        // Only a version that passed every test becomes a span and is counted.
        Spans_.push_back(TVersionSpan{offset, offset + length, mfn});
        ++Report_.Versions;
        return true;
    }

    void CheckRecord(int32_t local, int32_t mfn, const TXrfEntry& entry) {
        // Absent entries were already counted by CheckPart and have nothing to read.
        if (entry.Flags & XRF_ABSENT) return;
        int64_t offset = JoinOffset(entry.OffsetLow, entry.OffsetHigh);
        // Offset 0 with no flags is an entry never written, which must not occur below the next
        // MFN.
        if (offset == 0 && entry.Flags == 0) {
            Problem(mfn, "entry is empty below the next MFN");
            return;
        }
        TRecordLeader leader;
        if (!ReadVersion(mfn, local, offset, leader, "entry")) return;
        if (((entry.Flags & XRF_DELETED) != 0) != ((leader.Status & REC_DELETED) != 0))
            Problem(mfn, "deleted flag of the entry differs from the newest version");
        if ((leader.Status & REC_NOT_ACTUALIZED) != 0 && (entry.Flags & XRF_NOT_ACTUALIZED) == 0)
            Problem(mfn, "the newest version is not actualized but its entry says it is");
        // The walk ends at a zero back pointer. A back pointer that does not go down ends it too,
        // so a cycle cannot loop, and kMaxChainLength limits the steps.
        for (int64_t steps = 1; steps <= kMaxChainLength && !Full(); ++steps) {
            const int64_t back = JoinOffset(leader.BackOffsetLow, leader.BackOffsetHigh);
            if (back == 0) return;
            if (back >= offset) {
                Problem(mfn, "back pointer at " + std::to_string(offset) + " does not go down (" + std::to_string(back) + ")");
                return;
            }
            // Saved before ReadVersion overwrites the leader with the older version.
            const int32_t newerVersion = leader.Version;
            if (!ReadVersion(mfn, local, back, leader, "older version")) return;
            if (leader.Status & REC_CURRENT) Problem(mfn, "older version at " + std::to_string(back) + " is marked current");
            // The + 1 is done unsigned so it wraps without overflow. A newer version 5 expects the
            // older one to be 4.
            if (static_cast<int32_t>(static_cast<uint32_t>(leader.Version) + 1u) != newerVersion)
                Problem(mfn, "version numbers along the chain do not count down by one (" + std::to_string(newerVersion) +
                                 " then " + std::to_string(leader.Version) + ")");
            // The next back pointer must lie below this older version.
            offset = back;
        }
    }

    // No byte of the file belongs to two versions.
    void CheckOverlaps() {
        // After sorting by start offset, each span is compared only with the one that starts just
        // before it.
        std::sort(Spans_.begin(), Spans_.end(),
                  [](const TVersionSpan& a, const TVersionSpan& b) { return a.Offset < b.Offset; });
        for (size_t i = 1; i < Spans_.size() && !Full(); ++i) {
            const TVersionSpan& a = Spans_[i - 1];
            const TVersionSpan& b = Spans_[i];
            if (b.Offset < a.End)
                Problem(b.Mfn, "version at " + std::to_string(b.Offset) + " overlaps a version of MFN " +
                                   std::to_string(a.Mfn) + " at " + std::to_string(a.Offset));
        }
    }

    TMasterCheckReport& Report_;
    size_t Max_;
    int Mst_ = -1;
    // Stays -1 until CheckPart has read the part's size.
    int64_t FileSize_ = -1;
    int64_t Append_ = 0;
    std::vector<uint8_t> Bytes_;
    std::vector<TVersionSpan> Spans_;
};

}  // namespace

// Each problem is followed by a newline, so no problems give an empty string.
std::string TMasterCheckReport::Text() const {
    std::string text;
    for (const std::string& p : Problems) text += p + "\n";
    return text;
}

TMasterCheckReport CheckMasterFile(TDbSpace& space, size_t maxProblems) {
    TMasterCheckReport report;
    TMasterChecker checker(report, maxProblems);
    if (space.MasterFile == nullptr || space.MasterFile->MstHandle < 0) {
        checker.Problem("no master file is open");
        return report;
    }
    TMasterFile& master = *space.MasterFile;
    // Refreshes the context's own copy of the main control record, which IsMultiPart and the part
    // count below read.
    if (!ReadControlRecord(master.MstHandle, master.Control)) {
        checker.Problem("master file: control record cannot be read");
        return report;
    }
    // A single file is checked as part 0, with MFNs from 1.
    if (!IsMultiPart(space)) {
        checker.CheckPart(master.MstHandle, master.XrfHandle, 0, 1);
        return report;
    }
    // Part n starts at global MFN n * perPart + 1. With perPart 1000, part 2 starts at 2001.
    const int32_t perPart = master.Control.MfnsPerPart;
    const int32_t parts = EffectivePartCount(space);
    for (int32_t n = 0; n < parts && !checker.Full(); ++n) {
        const int64_t first = static_cast<int64_t>(n) * perPart + 1;
        // The first MFN is computed in 64 bits, and parts that would start beyond the int32 range
        // are not checked.
        if (first > INT32_MAX) break;
        checker.CheckPart(PartMstHandle(space, n), PartXrfHandle(space, n), n, static_cast<int32_t>(first));
    }
    return report;
}

}  // namespace tolma
