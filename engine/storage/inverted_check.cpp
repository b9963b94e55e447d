// The inverted-file checker.
#include "engine/storage/inverted_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "engine/foundation/byte_order.h"
#include "engine/journal/file_access.h"
#include "engine/foundation/text_list.h"
#include "engine/storage/dictionary_search.h"

namespace tolma {
namespace {

// Bounds the recursion of WalkIndex and the levels DescendTo may go down. DescendTo keeps no
// visited set, so this bound is the only thing that ends its loop on a cycle of index nodes.
constexpr size_t kMaxDepth = 64;
// Shared tail of the messages for entries that lie past their node's range. The message calls such
// entries an unfinished split, and the walk skips them at that node.
constexpr const char* kUnfinishedSplit = "an unfinished split; the next update open finishes it";

// Holds the state of one check of one term context: the capped problem list, node buffers reused
// across reads, the visited-node sets, and the claimed block extents that the later phases of Run
// read.
class TChecker {
public:
    // ctx and report are held by reference, so both must outlive the checker. CheckInvertedFile
    // keeps both in its own frame for the whole run.
    TChecker(TTermContext& ctx, TInvertedCheckReport& report, size_t maxProblems, TPostingVisitor* visitor)
        : Ctx_(ctx), Report_(report), Max_(maxProblems), Visitor_(visitor) {}

    // Order matters. The header comes first because Marked_ and End_ feed BlockInside in every
    // block test. The tree walk fills `leaves` and Extents_. The chain and overlap phases read
    // those and run only while no problem has been found.
    void Run() {
        // Zero-filled, so DecodeIfpHeader reads defined bytes when the file is too short for a
        // header. Marked_ is then false through the size test, not through the mark.
        uint8_t bytes[kIfpHeaderBytes] = {};
        const int64_t ifpSize = DbFileSize(Ctx_.PostingFile);
        if (ifpSize >= kIfpHeaderBytes) DbFileRead(Ctx_.PostingFile, 0, bytes, kIfpHeaderBytes);
        DecodeIfpHeader(bytes, Header_);
        Marked_ = ifpSize >= kIfpHeaderBytes && Header_.Mark == IFP_HEADER_MARK;
        // An unmarked file has no recorded logical end, so its physical size is used. A marked one
        // rebuilds its 64-bit end from the two 32-bit halves.
        End_ = Marked_ ? MakeInt64(Header_.EndHigh, Header_.EndLow) : ifpSize;
        if (Marked_) {
            if (End_ < kIfpHeaderBytes) Problem("control header: logical end " + std::to_string(End_) + " below 20");
            if (End_ > ifpSize) {
                Problem("control header: logical end beyond the physical file");
                // Clamped so later block bounds cover only bytes that exist; the problem is still
                // reported.
                End_ = ifpSize;
            }
            // The int64_t widening keeps the count times kNodeSize product from overflowing 32
            // bits.
            if (int64_t{Header_.IndexNodes} * kNodeSize > DbFileSize(Ctx_.IndexFile)) {
                Problem("control header: more index nodes than the index file holds");
            }
            if (int64_t{Header_.LeafNodes} * kNodeSize > DbFileSize(Ctx_.LeafFile)) {
                Problem("control header: more leaves than the leaf file holds");
            }
        }
        // A negative root word means it could not be read. A zero root means an empty tree:
        // nothing is walked, and the report stays Ok with zero counts.
        const int32_t root = ReadRootWord(Ctx_.IndexFile);
        if (root < 0) return Problem("root word unreadable");
        if (root == 0) return;
        std::vector<int32_t> leaves;
        // The root covers the whole key space: empty low and high mean unbounded, and the root
        // starts the leftmost path.
        WalkIndex(root, 0, {}, {}, true, leaves);
        // Lookups go by descent: every term a reader can browse to must also
        // be found, whatever else is wrong.
        if (!Full()) CheckDescents(root);
        // Leaves and Extents_ gathered from a tree already known damaged would only yield
        // follow-on problems, so the later phases need a clean report.
        if (!Report_.Ok()) return;
        CheckLeafChain(leaves);
        if (!Report_.Ok()) return;
        CheckBlockOverlaps();
    }

private:
    // Problems past Max_ are dropped. Callers test Full() to stop producing more work.
    void Problem(std::string text) {
        if (Report_.Problems.size() < Max_) Report_.Problems.push_back(std::move(text));
    }
    bool Full() const { return Report_.Problems.size() >= Max_; }

    // Reads node `number` of file (leaf or index file) and checks what can be
    // checked within it: its number, Count and KeyStart within the node, every
    // key 1..255 bytes long inside the key area, no two keys sharing bytes, no
    // zero byte in a key (no term holds one: such bytes were never written).
    // Each fault is named; false when the node cannot be used.
    bool ReadCheckedNode(int file, int32_t number, TTermNode& node, bool wantNumber, const std::string& where) {
        // Node numbers are 1-based, and node n occupies bytes (n-1)*kNodeSize up to n*kNodeSize. A
        // file of 10 whole nodes admits numbers 1..10, and a trailing partial node is not counted.
        const int64_t nodesInFile = DbFileSize(file) / kNodeSize;
        if (number < 1 || number > nodesInFile) {
            Problem(where + ": beyond the end of its file (" + std::to_string(nodesInFile) + " nodes)");
            return false;
        }
        if (DbFileRead(file, (int64_t{number} - 1) * kNodeSize, node.Bytes, kNodeSize) != kNodeSize) {
            Problem(where + ": unreadable");
            return false;
        }
        DecodeNodeHeader(node.Bytes, node.Number, node.Previous, node.Next, node.Count, node.KeyStart);
        bool sound = true;
        // Callers pass wantNumber false only for index node 1, so only that node may store a
        // different Number. A negative Number is refused for every node.
        if (node.Number < 0 || (wantNumber && node.Number != number)) {
            Problem(where + ": Number field " + std::to_string(node.Number) + ", expected " + std::to_string(number));
            sound = false;
        }
        // A Count or KeyStart fault returns at once because the entry table cannot be trusted.
        // Per-entry faults below are all collected before returning.
        if (node.KeyStart > kNodeSize || node.Count > kMaxNodeEntries ||
            kNodeHeaderBytes + kNodeEntryBytes * int32_t{node.Count} > int32_t{node.KeyStart}) {
            Problem(where + ": Count " + std::to_string(node.Count) + " and KeyStart " + std::to_string(node.KeyStart) +
                    " do not fit in the node");
            return false;
        }
        // Only keys that passed the length, bounds and zero-byte tests enter the list. Sorting by
        // offset lets the overlap test compare each key with its neighbour only.
        std::vector<std::pair<int32_t, int32_t>> keys;  // (offset, entry) of every key
        const uint8_t* p = node.Bytes + kNodeHeaderBytes;
        for (int32_t i = 1; i <= node.Count; ++i, p += kNodeEntryBytes) {
            const int32_t length = LoadBe16(p);
            const int32_t offset = LoadBe16(p + 2);
            const std::string entry = where + ": entry " + std::to_string(i);
            if (length < 1 || length > kMaxKeyLength) {
                Problem(entry + ": key length " + std::to_string(length));
                sound = false;
            } else if (offset < node.KeyStart || offset + length > kNodeSize) {
                Problem(entry + ": key at " + std::to_string(offset) + " (" + std::to_string(length) +
                        " bytes) outside the key area from " + std::to_string(node.KeyStart));
                sound = false;
            } else if (std::memchr(node.Bytes + offset, 0, static_cast<size_t>(length)) != nullptr) {
                Problem(entry + ": key holds a zero byte (never written)");
                sound = false;
            } else {
                keys.emplace_back(offset, i);
            }
        }
        std::sort(keys.begin(), keys.end());
        for (size_t k = 1; k < keys.size(); ++k) {
            // The earlier key's length is re-read from its entry to find where the key ends. A
            // 10-byte key at 4000 ends at 4010, so a key starting at 4005 overlaps it.
            const int32_t previousEnd = keys[k - 1].first + LoadBe16(node.Bytes + kNodeHeaderBytes +
                                                                    kNodeEntryBytes * (keys[k - 1].second - 1));
            if (keys[k].first < previousEnd) {
                Problem(where + ": keys of entries " + std::to_string(keys[k - 1].second) + " and " +
                        std::to_string(keys[k].second) + " overlap");
                sound = false;
            }
        }
        // DecodeNode fills Entries, which Key, Entry and Value read later. It runs only after the
        // tests above pass, so each fault is reported once under its own message.
        if (sound && !DecodeNode(node)) {
            Problem(where + ": damaged");
            sound = false;
        }
        return sound;
    }

    // True when bytes bytes from offset lie after the file's header and
    // within its logical end; offset and bytes come from the file (any
    // values, INT64_MAX among them), so nothing is added that could overflow.
    bool BlockInside(int64_t offset, int64_t bytes) const noexcept {
        // Comparing offset with End_ - bytes, after confining bytes to [0, End_], keeps the
        // arithmetic in range. With End_ 1000, a 20-byte block at 980 passes and one at 981 fails.
        // Header bytes are off limits only in a marked file.
        return offset >= (Marked_ ? kIfpHeaderBytes : 0) && bytes >= 0 && bytes <= End_ && offset <= End_ - bytes;
    }

    // A block header read and checked: Used within Capacity, Total not
    // negative, Next ending the chain, marking a big list
    // or inside the logical file. Each fault names the block.
    bool ReadCheckedBlockHeader(const std::string& term, int64_t offset, TPostingBlockHeader& h) {
        const std::string where = "term \"" + term + "\": block at " + std::to_string(offset);
        uint8_t bytes[kBlockHeaderBytes];
        // A negative offset is refused before any read is tried.
        if (offset < 0 || DbFileRead(Ctx_.PostingFile, offset, bytes, kBlockHeaderBytes) != kBlockHeaderBytes) {
            Problem(where + ": header unreadable");
            return false;
        }
        DecodeBlockHeader(bytes, h);
        // Used >= 0 together with Used <= Capacity implies Capacity >= 0, so Capacity needs no
        // test of its own.
        if (h.Used < 0 || h.Used > h.Capacity || h.Total < 0) {
            Problem(where + ": damaged header (Total " + std::to_string(h.Total) + ", Used " + std::to_string(h.Used) +
                    ", Capacity " + std::to_string(h.Capacity) + ")");
            return false;
        }
        // Only room for a header at Next is tested here. That header itself is checked when the
        // chain walk reaches it.
        if (!h.EndsChain() && !h.IsBigList() &&
            !BlockInside(h.Next(), kBlockHeaderBytes)) {
            Problem(where + ": Next " + std::to_string(h.Next()) + " outside the logical file");
            return false;
        }
        return true;
    }

    // The range is half-open: a key equal to low is inside, a key equal to high is outside, and a
    // missing bound admits everything on its side.
    bool InRange(std::string_view key, const std::string& low, bool hasLow, const std::string& high,
                 bool hasHigh) const {
        if (hasLow && CompareUtf8(key, low) < 0) return false;
        if (hasHigh && CompareUtf8(key, high) >= 0) return false;
        return true;
    }

    // Visits index node `number`; keys of its subtree lie in [low, high).
    void WalkIndex(int32_t number, size_t depth, const std::string& low, const std::string& high, bool leftmost,
                   std::vector<int32_t>& leaves) {
        const std::string where = "index node " + std::to_string(number);
        // Problem returns void, so `return Problem(...)` both records the fault and leaves.
        if (depth >= kMaxDepth) return Problem(where + ": tree deeper than " + std::to_string(kMaxDepth));
        // A node seen before is not walked again. Shared subtrees and cycles are each reported
        // once, and the recursion ends.
        if (!VisitedIndex_.insert(number).second) return Problem(where + ": reached twice (cycle or shared node)");
        if (Marked_ && number > Header_.IndexNodes) Problem(where + ": beyond the node count of the control header");
        // The node is read only in the loop below, and keys are copied into `children` before any
        // recursion. That is why the grandchild level (depth + 2) may overwrite this buffer
        // afterwards.
        TTermNode& node = Nodes_[depth % 2];
        // The root, index node 1, is exempt from the Number test because wantNumber is number > 1.
        if (!ReadCheckedNode(Ctx_.IndexFile, number, node, number > 1, where)) return;
        ++Report_.IndexNodes;
        if (node.Count < 1) return Problem(where + ": empty");
        // Each node on the leftmost path must open with the one-byte key 0x01. Only a leftmost
        // node's first child inherits leftmost.
        if (leftmost && node.Key(1) != std::string_view("\x01", 1)) Problem(where + ": leftmost node without key 0x01");
        // An empty bound means unbounded. A real bound is never empty, since stored keys are 1 to
        // 255 bytes.
        const bool hasLow = !low.empty(), hasHigh = !high.empty();
        struct TChild {
            int32_t Child;
            std::string Low, High;
        };
        std::vector<TChild> children;
        for (int32_t i = 1; i <= node.Count; ++i) {
            const std::string_view key = node.Key(i);
            if (i > 1 && CompareUtf8(node.Key(i - 1), key) >= 0) Problem(where + ": keys out of order at " + std::to_string(i));
            // Entry 1 is exempt because its own key is replaced by the parent's low bound. The
            // loop stops at the first later key at or above high.
            if (i > 1 && hasHigh && CompareUtf8(key, high) >= 0) {
                // Entries that a split moved to the next node but did not yet
                // remove here: their subtrees are checked through that node.
                Problem(where + ": entries from " + std::to_string(i) + " on beyond its range (" + kUnfinishedSplit + ")");
                break;
            }
            if (i > 1 && !InRange(key, low, hasLow, high, hasHigh)) Problem(where + ": separator outside its parent's range");
            // The sign of ValueLow picks the child: positive names an index node, negative a
            // negated leaf number. 0 and INT32_MIN name nothing, and INT32_MIN has no positive
            // negation in 32 bits.
            const int32_t child = node.Entry(i).ValueLow;
            if (child == 0 || child == INT32_MIN) {
                Problem(where + ": entry " + std::to_string(i) + " has no child");
                continue;
            }
            // The value is widened before negation. Child -7 names leaf 7, which needs a leaf file
            // of at least 7 whole nodes.
            const int64_t childNodes = DbFileSize(child > 0 ? Ctx_.IndexFile : Ctx_.LeafFile) / kNodeSize;
            if ((child > 0 ? child : -int64_t{child}) > childNodes) {
                Problem(where + ": entry " + std::to_string(i) + " names " + (child > 0 ? "index node " : "leaf ") +
                        std::to_string(child > 0 ? child : -child) + " beyond the end of its file");
                continue;
            }
            // Entry i covers [key i, key i+1), but entry 1 takes the parent's low and the last
            // in-range entry takes the parent's high. With keys "b","f","m" under ["a","k"), entry
            // 1 gets ["a","f") and entry 2 gets ["f","k"), and "m" stops the loop.
            std::string childLow = i > 1 ? std::string(key) : low;
            const bool nextInRange = i < node.Count && !(hasHigh && CompareUtf8(node.Key(i + 1), high) >= 0);
            std::string childHigh = nextInRange ? std::string(node.Key(i + 1)) : high;
            children.push_back({child, std::move(childLow), std::move(childHigh)});
        }
        bool first = true;
        for (const TChild& c : children) {
            // Descent stops once the problem list is full.
            if (Full()) return;
            if (c.Child > 0) {
                WalkIndex(c.Child, depth + 1, c.Low, c.High, leftmost && first, leaves);
            } else {
                CheckLeaf(-c.Child, c.Low, c.High, leaves);
            }
            first = false;
        }
    }

    void CheckLeaf(int32_t number, const std::string& low, const std::string& high, std::vector<int32_t>& leaves) {
        const std::string where = "leaf " + std::to_string(number);
        // Unlike index nodes, a leaf has no depth bound; the visited set alone stops repeats.
        if (!VisitedLeaves_.insert(number).second) return Problem(where + ": reached twice");
        if (Marked_ && number > Header_.LeafNodes) Problem(where + ": beyond the leaf count of the control header");
        TTermNode& leaf = Leaf_;
        if (!ReadCheckedNode(Ctx_.LeafFile, number, leaf, true, where)) return;
        if (leaf.Count < 1) return Problem(where + ": empty");
        // Leaves are appended in walk order, left to right, which CheckLeafChain compares with the
        // Previous and Next links. Empty or unreadable leaves are not appended.
        leaves.push_back(number);
        ++Report_.Leaves;
        for (int32_t i = 1; i <= leaf.Count && !Full(); ++i) {
            const std::string_view key = leaf.Key(i);
            const std::string term(key);
            if (key.empty()) Problem(where + ": empty term");
            // From the first term at or above high, the rest of the leaf is neither counted nor
            // checked here.
            if (!high.empty() && CompareUtf8(key, high) >= 0) {
                // Terms that a split copied to the next leaf: checked there.
                Problem(where + ": terms from " + std::to_string(i) + " on beyond its range (" + kUnfinishedSplit + ")");
                break;
            }
            if (i > 1 && CompareUtf8(leaf.Key(i - 1), key) >= 0) Problem(where + ": terms out of order at " + std::to_string(i));
            // After the break above, only the low bound can fail here.
            if (!InRange(key, low, !low.empty(), high, !high.empty())) {
                Problem(where + ": term \"" + term + "\" outside the range of its index entry");
            }
            ++Report_.Terms;
            // Value(i) is the posting-file offset of the term's first block.
            const int64_t first = leaf.Value(i);
            // Only room for a block header is tested here. The full extent of the block is checked
            // by ClaimBlock.
            if (!BlockInside(first, kBlockHeaderBytes)) {
                Problem(where + ": entry " + std::to_string(i) + ": first block at " + std::to_string(first) +
                        " outside the logical file");
                continue;
            }
            CheckTerm(term, first);
        }
    }

    void CheckLeafChain(const std::vector<int32_t>& leaves) {
        if (leaves.empty()) return;
        // Leaf 1 is where CheckDescents starts the chain and where DescendTo sends keys below
        // every separator.
        if (leaves.front() != 1) Problem("the leftmost leaf is not leaf 1");
        int32_t previous = -1;
        std::string lastKey;
        for (size_t k = 0; k < leaves.size() && !Full(); ++k) {
            TTermNode& leaf = Leaf_;
            if (!ReadNode(Ctx_.LeafFile, leaves[k], leaf, true)) return Problem("leaf chain: unreadable leaf");
            const std::string where = "leaf " + std::to_string(leaves[k]);
            // On the first leaf, any Previous of zero or less is accepted. After that, Previous
            // must name the leaf before it in walk order.
            if (leaf.Previous != previous && !(previous < 0 && leaf.Previous <= 0)) {
                Problem(where + ": Previous " + std::to_string(leaf.Previous) + ", expected " + std::to_string(previous));
            }
            const int32_t expectedNext = k + 1 < leaves.size() ? leaves[k + 1] : -1;
            // On the last leaf, any negative Next is accepted. Otherwise Next must name the
            // following leaf in walk order.
            if (leaf.Next != expectedNext && !(expectedNext < 0 && leaf.Next < 0)) {
                Problem(where + ": Next " + std::to_string(leaf.Next) + ", expected " + std::to_string(expectedNext));
            }
            if (k > 0 && CompareUtf8(lastKey, leaf.Key(1)) >= 0) Problem(where + ": first term not above the previous leaf's last");
            // The last key is copied out because Leaf_ is overwritten by the next read.
            lastKey.assign(leaf.Key(leaf.Count));
            previous = leaves[k];
        }
    }

    // Every term of the leaf chain (from leaf 1 along Next) is found by a
    // descent from the root: in each index node the last entry not above the
    // term, then the term itself in the leaf reached.
    void CheckDescents(int32_t root) {
        // Index nodes are cached by number, so each term's descent reads only its leaf afresh.
        std::map<int32_t, TTermNode> index;
        TTermNode leaf, reached;
        // This walk follows Next links from leaf 1, apart from the tree walk, so leaves reachable
        // only through the chain are also searched.
        int32_t number = 1;
        const int64_t bound = DbFileSize(Ctx_.LeafFile) / kNodeSize;
        for (int64_t steps = 0; number > 0 && !Full(); ++steps) {
            // With a 5-node leaf file, reads at steps 0 to 5 are allowed and step 6 is reported. A
            // longer chain must revisit some leaf.
            if (steps > bound) return Problem("leaf chain: longer than the leaf file holds (a cycle)");
            if (!ReadNode(Ctx_.LeafFile, number, leaf, true)) return Problem("leaf chain: unreadable leaf " + std::to_string(number));
            for (int32_t i = 1; i <= leaf.Count && !Full(); ++i) {
                const std::string_view key = leaf.Key(i);
                const int32_t at = DescendTo(root, key, index, reached);
                int32_t entry = 0;
                // A term counts as found when the descent reaches a non-empty leaf and
                // SearchNodeKey returns 0 for it there.
                const bool found = at > 0 && reached.Count >= 1 && SearchNodeKey(reached, key, entry) == 0;
                if (!found) {
                    Problem("leaf " + std::to_string(number) + ": term \"" + std::string(key) +
                            "\" of the leaf chain is not found by descent from the root");
                }
            }
            // A Next of zero or less ends the loop.
            number = leaf.Next;
        }
    }

    // The leaf a search for key reaches (its number; 0 when the descent fails).
    int32_t DescendTo(int32_t root, std::string_view key, std::map<int32_t, TTermNode>& index, TTermNode& leaf) {
        int32_t node = root;
        for (size_t depth = 0; depth < kMaxDepth; ++depth) {
            auto it = index.find(node);
            if (it == index.end()) {
                TTermNode read;
                // Index node 1 is again exempt from the Number test. An empty or unreadable node
                // fails the descent.
                if (!ReadNode(Ctx_.IndexFile, node, read, node > 1) || read.Count < 1) return 0;
                it = index.emplace(node, read).first;
            }
            int32_t i = 0;
            // A positive result steps back one entry, so the last entry not above the key is
            // followed.
            if (SearchNodeKey(it->second, key, i) > 0) --i;
            // When i is 0, the key lies below every entry, and -1 routes it to leaf 1.
            const int32_t child = i == 0 ? -1 : it->second.Entry(i).ValueLow;
            if (child == 0 || child == INT32_MIN) return 0;
            if (child < 0) return ReadNode(Ctx_.LeafFile, -child, leaf, true) ? -child : 0;
            node = child;
        }
        // More than kMaxDepth index levels counts as a failed descent.
        return 0;
    }

    // Records a block's extent; false when it lies outside the logical file.
    bool ClaimBlock(const std::string& term, int64_t offset, int64_t bytes) {
        if (!BlockInside(offset, bytes)) {
            Problem("term \"" + term + "\": block at " + std::to_string(offset) + " (" + std::to_string(bytes) +
                    " bytes) outside the logical file");
            return false;
        }
        // Extents_ is keyed by start offset, so a repeated start means two chains claim one block.
        // Blocks that overlap from different starts are left to CheckBlockOverlaps.
        auto [it, fresh] = Extents_.emplace(offset, std::make_pair(bytes, term));
        if (!fresh) {
            Problem("block at " + std::to_string(offset) + " shared by \"" + it->second.second + "\" and \"" + term + "\"");
            return false;
        }
        ++Report_.Blocks;
        return true;
    }

    // Walks an ordinary chain from offset; adds its postings to `total`.
    // firstIsTotal: the first block's Total counts the whole chain.
    void WalkChain(const std::string& term, int64_t offset, bool firstIsTotal, int64_t& usedSum, TPosting& last,
                   bool& haveLast, std::vector<int64_t>* blocks) {
        // A revisit within this chain is a cycle. It is tested before ClaimBlock, so a chain
        // looping onto itself is not reported as sharing a block.
        std::set<int64_t> seen;
        int32_t chainTotal = -1;
        bool first = true;
        for (;;) {
            if (!seen.insert(offset).second) return Problem("term \"" + term + "\": cycle in its block chain");
            TPostingBlockHeader h;
            if (!ReadCheckedBlockHeader(term, offset, h)) return;
            if (h.IsBigList()) return Problem("term \"" + term + "\": big-list mark inside a chain");
            // The extent covers Capacity slots, not just Used, because free slots belong to the
            // block too. With 16-byte postings, Capacity 8 claims the header plus 128 bytes.
            if (!ClaimBlock(term, offset, kBlockHeaderBytes + int64_t{kPostingBytes} * h.Capacity)) return;
            if (blocks != nullptr) blocks->push_back(offset);
            // In an ordinary chain, the first block's Total counts the whole chain. Every other
            // block, and every data block of a big list, must have Total equal to Used.
            if (first && firstIsTotal) {
                chainTotal = h.Total;
            } else if (h.Total != h.Used) {
                Problem("term \"" + term + "\": block at " + std::to_string(offset) + " Total " + std::to_string(h.Total) +
                        " differs from Used " + std::to_string(h.Used));
            }
            // Used was checked to be non-negative, so the vector size is valid.
            std::vector<TPosting> postings(static_cast<size_t>(h.Used));
            if (!ReadPostings(Ctx_, offset + kBlockHeaderBytes, h.Used, postings.data())) {
                return Problem("term \"" + term + "\": postings of block " + std::to_string(offset) + " unreadable");
            }
            // The visitor sees each block's postings before the validity and order tests,
            // including postings that then fail them.
            if (Visitor_ != nullptr) Visitor_->Visit(term, postings.data(), h.Used);
            for (const TPosting& p : postings) {
                if (!PostingIsValid(p)) Problem("term \"" + term + "\": invalid posting in block " + std::to_string(offset));
                // last and haveLast are passed by reference, so the order test spans block
                // boundaries and, for a big list, the whole data chain.
                if (haveLast && ComparePostings(last, p) > 0) {
                    Problem("term \"" + term + "\": postings out of order in block " + std::to_string(offset));
                }
                last = p;
                haveLast = true;
            }
            usedSum += h.Used;
            Report_.Postings += h.Used;
            first = false;
            if (h.EndsChain()) break;
            // A link that neither ends the chain nor gives a non-negative offset is reported.
            if (h.NextLow == -1 || h.Next() < 0) {
                return Problem("term \"" + term + "\": block at " + std::to_string(offset) + ": broken chain link");
            }
            offset = h.Next();
            if (Full()) return;
        }
        // With a first-block Total of 30, blocks using 10, 10 and 10 pass, and blocks using 10 and
        // 10 are reported.
        if (firstIsTotal && chainTotal != usedSum) {
            Problem("term \"" + term + "\": first block Total " + std::to_string(chainTotal) + ", chain holds " +
                    std::to_string(usedSum));
        }
    }

    void CheckTerm(const std::string& term, int64_t first) {
        TPostingBlockHeader h;
        if (!ReadCheckedBlockHeader(term, first, h)) return;
        int64_t used = 0;
        TPosting last{};
        bool haveLast = false;
        // For an ordinary chain, the first block holds postings and its Total covers the chain.
        if (!h.IsBigList()) return WalkChain(term, first, true, used, last, haveLast, nullptr);

        // A big list's first block holds descriptors instead: a posting plus a 64-bit block offset
        // each. Capacity counts descriptor slots.
        if (!ClaimBlock(term, first, kBlockHeaderBytes + int64_t{kDescriptorBytes} * h.Capacity)) return;
        std::vector<TBigListDescriptor> descriptors(static_cast<size_t>(h.Used));
        for (int32_t i = 0; i < h.Used; ++i) {
            uint8_t bytes[kDescriptorBytes];
            if (DbFileRead(Ctx_.PostingFile, first + kBlockHeaderBytes + int64_t{i} * kDescriptorBytes, bytes,
                           kDescriptorBytes) != kDescriptorBytes) {
                return Problem("term \"" + term + "\": descriptors unreadable");
            }
            DecodeDescriptor(bytes, descriptors[i]);
            // Descriptors must be non-decreasing by their first posting.
            if (i > 0 && ComparePostings(descriptors[i - 1].First, descriptors[i].First) > 0) {
                Problem("term \"" + term + "\": big-list descriptors out of order");
            }
        }
        if (descriptors.empty()) return Problem("term \"" + term + "\": big list without descriptors");
        std::vector<int64_t> blocks;
        // Only the first descriptor's block is followed. The data blocks form one chain linked by
        // Next, each with Total equal to Used. The descriptor block's Total must equal the sum of
        // their Used counts.
        WalkChain(term, descriptors[0].Block(), false, used, last, haveLast, &blocks);
        if (used != h.Total) {
            Problem("term \"" + term + "\": big-list Total " + std::to_string(h.Total) + ", data blocks hold " +
                    std::to_string(used));
        }
        // Each descriptor must name a block on that chain. With a chain A→B→C, descriptors naming
        // A and C pass, and one naming D is reported.
        const std::set<int64_t> chained(blocks.begin(), blocks.end());
        for (const TBigListDescriptor& d : descriptors) {
            if (chained.count(d.Block()) == 0) Problem("term \"" + term + "\": descriptor names a block outside its chain");
        }
    }

    // Extents_ iterates in offset order. `end` is the furthest end seen so far and `owner` is that
    // block's term. With "a" at [100,300), "b" at [150,200) and "c" starting at 250, "c" is
    // reported against "a".
    void CheckBlockOverlaps() {
        int64_t end = 0;
        std::string owner;
        for (const auto& [offset, extent] : Extents_) {
            if (offset < end) Problem("blocks of \"" + owner + "\" and \"" + extent.second + "\" overlap at " + std::to_string(offset));
            // ClaimBlock stores only blocks inside End_, so offset plus length cannot overflow.
            if (offset + extent.first > end) {
                end = offset + extent.first;
                owner = extent.second;
            }
        }
    }

    TTermContext& Ctx_;
    TInvertedCheckReport& Report_;
    size_t Max_;
    TPostingVisitor* Visitor_;
    TIfpFileHeader Header_{};
    // Whether the file has a control header. This decides whether header bytes are reserved and
    // whether End_ came from the header.
    bool Marked_ = false;
    // Logical end of the posting file, used by every BlockInside test.
    int64_t End_ = 0;
    std::set<int32_t> VisitedIndex_;
    std::set<int32_t> VisitedLeaves_;
    // Block start offset mapped to its length and the term that claimed it.
    std::map<int64_t, std::pair<int64_t, std::string>> Extents_;
    // Index node buffers alternated by depth parity in WalkIndex.
    TTermNode Nodes_[2];
    // Shared by CheckLeaf and CheckLeafChain. CheckTerm reads no nodes, so it does not disturb a
    // leaf in use.
    TTermNode Leaf_;
};

}  // namespace

std::string TInvertedCheckReport::Text() const {
    std::string text;
    // Each problem is followed by a newline; no problems give an empty string.
    for (const std::string& p : Problems) text += p + "\n";
    return text;
}

TInvertedCheckReport CheckInvertedFile(TTermContext& ctx, size_t maxProblems, TPostingVisitor* visitor) {
    TInvertedCheckReport report;
    // Allocated on the heap so the checker's three node buffers stay off the stack.
    auto checker = std::make_unique<TChecker>(ctx, report, maxProblems, visitor);
    checker->Run();
    return report;
}

TInvertedCheckReport CheckInvertedFile(TDbSpace& space, size_t maxProblems, TPostingVisitor* visitor) {
    TInvertedCheckReport all;
    auto merge = [&](TTermContext& ctx, const std::string& label) {
        // Each context gets its own maxProblems, so the merged list can hold more than maxProblems
        // lines.
        TInvertedCheckReport r = CheckInvertedFile(ctx, maxProblems, visitor);
        for (std::string& p : r.Problems) all.Problems.push_back(label + p);
        all.Terms += r.Terms;
        all.Postings += r.Postings;
        all.Leaves += r.Leaves;
        all.IndexNodes += r.IndexNodes;
        all.Blocks += r.Blocks;
    };
    // Slot 0 is required whether or not the space is partitioned.
    if (space.TermContexts[0] == nullptr) {
        all.Problems.push_back("no inverted file open");
        return all;
    }
    merge(*space.TermContexts[0], "");
    if (space.Partitioned == 0) return all;
    for (int32_t n = 1; n <= kPartCount; ++n) {
        TTermContext* part = space.TermContexts[n];
        if (part == nullptr) {
            all.Problems.push_back("part " + std::to_string(n) + " not open");
            continue;
        }
        merge(*part, "part " + std::to_string(n) + ": ");
        // Every term of part n must route to part n: it lies above boundary
        // n - 1 and not above boundary n. The first and last leaf terms decide.
        TTermNode leaf;
        const int32_t root = ReadRootWord(part->IndexFile);
        // Parts with an empty or unreadable root, or a space without boundary terms, skip the
        // routing test.
        if (root <= 0 || space.BoundaryTerms == nullptr) continue;
        if (ReadNode(part->LeafFile, 1, leaf, true) && leaf.Count >= 1) {
            const std::string firstTerm(leaf.Key(1));
            // Part n's lower boundary is BoundaryTerms entry n-2, so part 1 has none and part 3
            // uses entry 1. Only the first term of leaf 1 is compared, and it must lie above that
            // boundary.
            const char* low = n > 1 ? space.BoundaryTerms->Get(n - 2) : nullptr;
            if (low != nullptr && CompareUtf8(firstTerm, low) <= 0) {
                all.Problems.push_back("part " + std::to_string(n) + ": term \"" + firstTerm + "\" belongs to an earlier part");
            }
        }
    }
    return all;
}

}  // namespace tolma
