// Term insertion: the dictionary side of the writer.
#include "engine/storage/term_insertion.h"

#include <cstring>
#include <string>

#include "engine/foundation/file_access.h"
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

Status WriteRootWord(int indexFile, int32_t root) noexcept {
    uint8_t word[4];
    EncodeRootWord(root, word);
    return DbFileWrite(indexFile, 0, word, 4) == 4 ? kOk : kInvertedFileError;
}

// Inserts the new term (its first block at offset) into the dictionary at the
// cursor that the search left (found: the search's answer).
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
        return WriteNode(ctx.LeafFile, leafNumber, leaf);
    }

    // The leaf splits; separators climb the path until a node has room.
    const int32_t newLeaf = NewNodeNumber(s, ctx.LeafFile, true);
    if (newLeaf < 1) return kInvertedFileError;
    if ((st = EnsureLeafNodeSpace(s, newLeaf)) != kOk || (st = s.Persist()) != kOk) return st;
    std::string separator = term;
    if ((st = SplitNode(ctx.LeafFile, leaf, ctx.Scratch[0], leafNumber, newLeaf, separator, offset, position)) !=
        kOk) {
        return st;
    }
    int64_t value = -int64_t{newLeaf};
    int32_t lastNew = 0;
    TTermNode& parent = ctx.Scratch[0];
    TTermNode& fresh = ctx.Scratch[1];
    for (int64_t i = static_cast<int64_t>(depth) - 4; i >= 0; i -= 2) {
        const int32_t parentNumber = ctx.Path[i];
        if (!ReadNode(ctx.IndexFile, parentNumber, parent, parentNumber > 1) || parent.Count < 1) {
            return kInvertedFileError;
        }
        const int32_t at = ctx.Path[i + 1] + 1;
        if (NodeHasRoom(parent, separator.size())) {
            if (!InsertNodeEntry(parent, separator, value, at)) return kInvertedFileError;
            return WriteNode(ctx.IndexFile, parentNumber, parent);
        }
        const int32_t newNode = NewNodeNumber(s, ctx.IndexFile, false);
        if (newNode < 1) return kInvertedFileError;
        if ((st = EnsureIndexNodeSpace(s, newNode)) != kOk || (st = s.Persist()) != kOk) return st;
        if ((st = SplitNode(ctx.IndexFile, parent, fresh, parentNumber, newNode, separator, value, at)) != kOk) {
            return st;
        }
        value = newNode;
        lastNew = newNode;
    }

    // The root itself split: a new root above the old one and its new sibling.
    const int32_t newRoot = lastNew + 1;
    if ((st = EnsureIndexNodeSpace(s, newRoot)) != kOk || (st = s.Persist()) != kOk) return st;
    if ((st = WriteNewRootNode(ctx.IndexFile, parent, newRoot, separator, ctx.Path[0],
                               static_cast<int32_t>(value))) != kOk) {
        return st;
    }
    return WriteRootWord(ctx.IndexFile, newRoot);
}

}  // namespace

int32_t OpenInvertedFileForUpdate(TDbSpace& space, const char* path) {
    return OpenInvertedFile(space, path, kInvModeUpdate);
}

Status InsertTermPosting(TDbSpace& space, const char* term, const TPosting& p) {
    // A posting whose Mfn or Pos reads as negative is never stored: readers
    // take it for damage, so it would end its term's stream for good.
    if (!PostingIsValid(p)) return kOk;
    if (term == nullptr) return kFail;
    const size_t length = std::strlen(term);
    if (length == 0 || length > static_cast<size_t>(kMaxKeyLength)) return kFail;

    TermPartOf(space, term);
    TTermContext* ctxp = SelectTermContext(space);
    if (ctxp == nullptr) return kInvertedFileError;
    TTermContext& ctx = *ctxp;
    TIfpWriteSession s(ctx);
    Status st = s.Load();
    if (st != kOk) return st;

    char key[kKeyBufferSize];
    std::memcpy(key, term, length + 1);
    const int32_t found = SearchTerm(space, key, false);
    if (found == kInvertedFileError) {
        st = kInvertedFileError;
    } else if (found == kOk) {
        const int32_t entry = ctx.Path.back();
        const int32_t leaf = -ctx.Path[ctx.Path.size() - 2];
        st = InsertPostingIntoTerm(s, ctx.LeafNode.Value(entry), leaf, entry, p);
    } else {
        int64_t offset = -1;
        st = AppendFirstBlock(s, p, offset);
        if (st == kOk) st = InsertNewTerm(s, std::string(term, length), found, offset);
    }
    // Whatever was appended stays accounted, also after a failure.
    const Status persisted = s.Persist();
    if (st == kOk) st = persisted;
    ResetCursor(ctx);
    return st;
}

}  // namespace tolma
