// The search-term evaluator and the dictionary scans it shares with the
// context evaluator.
#include "engine/search/term_evaluator.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/key_order.h"
#include "engine/foundation/unicode_case.h"
#include "engine/search/context_operators.h"
#include "engine/search/result_sets.h"

namespace tolma {

namespace {

constexpr std::string_view kRangeMark = "[...]";
constexpr std::string_view kQualifierMark = "/(";

std::string CutBytes(std::string_view s) { return std::string(s.substr(0, std::min(s.size(), kMaxTermBytes))); }

void CopyToBuffer(char* buffer, std::string_view text) {
    const size_t n = std::min(text.size(), kTermBufferSize - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The last double quote of a text that begins with one, when it closes the
// text: it is the last character or "/(" follows it. npos otherwise.
size_t ClosingQuote(std::string_view s) {
    if (s.empty() || s.front() != '"') return std::string_view::npos;
    const size_t q = s.rfind('"');
    if (q == 0) return std::string_view::npos;
    if (q + 1 == s.size() || s.substr(q + 1, 2) == kQualifierMark) return q;
    return std::string_view::npos;
}

// Characters from `from` up to, not including, the last one.
std::string QualifierText(std::string_view s, size_t from) {
    if (s.empty() || from >= s.size() - 1) return std::string();
    return std::string(s.substr(from, s.size() - 1 - from));
}

std::vector<int32_t> QualifierTags(std::string_view text) {
    std::vector<int32_t> tags;
    if (text.empty()) return tags;
    for (;;) {
        const size_t comma = text.find(',');
        const std::string_view piece = text.substr(0, comma);
        int32_t value = 0;
        const auto r = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (!piece.empty() && r.ec == std::errc() && r.ptr == piece.data() + piece.size() && value > 0) {
            tags.push_back(value);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return tags;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

TParsedTerm ParseSearchTerm(std::string_view term, bool ranges, bool morphologyInstalled, uint8_t folding) {
    TParsedTerm out;
    std::string_view rest = term;
    if (ranges) {
        const size_t mark = rest.find(kRangeMark);
        if (mark != std::string_view::npos) {
            std::string_view upper = rest.substr(mark + kRangeMark.size());
            rest = rest.substr(0, mark);
            out.Range = true;
            // A qualifier written after the upper bound is cut off and not applied.
            const size_t q = ClosingQuote(upper);
            if (q != std::string_view::npos) {
                upper = upper.substr(1, q - 1);
            } else if (const size_t p = upper.find(kQualifierMark); p != std::string_view::npos) {
                upper = upper.substr(0, p);
            }
            if (!upper.empty() && upper.back() == '$') {
                upper.remove_suffix(1);
                out.UpperTruncation = true;
            }
            out.Upper = CutBytes(NormalizeLetters(upper, folding));
        }
    }
    std::string qualifier;
    if (const size_t q = ClosingQuote(rest); q != std::string_view::npos) {
        if (q + 1 < rest.size()) qualifier = QualifierText(rest, q + 3);
        rest = rest.substr(1, q - 1);
    } else if (const size_t p = rest.find(kQualifierMark); p != std::string_view::npos) {
        qualifier = QualifierText(rest, p + 2);
        rest = rest.substr(0, p);
    }
    if (!rest.empty() && rest.back() == '@' && !out.Range && morphologyInstalled) {
        rest.remove_suffix(1);
        out.WordForms = true;
    } else if (!rest.empty() && rest.back() == '$') {
        rest.remove_suffix(1);
        out.Truncation = true;
    }
    out.Key = CutBytes(NormalizeLetters(rest, folding));
    out.QualifierTags = QualifierTags(qualifier);
    return out;
}

bool LookupWordForms(const TSearchBuild& build, const std::string& term, bool firstOnly,
                     std::vector<std::string>& forms) {
    forms.clear();
    TTermEvaluationState& state = SearchState();
    TDbSpace* morphology = state.Morphology();
    if (morphology == nullptr) return false;
    TTermSource& terms = *build.Terms;
    const std::string& prefix = state.IndexPrefix();
    const std::string word = term.substr(std::min(prefix.size(), term.size()));
    char buffer[kTermBufferSize];
    CopyToBuffer(buffer, CutBytes("K=" + word));
    if (terms.Find(*morphology, buffer) != 0) return false;
    std::vector<int32_t> records;
    while (NextTermPosting(terms, *morphology) == 0) {
        const int32_t mfn = terms.PostingField(*morphology, 1);
        if (records.empty() || records.back() != mfn) records.push_back(mfn);
        if (firstOnly) break;
    }
    forms.push_back(term);
    std::vector<std::string> upperForms{Utf8UpperCase(term)};
    auto addForm = [&](const char* text) {
        std::string form = CutBytes(Utf8UpperCase(prefix + text));
        std::string folded = Utf8UpperCase(form);
        for (const std::string& known : upperForms) {
            if (known == folded) return;
        }
        upperForms.push_back(std::move(folded));
        forms.push_back(std::move(form));
    };
    for (int32_t mfn : records) {
        if (terms.ReadRecord(*morphology, 0, mfn) != 0) continue;
        const int32_t main = terms.FieldIndex(*morphology, 0, 10, 1);
        const char* text = main > 0 ? terms.FieldText(*morphology, 0, main) : nullptr;
        if (text != nullptr && *text != '\0') addForm(text);
        for (int32_t occ = 1;; ++occ) {
            const int32_t index = terms.FieldIndex(*morphology, 0, 20, occ);
            text = index > 0 ? terms.FieldText(*morphology, 0, index) : nullptr;
            if (text == nullptr || *text == '\0') break;
            addForm(text);
        }
    }
    return true;
}

void ApplyStemRule(const TSearchBuild& build, TParsedTerm& term, int32_t minLength) {
    const std::string& prefix = SearchState().IndexPrefix();
    const std::string word = term.Key.substr(std::min(prefix.size(), term.Key.size()));
    const std::string ansiWord = Utf8ToAnsi(word);
    if (static_cast<int32_t>(ansiWord.size()) < minLength) return;
    term.Truncation = true;
    const int32_t cut = StemEndingLength(std::string_view(ansiWord).substr(0, kMaxTermBytes), build.Stem);
    if (cut <= 0) return;
    std::string ansiKey = CutBytes(Utf8ToAnsi(term.Key));
    ansiKey.resize(ansiKey.size() > static_cast<size_t>(cut) ? ansiKey.size() - static_cast<size_t>(cut) : 0);
    term.Key = AnsiToUtf8(ansiKey);
}

namespace {

// Postings the budget still allows in one batch of at most wanted (wanted
// when there is no bound): by the postings and by the work left. 0 marks the
// search cut.
int32_t PostingsAllowed(TSearchBudget* budget, int32_t wanted) {
    if (budget == nullptr) return wanted;
    int64_t left = wanted;
    if (budget->MaxPostings > 0) left = std::min(left, budget->MaxPostings - budget->PostingsRead);
    if (budget->MaxWork > 0) left = std::min(left, budget->MaxWork - budget->Work);
    if (left <= 0) {
        budget->Cut = true;
        return 0;
    }
    return static_cast<int32_t>(left);
}

// Reads the postings of the key at the cursor. Its posting count does not
// change while they are read, so it is asked once (NextTermPosting's test).
void ReadKeyPostings(TTermSource& terms, TDbSpace& space, TPostingSink& sink, TSearchBudget* budget) {
    const int32_t count = terms.PostingCount(space);
    sink.BeginKey(count);
    if (count < 1) return;
    constexpr int32_t kBatch = 256;
    TPostingTuple batch[kBatch];
    for (;;) {
        const int32_t wanted = PostingsAllowed(budget, kBatch);
        if (wanted == 0) return;
        const int32_t n = terms.NextPostings(space, batch, wanted);
        if (budget != nullptr) {
            budget->PostingsRead += n;
            budget->Work += n;
        }
        if (!sink.TakeRun(batch, n)) return;
        if (n < wanted) return;  // the key's end (a bound reached ends in PostingsAllowed)
    }
}

// True when the search has read all the postings or done all the work the
// budget allows (cut): no key needs to be visited any more.
bool PostingsExhausted(TSearchBudget* budget) {
    if (budget == nullptr) return false;
    if (budget->WorkExhausted()) return true;
    if (budget->MaxPostings <= 0 || budget->PostingsRead < budget->MaxPostings) return false;
    budget->Cut = true;
    return true;
}

}  // namespace

bool KeyBoundReached(TSearchBudget* budget, int64_t keys) {
    if (budget == nullptr) return false;
    const bool scanFull = budget->MaxKeysPerScan > 0 && keys >= budget->MaxKeysPerScan;
    const bool searchFull = budget->MaxKeys > 0 && budget->KeysRead >= budget->MaxKeys;
    if (scanFull || searchFull || !budget->Spend(1)) {
        budget->Cut = true;
        return true;
    }
    ++budget->KeysRead;
    return false;
}

void ScanWordForms(const TSearchBuild& build, TDbSpace& space, const std::vector<std::string>& forms,
                   TPostingSink& sink) {
    char buffer[kTermBufferSize];
    for (const std::string& form : forms) {
        if (PostingsExhausted(build.Budget) || KeyBoundReached(build.Budget, 0)) return;
        CopyToBuffer(buffer, form);
        if (FindFirstTermWithPostings(*build.Terms, space, buffer) != 0) continue;
        ReadKeyPostings(*build.Terms, space, sink, build.Budget);
    }
}

void ScanKeys(const TSearchBuild& build, TDbSpace& space, const TParsedTerm& term, TPostingSink& sink) {
    TTermSource& terms = *build.Terms;
    const bool scan = term.Truncation || term.Range;
    if (PostingsExhausted(build.Budget)) return;
    char buffer[kTermBufferSize];
    CopyToBuffer(buffer, term.Key);
    const int32_t r = FindFirstTermWithPostings(terms, space, buffer);
    if (r != 0 && !((r == kTermNotFound || r == kBeginOfDictionary) && scan)) return;
    std::string previous;
    for (int64_t keys = 0;; ++keys) {
        const std::string_view key(buffer);
        if (!term.Range) {
            if (!StartsWith(key, term.Key)) return;
        } else if (CompareUtf8(key, term.Upper) > 0 && !(term.UpperTruncation && StartsWith(key, term.Upper))) {
            return;
        }
        if (KeyBoundReached(build.Budget, scan ? keys : 0)) return;
        ReadKeyPostings(terms, space, sink, build.Budget);
        if (!scan || PostingsExhausted(build.Budget)) return;
        previous.assign(buffer);
        if (terms.NextTerm(space, buffer) != 0) return;
        if (build.StrictlyAfterTest && CompareUtf8(std::string_view(buffer), previous) <= 0) return;
    }
}

namespace {

// Posting acceptance of the term evaluator.
class TTermMarker final : public TPostingSink {
public:
    TTermMarker(const TParsedTerm& term, TBitList& mfns, TBitList* tags, TBitList* occs, int32_t maxMfn,
                int32_t maxTag, int32_t maxOcc, TTermCountRecord* stats)
        : Term_(term), Mfns_(mfns), Tags_(tags), Occs_(occs), MaxMfn_(maxMfn), MaxTag_(maxTag), MaxOcc_(maxOcc),
          Stats_(stats), UseTags_(SearchState().UseTagsInSearch()) {}

    // The plain path records hit tags for every posting read, the word-form
    // path only for accepted ones.
    bool WordFormPath = false;
    // Receives the accepted postings when given.
    std::vector<TPostingTuple>* Accepted = nullptr;
    // When given, only postings of these records mark records and are kept.
    const TBitList* Within = nullptr;

    void BeginKey(int32_t postings) override {
        if (postings <= 0) return;
        if (Stats_ != nullptr) Stats_->PostingCount += postings;
        // Merged with a record set, only a part of the postings is kept. The
        // room grows at least twofold: a room of exactly the key's postings
        // more would copy every posting kept so far once per key, and a
        // truncation reads thousands of keys.
        if (Accepted != nullptr && Within == nullptr) {
            const size_t needed = Accepted->size() + static_cast<size_t>(postings);
            if (needed > Accepted->capacity()) Accepted->reserve(std::max(needed, 2 * Accepted->capacity()));
        }
    }

    bool Take(const TPostingTuple& p) override {
        if (Stats_ != nullptr && p.Mfn != PreviousMfn_) ++Stats_->RecordCount;
        PreviousMfn_ = p.Mfn;
        if (UseTags_ && !WordFormPath) SearchState().RecordHitTag(p.Mfn, p.Tag);
        if (MaxMfn_ != -1 && p.Mfn > MaxMfn_) return false;
        if (!Term_.QualifierTags.empty() && !HasTag(p.Tag)) return true;
        if (OutsideBounds(p)) return true;
        Accept(p);
        if (UseTags_ && WordFormPath) SearchState().RecordHitTag(p.Mfn, p.Tag);
        return true;
    }

    // Without statistics, hit tags or a qualifier, a posting needs only the
    // bound checks before it is accepted.
    bool TakeRun(const TPostingTuple* postings, int32_t n) override {
        if (Stats_ != nullptr || UseTags_ || !Term_.QualifierTags.empty()) return TPostingSink::TakeRun(postings, n);
        const int32_t maxMfn = MaxMfn_;
        if (Tags_ == nullptr && Occs_ == nullptr && Accepted == nullptr) {
            // Records only: the bound, the merge with Within and the record's bit.
            for (int32_t i = 0; i < n; ++i) {
                const int32_t mfn = postings[i].Mfn;
                if (maxMfn != -1 && mfn > maxMfn) return false;
                if (mfn < 1) continue;
                if (Within == nullptr || Within->GetBit(mfn - 1)) Mark(mfn - 1);
                else Reach(mfn - 1);
            }
            return true;
        }
        for (int32_t i = 0; i < n; ++i) {
            const TPostingTuple& p = postings[i];
            if (maxMfn != -1 && p.Mfn > maxMfn) return false;
            if (!OutsideBounds(p)) Accept(p);
        }
        return true;
    }

    // The record set's size becomes one past its highest bit again.
    void Finish() {
        if (Mfns_.Count > SizeBefore_) Mfns_.Count = std::max(SizeBefore_, Highest_ + 1);
    }

private:
    // Occurrences and tags above the bounds of an occurrence or tag set are skipped.
    bool OutsideBounds(const TPostingTuple& p) const {
        return (Occs_ != nullptr && MaxOcc_ != -1 && p.Occ > MaxOcc_) ||
               (Tags_ != nullptr && MaxTag_ != -1 && p.Tag > MaxTag_);
    }

    // Marks an accepted posting: its record when Within holds it (or there is
    // none), its tag and occurrence; keeps it when asked.
    [[gnu::always_inline]] void Accept(const TPostingTuple& p) {
        // Bit lists never take negative indexes: image terms carry negative
        // tags and occurrences, which mark nothing.
        const bool kept = Within == nullptr || Within->GetBit(p.Mfn - 1);
        if (p.Mfn >= 1) {
            if (kept) {
                Mark(p.Mfn - 1);
                if (Stats_ != nullptr) Stats_->Records->SetBit(p.Mfn - 1, true);
            } else {
                Reach(p.Mfn - 1);
            }
        }
        if (Tags_ != nullptr && p.Tag >= 1) MarkSmall(*Tags_, p.Tag - 1);
        if (Occs_ != nullptr && p.Occ >= 1) MarkSmall(*Occs_, p.Occ - 1);
        if (Accepted != nullptr && kept) Accepted->push_back(p);
    }

    bool HasTag(int32_t tag) const {
        for (int32_t t : Term_.QualifierTags) {
            if (t == tag) return true;
        }
        return false;
    }

    // Sets bit i of a tag or occurrence set: mostly inside it already.
    static void MarkSmall(TBitList& bits, int32_t i) {
        if (i < bits.Count) bits.Bits[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
        else bits.SetBit(i, true);
    }

    // Makes the record set reach bit i without setting it. The set is opened
    // to its whole capacity at once (cleared in one go) instead of growing bit
    // by bit; Finish cuts it back.
    void Reach(int32_t i) {
        if (i >= Mfns_.Count) {
            if (i >= Mfns_.Capacity) Mfns_.Grow(i + 1);
            Mfns_.SetCount(Mfns_.Capacity);
        }
        if (i > Highest_) Highest_ = i;
    }

    // Sets bit i of the record set.
    void Mark(int32_t i) {
        Reach(i);
        Mfns_.Bits[i >> 3] |= static_cast<uint8_t>(0x80u >> (i & 7));
    }

    const TParsedTerm& Term_;
    TBitList& Mfns_;
    int32_t SizeBefore_ = Mfns_.Count;
    int32_t Highest_ = -1;
    TBitList* Tags_;
    TBitList* Occs_;
    int32_t MaxMfn_, MaxTag_, MaxOcc_;
    TTermCountRecord* Stats_;
    bool UseTags_;
    int32_t PreviousMfn_ = -1;
};

}  // namespace

int32_t EvaluateSearchTerm(const TSearchBuild& build, TDbSpace& space, std::string_view term, uint8_t code,
                           TBitList& mfns, TBitList* tags, TBitList* occurrences, int32_t maxMfn, int32_t maxTag,
                           int32_t maxOcc, std::vector<TPostingTuple>* accepted, const TBitList* within) {
    TTermEvaluationState& state = SearchState();
    // In a step of a context operator "[...]" is no range: the term is the
    // single key written, as the context check reads it, so the records it
    // lets through are those of that key.
    const bool ranges = code < kSameField;
    TParsedTerm parsed = ParseSearchTerm(term, ranges, state.MorphologyInstalled(), space.LetterFolding);
    const bool complete = maxMfn == -1 && maxTag == -1 && maxOcc == -1 && tags == nullptr &&
                          occurrences == nullptr && parsed.QualifierTags.empty() && within == nullptr;
    const bool statistics = state.CollectTermStatistics() && complete;
    std::string database, stamp;
    TTermCountRecord record;
    if (statistics) {
        database = TermCountDatabaseKey(space);
        stamp = InvertedFileStamp(space);
        if (code < 2) {
            if (const TTermCountRecord* cached = state.FindTermCount(database, std::string(term), stamp)) {
                AssignBits(mfns, *cached->Records);
                return 0;
            }
        }
        record.Records = std::make_unique<TBitList>(build.Terms->MaxMfn(space));
        record.Stamp = stamp;
    }
    if (maxMfn == 0 || maxTag == 0 || maxOcc == 0) return 0;
    TTermMarker marker(parsed, mfns, tags, occurrences, maxMfn, maxTag, maxOcc, statistics ? &record : nullptr);
    marker.Accepted = accepted;
    marker.Within = within;
    if (parsed.WordForms) {
        if (state.IndexPrefix().empty()) {
            const size_t eq = parsed.Key.find('=');
            state.SetIndexPrefix(eq == std::string::npos ? std::string() : parsed.Key.substr(0, eq + 1));
        }
        std::vector<std::string> forms;
        if (LookupWordForms(build, parsed.Key, false, forms)) {
            marker.WordFormPath = true;
            ScanWordForms(build, space, forms, marker);
        } else {
            parsed.WordForms = false;
            if (build.StemUnknownWords) ApplyStemRule(build, parsed, build.MinStemmedLength);
            ScanKeys(build, space, parsed, marker);
        }
    } else {
        ScanKeys(build, space, parsed, marker);
    }
    marker.Finish();
    // A cut evaluation is no term's whole record set: it is never kept.
    const bool cut = build.Budget != nullptr && build.Budget->Cut;
    if (statistics && !cut) state.AddTermCount(database, std::string(term), std::move(record));
    return 0;
}

}  // namespace tolma
