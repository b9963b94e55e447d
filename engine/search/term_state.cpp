// The term evaluators' process-wide state and their small dictionary and
// posting helpers.
#include "engine/search/term_state.h"

#include <sys/stat.h>

#include <new>

#include "engine/foundation/file_lookup.h"

namespace tolma {

void TTermEvaluationState::SetMorphologyDatabase(TDbSpace* morphology, std::string_view prefix) {
    Morphology_ = morphology;
    Prefix_ = prefix;
}

// The returned pointer points into Counts_, so it is good only until the entry is erased or the
// map is cleared by AddTermCount, ClearTermCounts or Reset.
const TTermCountRecord* TTermEvaluationState::FindTermCount(const std::string& database, const std::string& term,
                                                            const std::string& stamp) {
    auto it = Counts_.find({database, term});
    if (it == Counts_.end()) return nullptr;
    if (it->second.Stamp != stamp) {
        // The inverted file changed since: the record may hide an update.
        Counts_.erase(it);
        return nullptr;
    }
    return &it->second;
}

void TTermEvaluationState::AddTermCount(const std::string& database, const std::string& term,
                                        TTermCountRecord record) {
    // The size is checked before inserting, so the map can hold kTermCountCacheLimit + 1 entries;
    // the next add clears it and leaves one entry.
    if (Counts_.size() > kTermCountCacheLimit) Counts_.clear();
    // emplace keeps an existing entry for the same (database, term), so a newer record for that
    // key is dropped; only the stale-stamp erase in FindTermCount makes room for it.
    Counts_.emplace(std::make_pair(database, term), std::move(record));
}

void TTermEvaluationState::Reset() noexcept {
    Morphology_ = nullptr;
    Prefix_.clear();
    Statistics_ = false;
    UseTags_ = false;
    Counts_.clear();
    Variants_.clear();
    HitTags_.clear();
    CommittedStates_.clear();
}

TTermEvaluationState& SearchState() {
    static TTermEvaluationState state;
    return state;
}

namespace {

void AppendFileStamp(std::string& stamp, const std::string& path) {
    struct stat st {};
    // A file that stat cannot reach still adds "-;", so a missing part and a present part give
    // different stamps.
    if (::stat(ResolvePath(path).c_str(), &st) != 0) {
        stamp += "-;";
        return;
    }
    // Device, inode, size and nanosecond modification time, for example "2049:131:4096:17.5;".
    stamp += std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' +
             std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) + ';';
}

}  // namespace

std::string TermCountDatabaseKey(const TDbSpace& space) {
    std::string key = space.MstPath != nullptr ? space.MstPath : "";
    // The newline keeps a null master path plus an inverted path distinct from the reverse case.
    key += '\n';
    if (space.InvPath != nullptr) key += space.InvPath;
    return key;
}

std::string InvertedFileStamp(const TDbSpace& space) {
    std::string stamp;
    if (space.InvPath == nullptr) return stamp;
    stamp += std::to_string(SearchState().CommittedStateOf(space)) + ';';
    const std::string base = space.InvPath;
    AppendFileStamp(stamp, base + ".l01");
    AppendFileStamp(stamp, base + ".ifp");
    if (space.Partitioned != 0) {
        // A partitioned file adds ten more pairs, suffixes _1 to _10; each missing part adds "-;".
        for (int part = 1; part <= 10; ++part) {
            const std::string suffix = "_" + std::to_string(part);
            AppendFileStamp(stamp, base + ".l01" + suffix);
            AppendFileStamp(stamp, base + ".ifp" + suffix);
        }
    }
    return stamp;
}

void SplitTermVariants(std::string& term, std::vector<std::string>& variants) {
    variants.clear();
    const size_t dollar = term.find('$');
    if (dollar == std::string::npos) return;
    std::string rest = term.substr(dollar + 1);
    // For "cat$s,es" the term becomes "cat$" and variants {"s","es"}; "cat$s," gives only {"s"},
    // while "a$b,,c" keeps the empty middle variant.
    term.resize(dollar + 1);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        if (comma == std::string::npos) {
            variants.push_back(rest);
            break;
        }
        variants.push_back(rest.substr(0, comma));
        rest.erase(0, comma + 1);
    }
}

int32_t FindFirstTermWithPostings(TTermSource& terms, TDbSpace& space, char* buffer) {
    int32_t r = terms.Find(space, buffer);
    if (r != 0) return r;
    if (terms.PostingCount(space) > 0) return 0;
    // When the key found has no postings, the loop steps to the next key until one has postings;
    // kTermNotFound then means the buffer holds that later term.
    do {
        r = terms.NextTerm(space, buffer);
        if (r != 0) return r;
    } while (terms.PostingCount(space) < 1);
    return kTermNotFound;
}

int32_t NextTermPosting(TTermSource& terms, TDbSpace& space) {
    const int32_t r = terms.NextPosting(space);
    // The count is checked after the step, so kFail is returned whatever the step's status when
    // the term has no postings.
    if (terms.PostingCount(space) < 1) return kFail;
    return r;
}

namespace {

int CompareTuple(const int32_t* group, const TPostingTuple& t) noexcept {
    const int32_t other[4] = {t.Mfn, t.Tag, t.Occ, t.Pos};
    for (int k = 0; k < 4; ++k) {
        if (group[k] != other[k]) return group[k] < other[k] ? -1 : 1;
    }
    return 0;
}

}  // namespace

void AddPostingTuple(TIntList& tuples, const TPostingTuple& tuple) {
    const int32_t groups = tuples.Count / 4;
    // Postings mostly arrive in order: try the end first, then bisect.
    int32_t lo = 0;
    int32_t hi = groups;
    // A tuple that sorts after the last group sets lo to groups and skips the bisection, so an
    // in-order append costs one comparison.
    if (groups > 0 && CompareTuple(tuples.Items + 4 * (groups - 1), tuple) < 0) lo = groups;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = CompareTuple(tuples.Items + 4 * mid, tuple);
        if (c == 0) return;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    const int32_t values[4] = {tuple.Mfn, tuple.Tag, tuple.Occ, tuple.Pos};
    if (lo == groups) {
        for (int k = 0; k < 4; ++k) {
            if (tuples.Add(values[k]) != 0) throw std::bad_alloc();
        }
        return;
    }
    // A middle insertion places the four values at 4*lo onward; for example, lo 2 fills indices 8
    // to 11.
    for (int k = 0; k < 4; ++k) tuples.Insert(4 * lo + k, values[k]);
}

}  // namespace tolma
