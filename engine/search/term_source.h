// The seam between the search units and the database they search: dictionary,
// postings and records as the search units reach them, and the parameters in
// which the library's build and the gateway's build of the search units differ.
#pragma once
#include <cstdint>

#include "engine/foundation/stemmer.h"
#include "include/tolma64.h"

namespace tolma {

// One posting as the search units read it (signed fields).
struct TPostingTuple {
    int32_t Mfn, Tag, Occ, Pos;
};

// Dictionary, posting and record access, with the answers of the exported
// calls of the same names (Tolmafind, Tolmanxtterm, Tolmanposts, Tolmanxtpost,
// Tolmaposting, Tolmamaxmfn, TolmaRecord, Tolmafieldn, Tolmafield).
class TTermSource {
public:
    virtual ~TTermSource() = default;
    // Looks the key in buffer (256 bytes or more) up; buffer = the term found.
    virtual int32_t Find(TDbSpace& space, char* buffer) = 0;
    virtual int32_t NextTerm(TDbSpace& space, char* buffer) = 0;
    virtual int32_t PostingCount(TDbSpace& space) = 0;
    virtual int32_t NextPosting(TDbSpace& space) = 0;
    virtual int32_t PostingField(TDbSpace& space, int32_t field) = 0;
    // Steps the posting cursor up to max times, copying each posting into out;
    // answers how many were read (fewer than max only at the end of the
    // postings or on an error).
    virtual int32_t NextPostings(TDbSpace& space, TPostingTuple* out, int32_t max) {
        int32_t n = 0;
        while (n < max && NextPosting(space) == 0) {
            out[n++] = TPostingTuple{PostingField(space, 1), PostingField(space, 2), PostingField(space, 3),
                                     PostingField(space, 4)};
        }
        return n;
    }
    virtual int32_t MaxMfn(TDbSpace& space) = 0;
    virtual int32_t ReadRecord(TDbSpace& space, int32_t slot, int32_t mfn) = 0;
    virtual int32_t FieldIndex(TDbSpace& space, int32_t slot, int32_t tag, int32_t occurrence) = 0;
    // Whole text of field index; null when there is none.
    virtual const char* FieldText(TDbSpace& space, int32_t slot, int32_t index) = 0;
    // Loads a format program into the context, as Tolma_InitPFT answers.
    virtual int32_t LoadFormat(TDbSpace& space, const char* text) = 0;
    // Formats the record of slot into space.OutputText, as Tolma_Format answers.
    virtual int32_t FormatRecord(TDbSpace& space, int32_t slot, int32_t refBase, int32_t mode,
                                 const char* callerName) = 0;
    // Runs evaluate(argument, state) so that what it reads of the context's
    // database holds one committed state, as TolmaAtOneCommit answers
    // (0, -300, -400).
    virtual int32_t AtOneCommit(TDbSpace& space, int32_t (*evaluate)(void* argument, int32_t state),
                                void* argument) = 0;
};

// Work units of one record read and run through a filter format: a format
// that prints a whole catalogue record costs about as much as 130 units of
// the search's other work (measured over a 60,000-record catalogue); the
// rest leaves room for heavier formats.
inline constexpr int64_t kFilterRecordWork = 200;

// Bounds of the work of one search, for a caller that serves outside
// requests: at most MaxKeysPerScan keys per truncation or range scan,
// MaxKeys keys and MaxPostings postings read over the whole search, MaxWork
// units of work done over the whole search (a key visited, a posting read,
// a posting tuple compared, gathered or merged by a context operator, each
// one unit), MaxQueryWords different words of a full-text request (0: no
// bound). A search that reaches a bound sets Cut (also when nothing was left
// to read); what was found so far stands, so the result is a part of the
// full one. A record read and run through a filter format counts
// kFilterRecordWork units.
struct TSearchBudget {
    int64_t MaxKeysPerScan = 0;
    int64_t MaxKeys = 0;
    int64_t MaxPostings = 0;
    int64_t MaxWork = 0;
    int64_t MaxQueryWords = 0;
    int64_t KeysRead = 0;
    int64_t PostingsRead = 0;
    int64_t Work = 0;
    bool Cut = false;

    // Counts units of work; false (and Cut) once the work bound is passed.
    bool Spend(int64_t units) {
        Work += units;
        if (MaxWork <= 0 || Work <= MaxWork) return true;
        Cut = true;
        return false;
    }
    // Spends units on a piece of work that is done only when the bound
    // allows all of it; false (and Cut, nothing spent) when it does not.
    bool Afford(int64_t units) {
        if (MaxWork > 0 && Work + units > MaxWork) {
            Cut = true;
            return false;
        }
        Work += units;
        return true;
    }
    // True (and Cut) when the work bound is passed already.
    bool WorkExhausted() {
        if (MaxWork <= 0 || Work <= MaxWork) return false;
        Cut = true;
        return true;
    }
    // True when a bound of the whole search (keys, postings, work) has no
    // unit left: nothing more can be read.
    bool Spent() const noexcept {
        return (MaxWork > 0 && Work >= MaxWork) || (MaxKeys > 0 && KeysRead >= MaxKeys) ||
               (MaxPostings > 0 && PostingsRead >= MaxPostings);
    }
};

// A build of the search units: where terms come from and how it differs.
struct TSearchBuild {
    TTermSource* Terms = nullptr;
    // Stemmer thresholds of the word-form fallback.
    TStemThresholds Stem = kEngineStemThresholds;
    // Least ANSI length of a word that the word-form fallback stems and truncates.
    int32_t MinStemmedLength = 5;
    // The term evaluator stems a word that the morphology database lacks (the
    // gateway's evaluator searches it exactly instead).
    bool StemUnknownWords = true;
    // The context evaluator's least ANSI length for stemming (gateway: 4).
    int32_t MinContextStemmedLength = 5;
    // A truncation or range scan ends when the next key does not sort strictly
    // after the previous one.
    bool StrictlyAfterTest = true;
    // The ranked full-text entry switches term statistics on for its run and
    // empties the count cache after it (the gateway's request procedure keeps
    // its own switch and cache).
    bool RankedOwnsStatistics = true;
    // Work bounds of the search; null: none.
    TSearchBudget* Budget = nullptr;
};

// The library's build: its own storage calls, the engine's thresholds.
const TSearchBuild& LibrarySearchBuild();

}  // namespace tolma
