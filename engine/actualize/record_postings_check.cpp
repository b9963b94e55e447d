// The check of the records' postings against their index definition.
#include "engine/actualize/record_postings_check.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/actualize/term_generation.h"
#include "engine/foundation/status.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/record_reader.h"

namespace tolma {
namespace {

// Lines shown of one record's differences, and records shown in detail.
constexpr size_t kLinesPerRecord = 5;
constexpr size_t kRecordsShown = 10;

uint64_t Mix(uint64_t x) noexcept {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

uint64_t TermHash(std::string_view term) noexcept {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : term) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001b3ULL;
    return Mix(h);
}

uint64_t PostingHash(uint64_t term, const TPosting& p) noexcept {
    return Mix(term + Mix((uint64_t{p.Tag} << 32 | p.Occurrence) + Mix(p.Position)));
}

// One record's postings as a multiset: what its definition gives is added,
// what the inverted file holds taken away, so that a record whose postings
// agree ends at zero (a difference goes unseen with a chance of 2^-64).
struct TBalance {
    uint64_t Hash = 0;
    int32_t Count = 0;
    bool Compared = false;

    bool Even() const noexcept { return Hash == 0 && Count == 0; }
};

// The tags an index definition gives its postings: its lines' numbers.
class TDefinitionTags {
public:
    explicit TDefinitionTags(const TPList& lines) {
        for (int32_t i = 0; i < lines.Count; ++i) Tags_.push_back(static_cast<uint32_t>(lines.GetValue(i)));
        std::sort(Tags_.begin(), Tags_.end());
    }
    bool Has(uint32_t tag) const noexcept { return std::binary_search(Tags_.begin(), Tags_.end(), tag); }
    bool Empty() const noexcept { return Tags_.empty(); }

private:
    std::vector<uint32_t> Tags_;
};

std::string PostingText(std::string_view term, const TPosting& p) {
    return std::string(term) + " (" + std::to_string(p.Mfn) + "/" + std::to_string(p.Tag) + "/" +
           std::to_string(p.Occurrence) + "/" + std::to_string(p.Position) + ")";
}

// Takes the inverted file's postings away from the records' balances; counts
// (and names the first of) the postings of no record.
class TBalanceVisitor : public TPostingVisitor {
public:
    TBalanceVisitor(const TDefinitionTags& tags, std::vector<TBalance>& balances, TRecordPostingsReport& report,
                    size_t maxProblems)
        : Tags_(tags), Balances_(balances), Report_(report), Max_(maxProblems) {}

    void Visit(std::string_view term, const TPosting* postings, int32_t count) override {
        const uint64_t hash = TermHash(term);
        for (int32_t i = 0; i < count; ++i) {
            const TPosting& p = postings[i];
            if (!Tags_.Has(p.Tag)) continue;
            if (p.Mfn >= 1 && p.Mfn < Balances_.size()) {
                TBalance& b = Balances_[p.Mfn];
                if (!b.Compared) continue;
                b.Hash -= PostingHash(hash, p);
                --b.Count;
                continue;
            }
            if (++Report_.Strays <= static_cast<int64_t>(kRecordsShown) && Report_.Problems.size() < Max_) {
                Report_.Problems.push_back("no record has the posting " + PostingText(term, p));
            }
        }
    }

private:
    const TDefinitionTags& Tags_;
    std::vector<TBalance>& Balances_;
    TRecordPostingsReport& Report_;
    size_t Max_;
};

using TTermPosting = std::pair<std::string, TPosting>;

bool TermPostingBefore(const TTermPosting& a, const TTermPosting& b) noexcept {
    return std::tie(a.first, a.second.Mfn, a.second.Tag, a.second.Occurrence, a.second.Position) <
           std::tie(b.first, b.second.Mfn, b.second.Tag, b.second.Occurrence, b.second.Position);
}

// Gathers the postings of a few records that the inverted file holds.
class TGatherVisitor : public TPostingVisitor {
public:
    TGatherVisitor(const TDefinitionTags& tags, const std::vector<uint32_t>& mfns) : Tags_(tags), Mfns_(mfns) {}

    void Visit(std::string_view term, const TPosting* postings, int32_t count) override {
        for (int32_t i = 0; i < count; ++i) {
            const TPosting& p = postings[i];
            if (Tags_.Has(p.Tag) && std::binary_search(Mfns_.begin(), Mfns_.end(), p.Mfn)) {
                Held.emplace_back(std::string(term), p);
            }
        }
    }

    std::vector<TTermPosting> Held;

private:
    const TDefinitionTags& Tags_;
    const std::vector<uint32_t>& Mfns_;
};

// Reads into slot the version of record mfn that the inverted file indexes:
// the newest one marked actualized. True with gives telling whether it gives
// postings (not when it is deleted, nor when no version is marked: the record
// was never indexed); false when the record cannot be read (absent, damaged:
// not compared).
bool ReadIndexedVersion(TDbSpace& space, int32_t slot, int32_t mfn, bool& gives) {
    gives = false;
    int32_t rc = ReadRecordIntoSlot(space, slot, mfn);
    for (int32_t steps = 1; rc == kOk || rc == kRecordDeleted; ++steps) {
        if (SlotIsActualized(space, slot) == 1) {
            gives = rc == kOk;
            return true;
        }
        rc = ReadOlderVersionIntoSlot(space, slot, mfn, steps);
    }
    return rc == kNoOlderVersion;
}

// The postings that the definition gives the indexed version of record mfn,
// added to out; false when the record cannot be read.
bool GivenPostings(TDbSpace& space, int32_t slot, int32_t mfn, const TDefinitionTags& tags,
                   std::vector<TTermPosting>& out) {
    bool gives = false;
    if (!ReadIndexedVersion(space, slot, mfn, gives)) return false;
    if (!gives) return true;
    TPList terms;
    TIfpPostingList postings;
    TTermWorkLists work;
    GenerateRecordTerms(space, slot, terms, postings, 0, work);
    for (int32_t i = 0; i < terms.Count; ++i) {
        TPosting p;
        postings.Get(terms.GetValue(i), p);
        if (tags.Has(p.Tag) && PostingIsValid(p) && p.Mfn == static_cast<uint32_t>(mfn)) out.emplace_back(terms.Get(i), p);
    }
    return true;
}

// Names, for each record of mfns, the postings it lacks and those it holds
// beyond what its definition gives: a second walk gathers what the inverted
// file holds for them.
void NameDifferences(TDbSpace& space, int32_t slot, const TDefinitionTags& tags, const std::vector<uint32_t>& mfns,
                     TRecordPostingsReport& report, size_t maxProblems) {
    TGatherVisitor gather(tags, mfns);
    CheckInvertedFile(space, maxProblems, &gather);
    std::sort(gather.Held.begin(), gather.Held.end(), TermPostingBefore);
    for (const uint32_t mfn : mfns) {
        std::vector<TTermPosting> given;
        if (!GivenPostings(space, slot, static_cast<int32_t>(mfn), tags, given)) continue;
        std::sort(given.begin(), given.end(), TermPostingBefore);
        std::vector<TTermPosting> held;
        for (const TTermPosting& h : gather.Held) {
            if (h.second.Mfn == mfn) held.push_back(h);
        }
        std::vector<std::string> lines;
        const std::string record = "record " + std::to_string(mfn) + ": ";
        size_t a = 0, b = 0;
        while (a < given.size() || b < held.size()) {
            if (b == held.size() || (a < given.size() && TermPostingBefore(given[a], held[b]))) {
                lines.push_back(record + "the inverted file lacks " + PostingText(given[a].first, given[a].second) +
                                ", which its index definition gives");
                ++a;
            } else if (a == given.size() || TermPostingBefore(held[b], given[a])) {
                lines.push_back(record + "the inverted file holds " + PostingText(held[b].first, held[b].second) +
                                ", which its index definition does not give");
                ++b;
            } else {
                ++a;
                ++b;
            }
        }
        for (size_t k = 0; k < lines.size() && k < kLinesPerRecord && report.Problems.size() < maxProblems; ++k) {
            report.Problems.push_back(lines[k]);
        }
        if (lines.size() > kLinesPerRecord && report.Problems.size() < maxProblems) {
            report.Problems.push_back(record + std::to_string(lines.size() - kLinesPerRecord) + " more differences");
        }
    }
}

}  // namespace

std::string TRecordPostingsReport::Text() const {
    std::string text;
    for (const std::string& p : Problems) text += p + "\n";
    return text;
}

TRecordPostingsReport CheckRecordPostings(TDbSpace& space, int32_t slot, TInvertedCheckReport& index,
                                          size_t maxProblems) {
    TRecordPostingsReport report;
    const int32_t next = NextMfnOfDatabase(space);
    if (next < 1 || space.FstAllFormats == nullptr || space.FstAllFormats->Count == 0) {
        index = CheckInvertedFile(space, maxProblems);
        return report;
    }
    report.Compared = true;
    try {
        // Every line of the definition, as a record's first actualization
        // runs them (an ".IFS" definition's active lines change per record).
        if (space.IfsTags != nullptr && space.IfsTags->Count > 0) {
            space.FstFormats->Assign(space.FstAllFormats);
            space.FstMethods->Assign(space.FstAllMethods);
        }
        const TDefinitionTags tags(*space.FstAllFormats);
        std::vector<TBalance> balances(static_cast<size_t>(next));
        TPList terms;
        TIfpPostingList postings;
        TTermWorkLists work;
        for (int32_t mfn = 1; mfn < next; ++mfn) {
            bool gives = false;
            if (!ReadIndexedVersion(space, slot, mfn, gives)) continue;
            TBalance& b = balances[static_cast<size_t>(mfn)];
            b.Compared = true;
            ++report.Records;
            if (!gives) continue;
            terms.Clear();
            postings.Clear();
            GenerateRecordTerms(space, slot, terms, postings, 0, work);
            for (int32_t i = 0; i < terms.Count; ++i) {
                TPosting p;
                postings.Get(terms.GetValue(i), p);
                if (!tags.Has(p.Tag) || !PostingIsValid(p) || p.Mfn != static_cast<uint32_t>(mfn)) continue;
                b.Hash += PostingHash(TermHash(terms.Get(i)), p);
                ++b.Count;
            }
        }
        TBalanceVisitor visitor(tags, balances, report, maxProblems);
        index = CheckInvertedFile(space, maxProblems, &visitor);
        if (!index.Ok()) {
            // The walk stopped at the damage: what it did not reach says
            // nothing of the records.
            report = TRecordPostingsReport{};
            return report;
        }
        std::vector<uint32_t> shown;
        for (size_t mfn = 1; mfn < balances.size(); ++mfn) {
            if (!balances[mfn].Compared || balances[mfn].Even()) continue;
            if (report.Differing++ < static_cast<int64_t>(kRecordsShown)) shown.push_back(static_cast<uint32_t>(mfn));
        }
        if (!shown.empty()) NameDifferences(space, slot, tags, shown, report, maxProblems);
        if (report.Strays > static_cast<int64_t>(kRecordsShown) && report.Problems.size() < maxProblems) {
            report.Problems.push_back(std::to_string(report.Strays - static_cast<int64_t>(kRecordsShown)) +
                                      " more postings of no record");
        }
        if (report.Differing > static_cast<int64_t>(shown.size()) && report.Problems.size() < maxProblems) {
            report.Problems.push_back(std::to_string(report.Differing - static_cast<int64_t>(shown.size())) +
                                      " more records differ");
        }
    } catch (const std::bad_alloc&) {
        report.Problems.push_back("the records could not be compared: out of memory");
    }
    return report;
}

}  // namespace tolma
