// Descent of the dictionary B-tree and stepping of the dictionary cursor.
#include "engine/storage/dictionary_search.h"

#include <cstring>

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
    return ReadNode(ctx.LeafFile, n, node, true) && node.Count >= 1;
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
    const int32_t n = node.Count;
    int32_t lo = 1, hi = n;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const int c = CompareUtf8(node.Key(mid), key);
        if (c >= 0) {
            hi = mid - 1;
            if (c == 0) lo = mid;
        } else {
            lo = mid + 1;
        }
    }
    index = lo < n ? lo : n;
    if (index < 1) return -1;  // an empty node: nothing sorts after the key
    return CompareUtf8(node.Key(index), key);
}

int32_t SearchTerm(TDbSpace& space, char* buffer, bool nextTerm) {
    TTermContext* ctxp = SelectTermContext(space);
    if (ctxp == nullptr) return kInvertedFileError;
    TTermContext& ctx = *ctxp;
    const std::string_view key(buffer, std::strlen(buffer));

    const int32_t root = ReadRootWord(ctx.IndexFile);
    if (root < 0) return LoseCursor(ctx);
    ctx.Root = root;
    if (root == 0) {
        buffer[0] = '\0';
        return kTermNotFound;
    }

    ctx.Path.clear();
    ctx.Path.push_back(root);
    int32_t visited[kMaxTreeDepth];
    size_t depth = 0;
    visited[depth++] = root;
    int32_t node = root;
    int32_t leaf = 0;
    for (;;) {
        if (!ReadNode(ctx.IndexFile, node, ctx.IndexNode, node > 1) || ctx.IndexNode.Count < 1) {
            return LoseCursor(ctx);
        }
        int32_t i = 0;
        const int c = SearchNodeKey(ctx.IndexNode, key, i);
        if (c > 0) --i;
        const int32_t child = i == 0 ? -1 : ctx.IndexNode.Entry(i).ValueLow;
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
    int32_t i = 0;
    const int c = SearchNodeKey(ctx.LeafNode, key, i);
    if (c >= 0) {
        ctx.Path.push_back(i);
        int32_t status = kOk;
        if (c > 0) {
            status = (ctx.LeafNode.Previous <= 0 && i == 1 && space.CurrentPart == 1) ? kBeginOfDictionary
                                                                                       : kTermNotFound;
        }
        CopyKeyToBuffer(buffer, ctx.LeafNode.Key(i));
        InitPostings(ctx);
        return status;
    }
    if (ctx.LeafNode.Next < 0) {
        ctx.Path.push_back(i);
        CopyKeyToBuffer(buffer, ctx.LeafNode.Key(i));
        InitPostings(ctx);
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

int32_t FindTerm(TDbSpace& space, char* buffer, bool nextTerm) {
    size_t n = std::strlen(buffer);
    while (n > 0 && static_cast<unsigned char>(buffer[n - 1]) <= 0x20) --n;
    buffer[n] = '\0';
    TermPartOf(space, buffer);
    return SearchTerm(space, buffer, nextTerm);
}

int32_t NextTerm(TDbSpace& space, char* buffer) {
    int32_t status = kOk;
    TTermContext* ctxp = SteppingContext(space, status);
    if (ctxp == nullptr) return status;
    TTermContext& ctx = *ctxp;
    int32_t& last = ctx.Path.back();
    ++last;
    if (last > ctx.LeafNode.Count) {
        if (ctx.LeafNode.Next <= 0) {
            if (space.Partitioned != 0 && space.CurrentPart >= 1 && space.CurrentPart < kPartCount) {
                ++space.CurrentPart;
                const int32_t status = SearchTerm(space, buffer, true);
                return PartStepAnswer(status, buffer);
            }
            last = ctx.LeafNode.Count;
            EndPostings(ctx);
            buffer[0] = '\0';
            return kEndOfDictionary;
        }
        if (!ReadLeaf(ctx, ctx.LeafNode.Next, ctx.LeafNode)) return LoseCursor(ctx);
        ctx.Path.back() = 1;
    }
    return DeliverCursorTerm(ctx, buffer);
}

int32_t PrevTerm(TDbSpace& space, char* buffer) {
    int32_t status = kOk;
    TTermContext* ctxp = SteppingContext(space, status);
    if (ctxp == nullptr) return status;
    TTermContext& ctx = *ctxp;
    int32_t& last = ctx.Path.back();
    --last;
    if (last < 1) {
        if (ctx.LeafNode.Previous <= 0) {
            if (space.Partitioned != 0 && space.CurrentPart > 1 && space.CurrentPart <= kPartCount) {
                --space.CurrentPart;
                const int32_t status = SearchTerm(space, buffer, true);
                return PartStepAnswer(status, buffer);
            }
            last = 1;
            EndPostings(ctx);
            buffer[0] = '\0';
            return kBeginOfDictionary;
        }
        if (!ReadLeaf(ctx, ctx.LeafNode.Previous, ctx.LeafNode)) return LoseCursor(ctx);
        ctx.Path.back() = ctx.LeafNode.Count;
    }
    return DeliverCursorTerm(ctx, buffer);
}

}  // namespace tolma
