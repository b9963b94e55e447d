// Term insertion: the dictionary side of the writer.
#include "engine/storage/term_insertion.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/inverted_recovery.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/inverted_nodes.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_context.h"

namespace tolma {
namespace {

// A new node number: the next one the header accounts for, or, without the
// mark, the one after the file's last whole node.
int32_t NewNodeNumber(TIfpWriteSession& s, int file, bool leaf) noexcept {
    if (s.Marked()) return (leaf ? s.Header.LeafNodes : s.Header.IndexNodes) + 1;
    const int64_t size = DbFileSize(file);
    if (size < 0 || size / kNodeSize >= INT32_MAX) return -1;
    return static_cast<int32_t>(size / kNodeSize + 1);
}

// A node split waiting for its last writes: the left half (which keeps the
// old number) and the number of the new right half.
struct TPendingSplit {
    int32_t Number = 0;
    int32_t NewNumber = 0;
    int32_t OldNext = 0;
    TTermNode Left;
};

// Points the Previous link of node `next` (a leaf or an index node) at newNumber.
Status RelinkPrevious(TTermContext& ctx, bool leaf, int32_t next, int32_t newNumber) {
    if (next <= 0) return kOk;
    TTermNode& node = ctx.Scratch[1];
    if (!(leaf ? ReadLeafNode(ctx, next, node) : ReadIndexNode(ctx, next, node))) return kInvertedFileError;
    node.Previous = newNumber;
    return leaf ? WriteLeafNode(ctx, next, node) : WriteIndexNode(ctx, next, node);
}

// Splits `node` (number split.Number; a leaf or an index node) in memory,
// the new entry (key, value) at position included, and writes the new right
// half as node newNumber; the shrunk left half waits in split.Left. key
// becomes the separator.
Status SplitAndWriteRight(TTermContext& ctx, bool leaf, TTermNode& node, TPendingSplit& split, int32_t newNumber,
                          std::string& key, int64_t value, int32_t position) {
    split.NewNumber = newNumber;
    split.OldNext = node.Next;
    TTermNode& right = ctx.Scratch[1];
    if (Status st = SplitNode(node, right, newNumber, key, value, position); st != kOk) return st;
    split.Left = node;
    return leaf ? WriteLeafNode(ctx, newNumber, right) : WriteIndexNode(ctx, newNumber, right);
}

// Finishes a split: the old right neighbour's Previous, then the shrunk left half.
Status FinishSplit(TTermContext& ctx, bool leaf, TPendingSplit& split) {
    if (Status st = RelinkPrevious(ctx, leaf, split.OldNext, split.NewNumber); st != kOk) return st;
    return leaf ? WriteLeafNode(ctx, split.Number, split.Left) : WriteIndexNode(ctx, split.Number, split.Left);
}

// Inserts the new term (its first block at offset) into the dictionary at the
// cursor that the search left (found: the search's answer).
//
// Order of writes when nodes split (every step leaves a tree that readers
// search correctly, and a stopped writer loses no stored term): first each new
// right half, climbing, until a parent takes the new entry or a new root and
// the root word are written; only then the shrunk left halves, from the top
// down, each after its old right neighbour's Previous link. Until a left half
// is rewritten it still holds every term the right half holds, so each key is
// reached by whichever route the index gives.
Status InsertNewTerm(TIfpWriteSession& s, const std::string& term, int32_t found, int64_t offset) {
    TTermContext& ctx = s.Ctx;
    Status st = kOk;
    if (ctx.Root == 0) {
        // An empty dictionary. A header that already counts more than the
        // first tree's nodes belongs to a tree the root word no longer shows:
        // writing over it could make two terms share a node.
        if (s.Marked() && (s.Header.LeafNodes > 1 || s.Header.IndexNodes > 1)) return kInvertedFileError;
        if ((st = EnsureLeafNodeSpace(s, 1)) != kOk || (st = EnsureIndexNodeSpace(s, 1)) != kOk ||
            (st = s.Persist()) != kOk) {
            return st;
        }
        return CreateTermTree(ctx, term, offset);
    }
    if (s.Marked() && (s.Header.LeafNodes < 1 || s.Header.IndexNodes < 1)) return kInvertedFileError;
    if (ctx.Path.size() < 4) return kInvertedFileError;

    const size_t depth = ctx.Path.size();
    int32_t position = ctx.Path.back();
    if (found == kEndOfDictionary) ++position;
    if (found == kBeginOfDictionary) position = 1;
    const int32_t leafNumber = -ctx.Path[depth - 2];
    TTermNode& leaf = ctx.LeafNode;

    if (NodeHasRoom(leaf, term.size())) {
        if ((st = EnsureLeafNodeSpace(s, leafNumber)) != kOk || (st = s.Persist()) != kOk) return st;
        if (!InsertNodeEntry(leaf, term, offset, position)) return kInvertedFileError;
        return WriteLeafNode(ctx, leafNumber, leaf);
    }

    // The leaf splits: its right half is written first. Under a durability
    // level every write of the split reaches the disk before the next one.
    struct TOrderEveryWrite {
        TTermContext& Ctx;
        ~TOrderEveryWrite() { Ctx.OrderEveryWrite = false; }
    } ordered{ctx};
    ctx.OrderEveryWrite = true;
    const int32_t newLeaf = NewNodeNumber(s, ctx.LeafFile, true);
    if (newLeaf < 1) return kInvertedFileError;
    if ((st = EnsureLeafNodeSpace(s, newLeaf)) != kOk || (st = s.Persist()) != kOk) return st;
    std::string separator = term;
    TPendingSplit leafSplit;
    leafSplit.Number = leafNumber;
    if ((st = SplitAndWriteRight(ctx, true, leaf, leafSplit, newLeaf, separator, offset, position)) != kOk) return st;

    // Separators climb the path until a node has room.
    std::vector<TPendingSplit> pending;  // index splits, from the bottom up
    int64_t value = -int64_t{newLeaf};
    int32_t lastNew = 0;
    bool placed = false;
    TTermNode& parent = ctx.Scratch[0];
    for (int64_t i = static_cast<int64_t>(depth) - 4; i >= 0 && !placed; i -= 2) {
        const int32_t parentNumber = ctx.Path[i];
        if (!ReadIndexNode(ctx, parentNumber, parent) || parent.Count < 1) return kInvertedFileError;
        const int32_t at = ctx.Path[i + 1] + 1;
        if (NodeHasRoom(parent, separator.size())) {
            if (!InsertNodeEntry(parent, separator, value, at)) return kInvertedFileError;
            if ((st = WriteIndexNode(ctx, parentNumber, parent)) != kOk) return st;
            placed = true;
            break;
        }
        const int32_t newNode = NewNodeNumber(s, ctx.IndexFile, false);
        if (newNode < 1) return kInvertedFileError;
        if ((st = EnsureIndexNodeSpace(s, newNode)) != kOk || (st = s.Persist()) != kOk) return st;
        TPendingSplit& split = pending.emplace_back();
        split.Number = parentNumber;
        if ((st = SplitAndWriteRight(ctx, false, parent, split, newNode, separator, value, at)) != kOk) return st;
        value = newNode;
        lastNew = newNode;
    }

    if (!placed) {
        // The root itself split: a new root above the old one and its new sibling.
        const int32_t newRoot = lastNew + 1;
        if ((st = EnsureIndexNodeSpace(s, newRoot)) != kOk || (st = s.Persist()) != kOk) return st;
        if ((st = WriteNewRootNode(ctx, ctx.Scratch[0], newRoot, separator, ctx.Path[0],
                                   static_cast<int32_t>(value))) != kOk) {
            return st;
        }
        if ((st = WriteRoot(ctx, newRoot)) != kOk) return st;
    }

    // The left halves shrink, from the top down; the leaf last.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it) {
        if ((st = FinishSplit(ctx, false, *it)) != kOk) return st;
    }
    return FinishSplit(ctx, true, leafSplit);
}

bool IsValidUtf8(const char* text, size_t length) noexcept {
    const char* p = text;
    const char* end = text + length;
    while (p < end) {
        const TUtf8Char c = DecodeUtf8(p, end);
        if (c.Length == 0) return false;
        // A malformed byte decodes to U+FFFD from one byte; the real U+FFFD
        // takes three.
        if (c.CodePoint == kReplacementChar && c.Length != 3) return false;
        p += c.Length;
    }
    return true;
}

// Runs the repair of an interrupted change before a change of ctx, when a
// write of this context failed earlier.
Status RepairIfNeeded(TTermContext& ctx) {
    if (!ctx.NeedsRecovery) return kOk;
    return RecoverInvertedFile(ctx);
}

}  // namespace

int32_t OpenInvertedFileForUpdate(TDbSpace& space, const char* path) {
    const int32_t opened = OpenInvertedFile(space, path, kInvModeUpdate);
    if (opened != kOk) return opened;
    // A writer stopped in the middle of a change left it to the next one. A
    // damaged file stays as it is; its changes then answer -401.
    for (TTermContext* ctx : space.TermContexts) {
        if (ctx != nullptr) RecoverInvertedFile(*ctx);
    }
    return kOk;
}

namespace {

// Checks a term for a change, selects its part's context and finishes the
// repair a stopped writer left to the next one: the context, or nullptr with
// the answer in st.
TTermContext* PrepareTermChange(TDbSpace& space, const char* term, size_t& length, Status& st) {
    st = kFail;
    if (term == nullptr) return nullptr;
    length = std::strlen(term);
    if (length == 0 || length > static_cast<size_t>(kMaxKeyLength)) return nullptr;
    // Key order decodes terms to UTF-16: malformed bytes would make different
    // terms compare equal.
    if (!IsValidUtf8(term, length)) return nullptr;
    TermPartOf(space, term);
    TTermContext* ctx = SelectTermContext(space);
    if (ctx == nullptr) {
        st = kInvertedFileError;
        return nullptr;
    }
    ctx->ReadFailed = false;
    st = RepairIfNeeded(*ctx);
    if (st == kInvertedFileError && ctx->ReadFailed) st = kWriteFailed;
    return st == kOk ? ctx : nullptr;
}

// Ends a change of the term's context with the answer st.
Status FinishTermChange(TIfpWriteSession& s, TTermContext& ctx, Status st) {
    // Whatever was appended stays accounted, also after a failure.
    const Status persisted = s.Persist();
    if (st == kOk) st = persisted;
    // What failed for a read of the system is a failed read, not damage.
    if (st == kInvertedFileError && ctx.ReadFailed) st = kWriteFailed;
    if (st != kOk && st != kInvertedFileError) WriteFailed(ctx);
    // Outside a batch the call is the whole change: at the level full it is
    // on disk before the call answers (a batch settles at its end).
    if (st == kOk && ctx.Kept == nullptr) st = SettleInvertedFiles(ctx);
    ResetCursor(ctx);
    return st;
}

// InsertTermPosting; with present given, as InsertPostingIntoTerm takes it.
Status InsertOnePosting(TDbSpace& space, const char* term, const TPosting& p, bool* present) {
    if (present != nullptr) *present = false;
    // A posting whose Mfn or Pos reads as negative is never stored: readers
    // take it for damage, so it would end its term's stream for good.
    if (!PostingIsValid(p)) return kOk;
    size_t length = 0;
    Status st = kOk;
    TTermContext* ctxp = PrepareTermChange(space, term, length, st);
    if (ctxp == nullptr) return st;
    TTermContext& ctx = *ctxp;
    TIfpWriteSession s(ctx);
    if ((st = s.Load()) != kOk) return st;

    char key[kKeyBufferSize];
    std::memcpy(key, term, length + 1);
    const int32_t found = SearchTermForUpdate(space, key);
    if (found == kInvertedFileError) {
        st = kInvertedFileError;
    } else if (found == kOk) {
        const int32_t entry = ctx.Path.back();
        const int32_t leaf = -ctx.Path[ctx.Path.size() - 2];
        st = InsertPostingIntoTerm(s, ctx.LeafNode.Value(entry), leaf, entry, p, present);
    } else {
        int64_t offset = -1;
        st = AppendFirstBlock(s, p, offset);
        if (st == kOk) st = InsertNewTerm(s, std::string(term, length), found, offset);
    }
    return FinishTermChange(s, ctx, st);
}

// Whether run holds valid postings in ascending order (a run written whole).
bool IsSortedValidRun(const TPosting* run, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        if (!PostingIsValid(run[i]) || (i > 0 && ComparePostings(run[i - 1], run[i]) > 0)) return false;
    }
    return true;
}

// A sorted run of valid postings written whole: as the first block of a new
// term, or after the last posting of the term's chain (done tells whether it
// was; otherwise nothing is written).
Status InsertWholeRun(TDbSpace& space, const char* term, const TPosting* run, int32_t n, bool& done) {
    done = false;
    size_t length = 0;
    Status st = kOk;
    TTermContext* ctxp = PrepareTermChange(space, term, length, st);
    if (ctxp == nullptr) return st;
    TTermContext& ctx = *ctxp;
    TIfpWriteSession s(ctx);
    if ((st = s.Load()) != kOk) return st;

    char key[kKeyBufferSize];
    std::memcpy(key, term, length + 1);
    const int32_t found = SearchTermForUpdate(space, key);
    if (found == kInvertedFileError) {
        st = kInvertedFileError;
    } else if (found == kOk) {
        const int32_t entry = ctx.Path.back();
        st = AppendRunToChain(s, ctx.LeafNode.Value(entry), run, n, done);
    } else {
        int64_t offset = -1;
        st = AppendFirstBlockRun(s, run, n, offset);
        if (st == kOk) st = InsertNewTerm(s, std::string(term, length), found, offset);
        done = true;
    }
    return FinishTermChange(s, ctx, st);
}

}  // namespace

Status InsertTermPosting(TDbSpace& space, const char* term, const TPosting& p) {
    return InsertOnePosting(space, term, p, nullptr);
}

Status InsertTermPostingIfAbsent(TDbSpace& space, const char* term, const TPosting& p, bool& added) {
    bool present = false;
    const Status st = InsertOnePosting(space, term, p, &present);
    added = st == kOk && !present;
    return st;
}

Status InsertTermPostings(TDbSpace& space, const char* term, const TPosting* run, int32_t n) {
    if (n < 1) return kOk;
    if (IsSortedValidRun(run, n)) {
        bool done = false;
        if (Status st = InsertWholeRun(space, term, run, n, done); st != kOk || done) return st;
    }
    // A run with postings never stored or out of order, or a run not past
    // the end of the term's chain: one by one (each invalid one is passed
    // over there).
    for (int32_t i = 0; i < n; ++i) {
        if (Status st = InsertTermPosting(space, term, run[i]); st != kOk) return st;
    }
    return kOk;
}

Status InsertTermPostingsIfNew(TDbSpace& space, const char* term, const TPosting* run, int32_t n, bool& done) {
    done = n < 1;
    if (n < 1) return kOk;
    if (!IsSortedValidRun(run, n)) return n == 1 ? InsertTermPostingIfAbsent(space, term, run[0], done) : kOk;
    // A posting past the chain's end goes where a longer run would, into the
    // last block or one new block of doubled capacity, never into a split
    // that leaves two half-empty blocks behind.
    const Status st = InsertWholeRun(space, term, run, n, done);
    if (st != kOk || done || n > 1) return st;
    return InsertTermPostingIfAbsent(space, term, run[0], done);
}

Status BeginInvertedBatch(TDbSpace& space) noexcept {
    if (space.TermContexts[0] == nullptr) return kInvertedFileError;
    for (TTermContext* ctx : space.TermContexts) {
        if (ctx == nullptr) continue;
        try {
            ctx->Kept = std::make_unique<TKeptState>();
        } catch (...) {
            ctx->Kept.reset();  // the batch then reads as an unbatched writer
        }
    }
    return kOk;
}

void EndInvertedBatch(TDbSpace& space) noexcept {
    for (TTermContext* ctx : space.TermContexts) {
        if (ctx == nullptr) continue;
        // A failure leaves the end on disk ahead of the last block: space
        // wasted, nothing lost.
        WriteExactIfpHeader(*ctx);
        SettleInvertedFiles(*ctx);
        ctx->Kept.reset();
    }
}

}  // namespace tolma
