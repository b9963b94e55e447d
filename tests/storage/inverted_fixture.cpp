// Test support for the inverted-file tests (see the header).
#include "inverted_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/foundation/key_order.h"
#include "engine/storage/db_context.h"
#include "engine/storage/inverted_codec.h"

namespace inv_test {

namespace fs = std::filesystem;
using namespace tolma;

// Builds and reads the byte-level files behind the inverted-file tests. WriteFiles first lays out
// every term's posting blocks and records where each starts, then sorts the terms into leaves that
// point at those offsets, with one root entry per leaf. The byte helpers patch and read big-endian
// fields, and the readers walk a context's cursor to collect terms and postings, capping each loop
// so damaged files end the walk instead of hanging it. TSpace owns a context from CreateContext
// and releases it with DestroyContext when it goes out of scope.
TSpace::TSpace() : Space_(CreateContext()) {}
TSpace::~TSpace() { DestroyContext(Space_); }

void CreateEmptyInvertedFile(const std::string& base) {
    // Each stream opens with trunc and closes at the end of the statement, so existing files
    // become empty and missing ones are created.
    for (const char* ext : {".n01", ".l01", ".ifp"}) std::ofstream(base + ext, std::ios::binary | std::ios::trunc);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, because the unopened stream yields no
    // characters.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int64_t FileSizeOf(const std::string& path) {
    std::error_code ec;
    // The error_code overload is used so that a missing file gives -1 instead of throwing.
    const auto size = fs::file_size(path, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PatchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
    // Opening in in|out mode without trunc keeps every byte outside the patched range, but the
    // file must already exist because this mode does not create it.
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Be32Bytes(std::initializer_list<int32_t> words) {
    // Each word becomes four bytes, most significant first, so {56, 0} gives 00 00 00 38 followed
    // by four zero bytes.
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (int32_t w : words) StoreBe32(out.data() + 4 * i++, static_cast<uint32_t>(w));
    return out;
}

int32_t Be32At(const std::vector<uint8_t>& bytes, size_t offset) {
    // An offset past the end fails the test and returns 0 instead of reading outside the vector.
    EXPECT_LE(offset + 4, bytes.size());
    if (offset + 4 > bytes.size()) return 0;
    return LoadBe32Signed(bytes.data() + offset);
}

uint16_t Be16At(const std::vector<uint8_t>& bytes, size_t offset) {
    EXPECT_LE(offset + 2, bytes.size());
    if (offset + 2 > bytes.size()) return 0;
    return LoadBe16(bytes.data() + offset);
}

TPosting PostingAt(const std::vector<uint8_t>& bytes, size_t offset) {
    TPosting p{};
    EXPECT_LE(offset + 16, bytes.size());
    // A short read leaves the value-initialised posting at all zeros.
    if (offset + 16 <= bytes.size()) DecodePosting(bytes.data() + offset, p);
    return p;
}

void TInvertedFixture::AddSimple(const std::string& term, std::vector<TPosting> postings, int32_t capacity) {
    TFixtureBlock block;
    // A capacity of zero or less sizes the block to exactly its postings.
    block.Capacity = capacity > 0 ? capacity : static_cast<int32_t>(postings.size());
    block.Postings = std::move(postings);
    Add(TFixtureTerm{term, {block}});
}

namespace {

void PutBlock(std::vector<uint8_t>& out, int64_t at, const TPostingBlockHeader& h, const std::vector<TPosting>& ps,
              int32_t capacity) {
    // The buffer grows to cover the block's full capacity, so any slots beyond the stored postings
    // stay zero bytes.
    const size_t need = static_cast<size_t>(at + kBlockHeaderBytes + int64_t{kPostingBytes} * capacity);
    if (out.size() < need) out.resize(need, 0);
    EncodeBlockHeader(h, out.data() + at);
    for (size_t i = 0; i < ps.size(); ++i) EncodePosting(ps[i], out.data() + at + kBlockHeaderBytes + kPostingBytes * i);
}

void PutNode(std::vector<uint8_t>& file, int32_t number, TTermNode& node) {
    // Node n occupies bytes (n-1)*kNodeSize up to n*kNodeSize, so numbering starts at 1.
    // EncodeNode runs before the copy so that node.Bytes holds the current header and entries.
    const size_t need = static_cast<size_t>(number) * kNodeSize;
    if (file.size() < need) file.resize(need, 0);
    EncodeNode(node);
    std::memcpy(file.data() + (number - 1) * kNodeSize, node.Bytes, kNodeSize);
}

void AppendKey(TTermNode& node, std::string_view key, int64_t value) {
    // Keys are packed downward from KeyStart while entries grow upward from the front, and nothing
    // here checks that the two stay apart.
    node.KeyStart = static_cast<uint16_t>(node.KeyStart - key.size());
    TNodeEntry& e = node.Entries[node.Count++];
    e.KeyLength = static_cast<uint16_t>(key.size());
    e.KeyOffset = node.KeyStart;
    SplitInt64(value, e.ValueLow, e.ValueHigh);
    std::memcpy(node.Bytes + node.KeyStart, key.data(), key.size());
}

}  // namespace

TFixtureLayout TInvertedFixture::Write(const std::string& base, bool marked, int32_t termsPerLeaf) const {
    return WriteFiles(base + ".n01", base + ".l01", base + ".ifp", marked, termsPerLeaf);
}

TFixtureLayout TInvertedFixture::WriteFiles(const std::string& n01, const std::string& l01, const std::string& ifp,
                                            bool marked, int32_t termsPerLeaf) const {
    TFixtureLayout layout;
    // A marked file reserves kIfpHeaderBytes at offset 0 for the control header, so its first
    // block starts after it. An unmarked file starts its first block at 0.
    std::vector<uint8_t> posting(marked ? kIfpHeaderBytes : 0, 0);
    int64_t at = static_cast<int64_t>(posting.size());
    for (const TFixtureTerm& t : Terms_) {
        std::vector<int64_t> blocks;
        int64_t first = at;
        // A big list puts its descriptor block first, sized for the larger of DescriptorCapacity
        // and the number of data blocks, and its data blocks follow it.
        if (t.BigList) {
            const int32_t dcap = std::max<int32_t>(t.DescriptorCapacity, static_cast<int32_t>(t.Blocks.size()));
            at += kBlockHeaderBytes + int64_t{kDescriptorBytes} * dcap;
        }
        for (const TFixtureBlock& b : t.Blocks) {
            blocks.push_back(at);
            // This first pass only assigns offsets, so that each header written below can already
            // name the offset of the next block.
            at += kBlockHeaderBytes + int64_t{kPostingBytes} * std::max<int32_t>(b.Capacity, static_cast<int32_t>(b.Postings.size()));
        }
        int32_t sum = 0;
        for (const TFixtureBlock& b : t.Blocks) sum += static_cast<int32_t>(b.Postings.size());
        for (size_t i = 0; i < t.Blocks.size(); ++i) {
            const TFixtureBlock& b = t.Blocks[i];
            const int32_t used = static_cast<int32_t>(b.Postings.size());
            const int32_t cap = std::max(b.Capacity, used);
            TPostingBlockHeader h{-1, -1, 0, used, cap};
            if (i + 1 < t.Blocks.size()) SplitInt64(blocks[i + 1], h.NextLow, h.NextHigh);
            // An explicit Total wins. Otherwise the first block of a plain chain carries the sum
            // over the chain and every other block carries its own count: CHAIN with 2 and 3
            // postings gets totals 5 and 3.
            h.Total = b.Total >= 0 ? b.Total : ((i == 0 && !t.BigList) ? sum : used);
            PutBlock(posting, blocks[i], h, b.Postings, cap);
        }
        if (t.BigList) {
            const int32_t dcap = std::max<int32_t>(t.DescriptorCapacity, static_cast<int32_t>(t.Blocks.size()));
            // The descriptor block carries IFP_BIG_LIST, the total over all data blocks, the
            // number of data blocks as its used count, and dcap as its capacity.
            TPostingBlockHeader h{-1, IFP_BIG_LIST, t.BigTotal >= 0 ? t.BigTotal : sum,
                                  static_cast<int32_t>(t.Blocks.size()), dcap};
            PutBlock(posting, first, h, {}, 0);
            const size_t need = static_cast<size_t>(first + kBlockHeaderBytes + int64_t{kDescriptorBytes} * dcap);
            if (posting.size() < need) posting.resize(need, 0);
            for (size_t i = 0; i < t.Blocks.size(); ++i) {
                TBigListDescriptor d{};
                // Each descriptor names its block's offset and its first posting. An empty block
                // falls back to DescriptorFirst.
                d.First = t.Blocks[i].Postings.empty() ? t.Blocks[i].DescriptorFirst : t.Blocks[i].Postings[0];
                SplitInt64(blocks[i], d.BlockLow, d.BlockHigh);
                EncodeDescriptor(d, posting.data() + first + kBlockHeaderBytes + kDescriptorBytes * i);
            }
        } else if (!blocks.empty()) {
            // The dictionary points a plain term at its first data block and a big list at its
            // descriptor block.
            first = blocks[0];
        }
        layout.FirstBlock.push_back(first);
        layout.Blocks.push_back(std::move(blocks));
    }
    // The posting file is kept at least as long as layout.End.
    if (posting.size() < static_cast<size_t>(at)) posting.resize(static_cast<size_t>(at), 0);
    layout.End = at;

    // Dictionary: sorted terms in leaves, one root over them.
    std::vector<size_t> order(Terms_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return CompareUtf8(Terms_[a].Term, Terms_[b].Term) < 0; });
    std::vector<uint8_t> leaves, index;
    auto node = std::make_unique<TTermNode>();
    // The leaf count is rounded up, so 5 terms at 2 per leaf need 3 leaves and no terms need none.
    // termsPerLeaf must be positive.
    const int32_t leafCount = static_cast<int32_t>((order.size() + termsPerLeaf - 1) / termsPerLeaf);
    auto root = std::make_unique<TTermNode>();
    ClearNode(*root, 1);
    for (int32_t n = 1; n <= leafCount; ++n) {
        ClearNode(*node, n);
        node->Previous = n > 1 ? n - 1 : -1;
        node->Next = n < leafCount ? n + 1 : -1;
        for (size_t k = static_cast<size_t>(n - 1) * termsPerLeaf; k < order.size() && k < static_cast<size_t>(n) * termsPerLeaf; ++k) {
            AppendKey(*node, Terms_[order[k]].Term, layout.FirstBlock[order[k]]);
        }
        // Each root entry's value is the leaf number negated. Leaf 1 is keyed by the single byte
        // 0x01, and later leaves by their node->Key(1).
        AppendKey(*root, n == 1 ? std::string_view("\x01", 1) : node->Key(1), -n);
        PutNode(leaves, n, *node);
    }
    // With no terms, both the index and the leaf files are written empty.
    if (leafCount > 0) PutNode(index, 1, *root);
    if (marked) {
        TIfpFileHeader h{};
        // The header records the logical end, one index node whenever any leaf exists, and the
        // leaf count; the tests patch the word at offset 12 as the leaves in use.
        SplitInt64(at, h.EndLow, h.EndHigh);
        h.IndexNodes = leafCount > 0 ? 1 : 0;
        h.LeafNodes = leafCount;
        h.Mark = IFP_HEADER_MARK;
        EncodeIfpHeader(h, posting.data());
    }
    WriteFileBytes(n01, index);
    WriteFileBytes(l01, leaves);
    WriteFileBytes(ifp, posting);
    return layout;
}

void WritePartitioned(const std::string& base, const std::vector<std::string>& boundaries,
                      const std::vector<TInvertedFixture>& parts) {
    std::string inv;
    // The .inv file gets one boundary per line, each ending in CRLF.
    for (const std::string& b : boundaries) inv += b + "\r\n";
    WriteFileBytes(base + ".inv", std::vector<uint8_t>(inv.begin(), inv.end()));
    CreateEmptyInvertedFile(base);
    for (size_t n = 1; n <= parts.size(); ++n) {
        const std::string s = std::to_string(n);
        // Part n (counting from 1) goes to files suffixed _n, always marked and with 8 terms per
        // leaf. Beside them, the base files exist but are empty.
        parts[n - 1].WriteFiles(base + ".n01_" + s, base + ".l01_" + s, base + ".ifp_" + s, true, 8);
    }
}

std::vector<TPosting> ReadCursorPostings(TDbSpace* space) {
    std::vector<TPosting> out;
    // Tolmanxtpost answers 0 while it stands on a posting, and the four fields of that posting are
    // read through Tolmaposting.
    while (Tolmanxtpost(space) == 0) {
        out.push_back(TPosting{static_cast<uint32_t>(Tolmaposting(space, 1)), static_cast<uint32_t>(Tolmaposting(space, 2)),
                               static_cast<uint32_t>(Tolmaposting(space, 3)), static_cast<uint32_t>(Tolmaposting(space, 4))});
        // The ten-million cap ends the walk on a cyclic block chain instead of growing without
        // bound.
        if (out.size() > 10000000) break;
    }
    return out;
}

std::vector<TTermPostings> ReadAllForward(TDbSpace* space) {
    std::vector<TTermPostings> out;
    char buffer[256] = "";
    // Tolmafind writes the term it lands on back into buffer, so an empty buffer afterwards means
    // the dictionary has no terms.
    int32_t status = Tolmafind(space, buffer);
    if (buffer[0] == '\0') return out;
    // The out.empty() test lets the first term be read even when Tolmafind does not answer 0 for
    // the empty key.
    while (status == 0 || out.empty()) {
        TTermPostings t;
        t.Term = buffer;
        t.Total = Tolmanposts(space);
        t.Postings = ReadCursorPostings(space);
        out.push_back(std::move(t));
        status = Tolmanxtterm(space, buffer);
        if (out.size() > 10000000) break;
    }
    return out;
}

std::vector<std::string> ReadAllBackward(TDbSpace* space) {
    std::vector<std::string> out;
    char buffer[256] = "\xEF\xBF\xBF\xEF\xBF\xBF";
    int32_t status = Tolmafind(space, buffer);
    if (buffer[0] == '\0') return out;
    // Any status other than 0 or -203 ends the backward walk with nothing collected.
    if (status != -203 && status != 0) return out;
    while (status == 0 || out.empty()) {
        out.push_back(buffer);
        status = Tolmaprevterm(space, buffer);
        if (out.size() > 10000000) break;
    }
    return out;
}

// Model keys are ordered with CompareUtf8, the same comparison WriteFiles uses to sort its leaves,
// so the model iterates in dictionary order.
bool TKeyLess::operator()(const std::string& a, const std::string& b) const { return tolma::CompareUtf8(a, b) < 0; }
bool TPostingLess::operator()(const TPosting& a, const TPosting& b) const { return tolma::ComparePostings(a, b) < 0; }

void ExpectBrowsingMatches(TDbSpace* space, const TModel& model) {
    const auto all = ReadAllForward(space);
    // ASSERT returns early on a size mismatch, so the loop never advances the model iterator past
    // its end.
    ASSERT_EQ(all.size(), model.size());
    auto it = model.begin();
    for (const TTermPostings& t : all) {
        ASSERT_EQ(t.Term, it->first);
        EXPECT_EQ(t.Total, static_cast<int32_t>(it->second.size())) << t.Term;
        EXPECT_EQ(t.Postings, it->second) << t.Term;
        ++it;
    }
    std::vector<std::string> back = ReadAllBackward(space);
    // The backward walk is reversed so that it can be compared with the model in forward order.
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back.size(), model.size());
    it = model.begin();
    for (const std::string& t : back) EXPECT_EQ(t, (it++)->first);
}

}  // namespace inv_test
