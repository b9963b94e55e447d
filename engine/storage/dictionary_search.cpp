// Descent of the dictionary B-tree and stepping of the dictionary cursor.
#include "engine/storage/dictionary_search.h"

#include <cstring>
#include <string>

#include "engine/foundation/letter_forms.h"
#include "engine/journal/commit_sequence.h"
#include "engine/journal/file_access.h"
#include "engine/storage/posting_reader.h"

namespace tolma {
namespace {

// Deepest descent accepted; a real tree of 2048-byte nodes is far shallower.
constexpr size_t kMaxTreeDepth = 64;

void CopyKeyToBuffer(char* buffer, std::string_view key) noexcept {
    std::memcpy(buffer, key.data(), key.size());
    buffer[key.size()] = '\0';
}

// Reads leaf n into node: it must carry its own number and hold an entry.
bool ReadLeaf(TTermContext& ctx, int32_t n, TTermNode& node) noexcept {
    return ReadLeafNode(ctx, n, node) && node.Count >= 1;
}

// The cursor is lost: Path emptied, nothing to deliver.
int32_t LoseCursor(TTermContext& ctx) noexcept {
    ResetCursor(ctx);
    return kInvertedFileError;
}

// Copies the key of the entry the cursor indexes and prepares its postings.
int32_t DeliverCursorTerm(TTermContext& ctx, char* buffer) {
    const int32_t i = ctx.Path.back();
    if (i < 1 || i > ctx.LeafNode.Count) return LoseCursor(ctx);
    CopyKeyToBuffer(buffer, ctx.LeafNode.Key(i));
    return InitPostings(ctx);
}

// Nothing to deliver after a step that found no term.
void EndPostings(TTermContext& ctx) noexcept {
    ctx.Total = 0;
    ctx.PostingIndex = -1;
    ctx.PostingsPending = false;
}

// The term context of space for a step of its cursor; null, with status set,
// when there is none (kInvertedFileError) or the cursor stands nowhere
// (kEndOfDictionary, postings ended).
TTermContext* SteppingContext(TDbSpace& space, int32_t& status) noexcept {
    TTermContext* ctx = SelectTermContext(space);
    if (ctx == nullptr) {
        status = kInvertedFileError;
        return nullptr;
    }
    if (ctx->Path.empty()) {
        EndPostings(*ctx);
        status = kEndOfDictionary;
        return nullptr;
    }
    return ctx;
}

// The answer of a step into a neighbouring part: 0 when the search there put
// a term into the buffer, else its status. A damaged part answers -401 even
// though the buffer still holds the term the caller last received.
int32_t PartStepAnswer(int32_t status, const char* buffer) noexcept {
    return status != kInvertedFileError && buffer[0] != '\0' ? kOk : status;
}

}  // namespace

int SearchNodeKey(const TTermNode& node, std::string_view key, int32_t& index) noexcept {
    return BisectEntries(node.Count, index, [&](int32_t i) { return CompareUtf8(node.Key(i), key); });
}

namespace {

// Positions the cursor on entry i of LeafNode, the first entry not below the
// key (c: its comparison with the key, 0 or > 0), delivers that term and
// leaves its postings to be prepared when asked for (unless a writer
// searches: it reads them itself). lookedUp: the state the lookup read at.
int32_t DeliverLeafEntry(TDbSpace& space, TTermContext& ctx, char* buffer, int32_t i, int c, const TReadState& lookedUp,
                         bool prepare = true) {
    ctx.Path.push_back(i);
    int32_t status = kOk;
    if (c > 0) {
        status = (ctx.LeafNode.Previous <= 0 && i == 1 && space.CurrentPart == 1) ? kBeginOfDictionary
                                                                                   : kTermNotFound;
    }
    CopyKeyToBuffer(buffer, ctx.LeafNode.Key(i));
    if (prepare) DeferPostings(ctx, lookedUp);
    return status;
}

// The descent that reads the root word and every node afresh; leafReached is
// set to the leaf the descent positions on (left 0 when it reaches none).
// Index nodes it reads go into the cache of a reading context.
int32_t DescendAfresh(TDbSpace& space, TTermContext& ctx, char* buffer, std::string_view key, bool nextTerm,
                      int32_t& leafReached, bool prepare = true) {
    // Its reads are copies, each at its own state: the postings left pending
    // are the lookup's while the state stands where it stood before them.
    const TReadState before = prepare ? DbFileStateNow(ctx.LeafFile) : TReadState{};
    const int32_t root = ReadRoot(ctx);
    if (root < 0) return LoseCursor(ctx);
    ctx.Root = root;
    if (root == 0) {
        ResetCursor(ctx);
        buffer[0] = '\0';
        return kTermNotFound;
    }

    ctx.Path.clear();
    ctx.Path.push_back(root);
    ctx.LeafUnread = 0;
    int32_t visited[kMaxTreeDepth];
    size_t depth = 0;
    visited[depth++] = root;
    int32_t node = root;
    int32_t leaf = 0;
    for (;;) {
        // An update batch answers from its kept image without a copy.
        const TTermNode* current = KeptIndexNode(ctx, node);
        if (current == nullptr) {
            if (!ReadIndexNode(ctx, node, ctx.IndexNode)) return LoseCursor(ctx);
            current = &ctx.IndexNode;
        }
        if (current->Count < 1) return LoseCursor(ctx);
        if (ctx.CacheIndexNodes) ctx.IndexCache.Store(node, *current);
        int32_t i = 0;
        const int c = SearchNodeKey(*current, key, i);
        if (c > 0) --i;
        const int32_t child = i == 0 ? -1 : current->Entry(i).ValueLow;
        ctx.Path.push_back(i);
        ctx.Path.push_back(child);
        if (child == 0 || child == INT32_MIN) return LoseCursor(ctx);
        if (child < 0) {
            leaf = -child;
            break;
        }
        for (size_t k = 0; k < depth; ++k) {
            if (visited[k] == child) return LoseCursor(ctx);
        }
        if (depth == kMaxTreeDepth) return LoseCursor(ctx);
        visited[depth++] = child;
        node = child;
    }

    if (!ReadLeaf(ctx, leaf, ctx.LeafNode)) return LoseCursor(ctx);
    leafReached = leaf;
    int32_t i = 0;
    const int c = SearchNodeKey(ctx.LeafNode, key, i);
    if (c >= 0) return DeliverLeafEntry(space, ctx, buffer, i, c, before, prepare);
    if (ctx.LeafNode.Next < 0) {
        ctx.Path.push_back(i);
        CopyKeyToBuffer(buffer, ctx.LeafNode.Key(i));
        if (prepare) DeferPostings(ctx, before);
        return kEndOfDictionary;
    }
    ctx.Path.push_back(i + 1);
    if (nextTerm) {
        const int32_t status = NextTerm(space, buffer);
        return status != kOk ? status : kTermNotFound;
    }
    TTermNode& scratch = ctx.Scratch[0];
    if (!ReadLeaf(ctx, ctx.LeafNode.Next, scratch)) return LoseCursor(ctx);
    CopyKeyToBuffer(buffer, scratch.Key(1));
    return kTermNotFound;
}


// A leaf searched where the file's mapping holds it (ProbeLeaf): the key
// sought and the leaf's number; what the search found, with the key of the
// entry it stands on copied to Term.
struct TLeafProbe {
    std::string_view Key;
    int32_t Number = 0;
    char* Term = nullptr;  // kKeyBufferSize bytes
    // The leaves found sound before, and the state the visit reads at (set
    // by the visit before the probe runs).
    const TSoundLeaves* Leaves = nullptr;
    const TReadState* State = nullptr;
    bool Sound = false;    // the leaf carries its number, holds an entry and no damaged one
    int32_t Index = 0;     // as SearchNodeKey
    int Order = 0;
    int64_t Value = 0;     // of entry Index
    uint16_t TermLength = 0;
};

// The visit of a leaf image: the checks of ReadLeaf (every entry sound, as a
// decoded leaf must be: not again for a leaf found sound at the state the
// visit reads at, whose bytes are the same), then the bisection of its keys
// where they lie, and the key and value of the entry found. Runs where a
// writer may change the bytes: every entry is checked as it is decoded.
void ProbeLeaf(const uint8_t* image, void* arg) noexcept {
    TLeafProbe& probe = *static_cast<TLeafProbe*>(arg);
    probe.Sound = false;
    // The checks walk every entry and the bisection reaches keys anywhere in
    // the image: its lines are asked for at once rather than one by one.
    for (int32_t at = 0; at < kNodeSize; at += 64) __builtin_prefetch(image + at);
    TNodeImage node;
    const bool checked = probe.Leaves->Holds(*probe.State, probe.Number);
    if (!node.Open(image) || node.Number() != probe.Number || node.Count() < 1 || (!checked && !node.EntriesSound()))
        return;
    TNodeEntry e{};
    std::string_view key;
    bool sound = true;
    probe.Order = BisectEntries(node.Count(), probe.Index, [&](int32_t i) {
        if (node.Entry(i, e, key)) return CompareUtf8(key, probe.Key);
        sound = false;
        return 0;
    });
    if (!sound || !node.Entry(probe.Index, e, key)) return;
    probe.Value = MakeInt64(e.ValueHigh, e.ValueLow);
    probe.TermLength = static_cast<uint16_t>(key.size());
    std::memcpy(probe.Term, key.data(), key.size());
    probe.Sound = true;
}

// What a search through the index-node cache came to.
enum class TCachedSearch {
    Answered,  // the leaf holds the key's place: status and cursor are set
    Missing,   // a node of the route is not cached
    Outside,   // the leaf is sound but the key lies outside its keys
    Doubt,     // the cached route or the leaf is unusable
};

// Routes the key through cached index nodes from the last root read, then
// reads the leaf afresh. Keys are unique and ascend along the leaf chain and
// terms are never removed, so a sound leaf whose first key <= key <= last key
// is the leaf where the key is or would be, whatever the route through the
// index said; a fresh descent would reach it and answer from it alike. When
// the route reaches a leaf that is not the answer, the cursor is reset (the
// fresh descent that follows sets it). leafTried is the leaf the route led to
// (0 when none); state the committed state the leaf was visited at (unknown
// when it was read as a copy).
TCachedSearch SearchThroughCache(TDbSpace& space, TTermContext& ctx, std::string_view key, char* buffer,
                                 int32_t& status, int32_t& leafTried, TReadState& state) {
    int32_t route[2 * kMaxTreeDepth + 1];
    size_t used = 0;
    int32_t node = ctx.Root;
    if (node <= 0) return TCachedSearch::Missing;
    route[used++] = node;
    int32_t leaf = 0;
    for (size_t depth = 0;; ++depth) {
        // Images of different moments may form a cycle: bound the descent.
        if (depth == kMaxTreeDepth) return TCachedSearch::Doubt;
        const TCachedIndexNode* cached = ctx.IndexCache.Find(node);
        if (cached == nullptr) return TCachedSearch::Missing;
        int32_t i = 0;
        const int c = cached->Search(key, i);
        if (c > 0) --i;
        const int32_t child = i == 0 ? -1 : cached->Child(i);
        if (child == 0 || child == INT32_MIN) return TCachedSearch::Doubt;
        route[used++] = i;
        route[used++] = child;
        if (child < 0) {
            leaf = -child;
            break;
        }
        node = child;
    }
    leafTried = leaf;
    ResetCursor(ctx);
    // The leaf is searched where it lies, unless it cannot be (then read).
    TLeafProbe probe;
    probe.Key = key;
    probe.Number = leaf;
    probe.Term = ctx.CursorKey;
    probe.Leaves = &ctx.SoundLeaves;
    probe.State = &state;
    const int visited = VisitLeafNode(ctx, leaf, ProbeLeaf, &probe, &state);
    if (visited < 0 || (visited > 0 && !probe.Sound)) return TCachedSearch::Doubt;
    if (visited > 0) {
        ctx.SoundLeaves.Note(state, leaf);
        if (probe.Order < 0 || (probe.Order > 0 && probe.Index == 1)) return TCachedSearch::Outside;
        ctx.Path.assign(route, route + used);
        ctx.Path.push_back(probe.Index);
        ctx.LeafUnread = leaf;
        ctx.CursorValue = probe.Value;
        ctx.CursorKeyLength = probe.TermLength;
        status = probe.Order == 0 ? kOk : kTermNotFound;
        CopyKeyToBuffer(buffer, std::string_view(ctx.CursorKey, ctx.CursorKeyLength));
        DeferPostings(ctx, state);
        return TCachedSearch::Answered;
    }
    // Read straight into the cursor's leaf: when it is not the answer, the
    // fresh descent that follows replaces leaf and cursor alike.
    state = TReadState{};
    const TReadState before = DbFileStateNow(ctx.LeafFile);
    TTermNode& candidate = ctx.LeafNode;
    if (!ReadLeaf(ctx, leaf, candidate)) return TCachedSearch::Doubt;
    if (CompareUtf8(candidate.Key(1), key) > 0 || CompareUtf8(candidate.Key(candidate.Count), key) < 0) {
        return TCachedSearch::Outside;
    }
    ctx.Path.assign(route, route + used);
    int32_t i = 0;
    const int c = SearchNodeKey(ctx.LeafNode, key, i);
    status = DeliverLeafEntry(space, ctx, buffer, i, c, before);
    return TCachedSearch::Answered;
}

// The leaves the posting file's control header counts in use, read after a
// leaf that a route through the cache reached: an emptying starts the
// dictionary again from leaf 1 and leaves the old leaves behind it until
// they are cut (for good, when the emptying was stopped in between), where
// no route of the dictionary leads but a cached route from before may.
// INT32_MAX without a control header (nothing is left behind then); -1 when
// the header cannot be read. The count noted at state (that of the leaf's
// visit) is taken as it is; else the header is visited in place, its count
// noted at the state of that visit, or read as a copy.
int32_t LeavesOfHeader(const uint8_t* bytes) noexcept {
    TIfpFileHeader header;
    DecodeIfpHeader(bytes, header);
    return header.Mark == IFP_HEADER_MARK ? header.LeafNodes : INT32_MAX;
}

void ProbeIfpHeader(const uint8_t* bytes, void* arg) noexcept {
    uint8_t copy[kIfpHeaderBytes];
    CopySharedBytes(copy, bytes, kIfpHeaderBytes);
    *static_cast<int32_t*>(arg) = LeavesOfHeader(copy);
}

int32_t LeavesInUse(TTermContext& ctx, const TReadState& state) noexcept {
    if (const int32_t noted = ctx.SoundLeaves.LeavesInUse(state); noted != -2) return noted;
    int32_t leaves = -1;
    TReadState at;
    if (DbFileVisit(ctx.PostingFile, 0, kIfpHeaderBytes, ProbeIfpHeader, &leaves, &at) > 0) {
        ctx.SoundLeaves.NoteLeavesInUse(at, leaves);
        return leaves;
    }
    uint8_t bytes[kIfpHeaderBytes];
    const int64_t got = DbFileRead(ctx.PostingFile, 0, bytes, kIfpHeaderBytes);
    if (got < 0) return -1;
    if (got < kIfpHeaderBytes) return INT32_MAX;
    return LeavesOfHeader(bytes);
}

// Reads the leaf that a search in place left the cursor in, for a step of
// the cursor, and finds the cursor's term in it again: without a snapshot
// held across the calls, a writer may have changed the leaf since. When it
// no longer holds the term, a fresh descent finds the term. False when that
// fails too (the term is gone: the dictionary was emptied).
bool ReadCursorLeaf(TDbSpace& space, TTermContext& ctx) {
    const int32_t leaf = ctx.LeafUnread;
    ctx.LeafUnread = 0;
    char term[kKeyBufferSize];
    const std::string_view key(term, ctx.CursorKeyLength);
    CopyKeyToBuffer(term, std::string_view(ctx.CursorKey, ctx.CursorKeyLength));
    int32_t i = 0;
    if (ReadLeaf(ctx, leaf, ctx.LeafNode) && SearchNodeKey(ctx.LeafNode, key, i) == 0) {
        ctx.Path.back() = i;
        return true;
    }
    int32_t reached = 0;
    return DescendAfresh(space, ctx, term, key, false, reached, false) == kOk;
}

}  // namespace

int32_t SearchTerm(TDbSpace& space, char* buffer, bool nextTerm) {
    TTermContext* ctxp = SelectTermContext(space);
    if (ctxp == nullptr) return kInvertedFileError;
    TTermContext& ctx = *ctxp;
    const std::string_view key(buffer, std::strlen(buffer));
    int32_t reached = 0;
    if (!ctx.CacheIndexNodes) return DescendAfresh(space, ctx, buffer, key, nextTerm, reached);

    int32_t status = kOk, tried = 0;
    TReadState state;
    TCachedSearch outcome = SearchThroughCache(space, ctx, key, buffer, status, tried, state);
    if (outcome == TCachedSearch::Answered) {
        if (tried <= LeavesInUse(ctx, state)) return status;
        outcome = TCachedSearch::Doubt;  // a leaf no longer in use
    }
    if (outcome == TCachedSearch::Doubt) ctx.IndexCache.Clear();
    status = DescendAfresh(space, ctx, buffer, key, nextTerm, reached);
    // A key outside its leaf is common (between two leaves, past the last
    // term); the cache misled only when the fresh descent went elsewhere.
    if (outcome == TCachedSearch::Outside && reached != tried) ctx.IndexCache.Clear();
    return status;
}

int32_t SearchTermForUpdate(TDbSpace& space, char* buffer) {
    TTermContext* ctx = SelectTermContext(space);
    if (ctx == nullptr) return kInvertedFileError;
    // The writer's route must be the file's: the reader cache may describe a
    // tree that this context or another writer has changed since.
    ctx->IndexCache.Clear();
    // Postings a lookup left pending are its term's: prepared before the
    // writer moves the cursor, as the lookup would have prepared them.
    if (ctx->PostingsPending) PreparePendingPostings(space, *ctx);
    int32_t reached = 0;
    const std::string_view key(buffer, std::strlen(buffer));
    return DescendAfresh(space, *ctx, buffer, key, false, reached, false);
}

int32_t PreparePendingPostings(TDbSpace& space, TTermContext& ctx) {
    constexpr int kLookupsAgain = 3;
    for (int again = 0;; ++again) {
        const TReadState lookedUp = ctx.PendingState;
        const int32_t prepared = InitPostings(ctx);
        // Read at the lookup's state (or at one that cannot be told), or
        // looked up too often beside a writer: as prepared.
        if (!lookedUp.Known() || again == kLookupsAgain || DbFileStateNow(ctx.PostingFile) == lookedUp) return prepared;
        // A commit since the lookup: where its term's postings were may hold
        // another term's now (the database emptied). The term is looked up
        // again, its postings left pending at the state of that lookup.
        if (ctx.Path.empty()) return prepared;
        char term[kKeyBufferSize];
        CopyKeyToBuffer(term, ctx.LeafUnread != 0 ? std::string_view(ctx.CursorKey, ctx.CursorKeyLength)
                                                  : ctx.LeafNode.Key(ctx.Path.back()));
        const int32_t found = SearchTerm(space, term, false);
        if (found != kOk) {
            EndPostings(ctx);
            // The term is gone: no postings are its. Any other answer is a
            // dictionary that could not be read, answered as such.
            return found == kTermNotFound || found == kEndOfDictionary ? kTermNotFound : found;
        }
        if (!ctx.PostingsPending) return kOk;
    }
}

int32_t FindTerm(TDbSpace& space, char* buffer, bool nextTerm) {
    size_t n = std::strlen(buffer);
    while (n > 0 && static_cast<unsigned char>(buffer[n - 1]) <= 0x20) --n;
    buffer[n] = '\0';
    NormalizeLettersInBuffer(buffer, n + 1, space.LetterFolding);
    TermPartOf(space, buffer);
    return SearchTerm(space, buffer, nextTerm);
}

int32_t NextTerm(TDbSpace& space, char* buffer) {
    int32_t status = kOk;
    TTermContext* ctxp = SteppingContext(space, status);
    if (ctxp == nullptr) return status;
    TTermContext& ctx = *ctxp;
    if (ctx.LeafUnread != 0 && !ReadCursorLeaf(space, ctx)) return LoseCursor(ctx);
    int32_t& last = ctx.Path.back();
    ++last;
    if (last > ctx.LeafNode.Count) {
        if (ctx.LeafNode.Next <= 0) {
            if (space.Partitioned != 0 && space.CurrentPart >= 1 && space.CurrentPart < kPartCount) {
                ++space.CurrentPart;
                return PartStepAnswer(SearchTerm(space, buffer, true), buffer);
            }
            last = ctx.LeafNode.Count;
            EndPostings(ctx);
            buffer[0] = '\0';
            return kEndOfDictionary;
        }
        const std::string passed(ctx.LeafNode.Key(ctx.LeafNode.Count));
        if (!ReadLeaf(ctx, ctx.LeafNode.Next, ctx.LeafNode)) return LoseCursor(ctx);
        // A split interrupted by a stopped writer may leave a term in two
        // neighbouring leaves: skip what was already delivered.
        int32_t i = 0;
        const int c = SearchNodeKey(ctx.LeafNode, passed, i);
        if (c < 0) return LoseCursor(ctx);
        ctx.Path.back() = c == 0 ? i + 1 : i;
        if (ctx.Path.back() > ctx.LeafNode.Count) return LoseCursor(ctx);
    }
    return DeliverCursorTerm(ctx, buffer);
}

int32_t PrevTerm(TDbSpace& space, char* buffer) {
    int32_t status = kOk;
    TTermContext* ctxp = SteppingContext(space, status);
    if (ctxp == nullptr) return status;
    TTermContext& ctx = *ctxp;
    if (ctx.LeafUnread != 0 && !ReadCursorLeaf(space, ctx)) return LoseCursor(ctx);
    int32_t& last = ctx.Path.back();
    --last;
    if (last < 1) {
        if (ctx.LeafNode.Previous <= 0) {
            if (space.Partitioned != 0 && space.CurrentPart > 1 && space.CurrentPart <= kPartCount) {
                --space.CurrentPart;
                return PartStepAnswer(SearchTerm(space, buffer, true), buffer);
            }
            last = 1;
            EndPostings(ctx);
            buffer[0] = '\0';
            return kBeginOfDictionary;
        }
        const std::string passed(ctx.LeafNode.Key(1));
        if (!ReadLeaf(ctx, ctx.LeafNode.Previous, ctx.LeafNode)) return LoseCursor(ctx);
        // As in NextTerm: the last entry below the term already delivered.
        int32_t i = 0;
        const int c = SearchNodeKey(ctx.LeafNode, passed, i);
        ctx.Path.back() = c < 0 ? i : i - 1;
        if (ctx.Path.back() < 1) return LoseCursor(ctx);
    }
    return DeliverCursorTerm(ctx, buffer);
}

}  // namespace tolma
