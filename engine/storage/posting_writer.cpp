// Posting insertion, preallocation and posting deletion.
#include "engine/storage/posting_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/file_access.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/posting_reader.h"

namespace tolma {
namespace {

// Writes count zero bytes at offset.
Status WriteZeros(int file, int64_t offset, int64_t count) noexcept {
    return DbFileWriteZeros(file, offset, count) ? kOk : kInvertedFileError;
}

Status ReadRaw(TTermContext& ctx, int64_t offset, uint8_t* out, int64_t bytes) noexcept {
    if (bytes == 0) return kOk;
    if (!WithinPostingFile(ctx, offset, bytes)) return kInvertedFileError;
    return DbFileRead(ctx.PostingFile, offset, out, bytes) == bytes ? kOk : kInvertedFileError;
}

Status WriteHeaderVia(TIfpWriteSession& s, int64_t offset, const TPostingBlockHeader& h) noexcept {
    uint8_t bytes[kBlockHeaderBytes];
    EncodeBlockHeader(h, bytes);
    return WriteWithPreallocation(s, bytes, offset, kBlockHeaderBytes);
}

// Adds delta to Total (and usedDelta to Used) of the block header at offset.
Status AdjustHeader(TIfpWriteSession& s, int64_t offset, int32_t totalDelta, int32_t usedDelta) noexcept {
    TPostingBlockHeader h;
    if (!ReadBlockHeader(s.Ctx, offset, h)) return kInvertedFileError;
    h.Total += totalDelta;
    h.Used += usedDelta;
    if (h.Total < 0 || h.Used < 0 || h.Used > h.Capacity) return kInvertedFileError;
    return WriteHeaderVia(s, offset, h);
}

// After a split of the block at c into a new block at a: links blk (its
// counts already set to the keep postings it retains) to a, writes it back, and
// writes the kept postings of buf from slot q on (those that moved when the new
// posting went to slot q; none when q is outside 1 .. keep).
Status RewriteKeptHalf(TIfpWriteSession& s, int64_t c, TPostingBlockHeader& blk, int64_t a, const uint8_t* buf,
                       int64_t keep, int32_t q) noexcept {
    SplitInt64(a, blk.NextLow, blk.NextHigh);
    if (keep < q || q < 1) return WriteHeaderVia(s, c, blk);
    // Header and moved postings go in one write: a writer stopped between two
    // writes would leave the new counts over the old postings (a posting
    // delivered twice, another lost).
    std::vector<uint8_t> bytes(static_cast<size_t>(kBlockHeaderBytes + keep * kPostingBytes));
    EncodeBlockHeader(blk, bytes.data());
    std::memcpy(bytes.data() + kBlockHeaderBytes, buf, static_cast<size_t>(keep * kPostingBytes));
    return WriteWithPreallocation(s, bytes.data(), c, static_cast<int64_t>(bytes.size()));
}

uint8_t* ScratchBytes(TTermContext& ctx, size_t bytes) {
    if (ctx.Buffer.size() < bytes) ctx.Buffer.resize(bytes);
    return ctx.Buffer.data();
}

// The block at c has room: p goes to slot q (r >= 0) or after the last posting.
Status InsertIntoBlockWithRoom(TIfpWriteSession& s, int64_t c, TPostingBlockHeader blk, int r, int32_t q,
                               const uint8_t* pd) {
    TTermContext& ctx = s.Ctx;
    const int32_t oldUsed = blk.Used;
    ++blk.Used;
    ++blk.Total;
    const int64_t slots = c + kBlockHeaderBytes;
    if (r < 0) {
        // The posting goes first: the header that counts it is the commit.
        if (Status st = WriteWithPreallocation(s, pd, slots + int64_t{kPostingBytes} * oldUsed, kPostingBytes);
            st != kOk) {
            return st;
        }
        return WriteHeaderVia(s, c, blk);
    }
    if (q < 1 || q > oldUsed + 1) return kInvertedFileError;
    // Header and shifted postings in one write, so that a stopped writer never
    // leaves counts that disagree with the slots.
    const int64_t moved = oldUsed - q + 1;
    const int64_t before = int64_t{q - 1} * kPostingBytes;
    uint8_t* buf = ScratchBytes(ctx, static_cast<size_t>(kBlockHeaderBytes + before + (moved + 1) * kPostingBytes));
    EncodeBlockHeader(blk, buf);
    if (Status st = ReadRaw(ctx, slots, buf + kBlockHeaderBytes, before + moved * kPostingBytes); st != kOk) return st;
    std::memmove(buf + kBlockHeaderBytes + before + kPostingBytes, buf + kBlockHeaderBytes + before,
                 static_cast<size_t>(moved * kPostingBytes));
    std::memcpy(buf + kBlockHeaderBytes + before, pd, kPostingBytes);
    return WriteWithPreallocation(s, buf, c, kBlockHeaderBytes + before + (moved + 1) * kPostingBytes);
}

// Reads the used postings of a full block into the scratch buffer with p
// inserted (appended when r < 0, else before slot q), leaving `extra` zeroed
// slots after them. Answers the buffer.
uint8_t* FullBlockWithPosting(TTermContext& ctx, int64_t c, int32_t used, int r, int32_t q, const uint8_t* pd,
                              int64_t extra, Status& status) {
    const int64_t n = int64_t{used} + 1;
    uint8_t* buf = ScratchBytes(ctx, static_cast<size_t>((n + extra) * kPostingBytes));
    std::memset(buf, 0, static_cast<size_t>((n + extra) * kPostingBytes));
    status = ReadRaw(ctx, c + kBlockHeaderBytes, buf, int64_t{used} * kPostingBytes);
    if (status != kOk) return buf;
    const int64_t at = r < 0 ? used : std::clamp<int64_t>(q - 1, 0, used);
    std::memmove(buf + (at + 1) * kPostingBytes, buf + at * kPostingBytes,
                 static_cast<size_t>((used - at) * kPostingBytes));
    std::memcpy(buf + at * kPostingBytes, pd, kPostingBytes);
    return buf;
}

// An ordinary chain whose first block at f has postings.
Status InsertIntoChain(TIfpWriteSession& s, int64_t f, const TPosting& p, const uint8_t* pd) {
    TTermContext& ctx = s.Ctx;
    int64_t c = f, freeSlot = -1, before = -1;
    int32_t q = 0;
    int r = -1;
    TWalkBound bound;
    for (;;) {
        if (!bound.Step(ctx)) return kInvertedFileError;
        r = FindPostingInBlock(ctx, p, q, c);
        if (r == kSearchDamaged) return kInvertedFileError;
        if (r >= 0 || ctx.Block.EndsChain()) break;
        if (ctx.Block.Used < ctx.Block.Capacity) {
            freeSlot = c + kBlockHeaderBytes + int64_t{kPostingBytes} * ctx.Block.Used;
            before = c;
        } else {
            freeSlot = -1;
        }
        c = ctx.Block.Next();
    }
    TPostingBlockHeader blk = ctx.Block;
    Status st = kOk;
    if (blk.Used < blk.Capacity) {
        st = InsertIntoBlockWithRoom(s, c, blk, r, q, pd);
    } else {
        const int32_t used = blk.Used;
        const int64_t n = int64_t{used} + 1;
        uint8_t* buf = FullBlockWithPosting(ctx, c, used, r, q, pd, n, st);
        if (st != kOk) return st;
        if (freeSlot > 0) {
            // Hand the smallest posting to the free slot of the block before.
            if ((st = WriteWithPreallocation(s, buf, freeSlot, kPostingBytes)) != kOk) return st;
            st = WriteWithPreallocation(s, buf + kPostingBytes, c + kBlockHeaderBytes, int64_t{used} * kPostingBytes);
            if (st != kOk) return st;
            if ((st = AdjustHeader(s, before, before != f ? 1 : 0, 1)) != kOk) return st;
        } else {
            // Split: the upper half goes to a new block of capacity n appended
            // at the logical end, linked after this one.
            const int64_t half = n / 2, keep = n - half;
            const int64_t a = IfpEndOffset(s);
            if (a < 0) return kInvertedFileError;
            TPostingBlockHeader fresh{blk.NextLow, blk.NextHigh, static_cast<int32_t>(half),
                                      static_cast<int32_t>(half), static_cast<int32_t>(n)};
            if ((st = WriteHeaderVia(s, a, fresh)) != kOk) return st;
            st = WriteWithPreallocation(s, buf + keep * kPostingBytes, a + kBlockHeaderBytes, n * kPostingBytes);
            if (st != kOk || (st = s.Persist()) != kOk) return st;
            blk.Used = static_cast<int32_t>(keep);
            blk.Total = c != f ? static_cast<int32_t>(keep) : blk.Total + 1;
            if ((st = RewriteKeptHalf(s, c, blk, a, buf, keep, q)) != kOk) return st;
        }
    }
    if (st == kOk && c != f) st = AdjustHeader(s, f, 1, 0);
    return st;
}

// A big list whose descriptor block is at f.
Status InsertIntoBigList(TIfpWriteSession& s, int64_t f, int32_t leaf, int32_t entry, const TPosting& p,
                         const uint8_t* pd) {
    TTermContext& ctx = s.Ctx;
    int64_t c = f;
    int32_t q = 0;
    const int r = FindPostingInBigList(ctx, c, p, q);
    if (r == kSearchDamaged || c == f) return kInvertedFileError;  // damaged, or no descriptor at all
    TPostingBlockHeader blk = ctx.Block;
    Status st = kOk;
    if (blk.Total == 0) {
        if (blk.Capacity < 1) return kInvertedFileError;
        blk.Total = 1;
        blk.Used = 1;
        if ((st = WriteHeaderVia(s, c, blk)) != kOk) return st;
        if ((st = WriteWithPreallocation(s, pd, c + kBlockHeaderBytes, kPostingBytes)) != kOk) return st;
        return AdjustHeader(s, f, 1, 0);
    }
    if (blk.Used < blk.Capacity) {
        if ((st = InsertIntoBlockWithRoom(s, c, blk, r, q, pd)) != kOk) return st;
        return AdjustHeader(s, f, 1, 0);
    }

    // A full data block splits; the new one gets a descriptor of its own.
    const int32_t used = blk.Used;
    const int64_t n = int64_t{used} + 1;
    const int64_t capacity = blk.Capacity;
    uint8_t* buf = FullBlockWithPosting(ctx, c, used, r, q, pd, capacity, st);
    if (st != kOk) return st;
    const int64_t half = n / 2, keep = n - half;
    const int64_t a = IfpEndOffset(s);
    if (a < 0) return kInvertedFileError;
    TPostingBlockHeader fresh{blk.NextLow, blk.NextHigh, static_cast<int32_t>(half), static_cast<int32_t>(half),
                              static_cast<int32_t>(capacity)};
    if ((st = WriteHeaderVia(s, a, fresh)) != kOk) return st;
    st = WriteWithPreallocation(s, buf + keep * kPostingBytes, a + kBlockHeaderBytes, capacity * kPostingBytes);
    if (st != kOk || (st = s.Persist()) != kOk) return st;
    TBigListDescriptor d{};
    DecodePosting(buf + keep * kPostingBytes, d.First);
    SplitInt64(a, d.BlockLow, d.BlockHigh);
    blk.Used = blk.Total = static_cast<int32_t>(keep);
    if ((st = RewriteKeptHalf(s, c, blk, a, buf, keep, q)) != kOk) return st;

    TPostingBlockHeader dh;
    if (!ReadBlockHeader(ctx, f, dh)) return kInvertedFileError;
    ++dh.Total;
    const int32_t m = ++dh.Used;
    if (m < 2) return kInvertedFileError;
    std::vector<uint8_t> raw(static_cast<size_t>(m) * kDescriptorBytes);
    if ((st = ReadRaw(ctx, f + kBlockHeaderBytes, raw.data(), int64_t{m - 1} * kDescriptorBytes)) != kOk) return st;
    std::vector<TBigListDescriptor> all(static_cast<size_t>(m));
    for (int32_t i = 0; i < m - 1; ++i) DecodeDescriptor(raw.data() + int64_t{i} * kDescriptorBytes, all[i]);
    InsertBigListDescriptor(all.data(), m, d);
    for (int32_t i = 0; i < m; ++i) EncodeDescriptor(all[i], raw.data() + int64_t{i} * kDescriptorBytes);

    if (m <= dh.Capacity) {
        if ((st = WriteHeaderVia(s, f, dh)) != kOk) return st;
        return WriteWithPreallocation(s, raw.data(), f + kBlockHeaderBytes, int64_t{m} * kDescriptorBytes);
    }
    // The descriptor block moves to the logical end with room to spare; the
    // term's leaf entry is pointed at it once it is accounted for.
    const int64_t moved = IfpEndOffset(s);
    if (moved < 0) return kInvertedFileError;
    dh.Capacity = (m / 4 + 1) * 4;
    if ((st = WriteHeaderVia(s, moved, dh)) != kOk) return st;
    st = WriteWithPreallocation(s, raw.data(), moved + kBlockHeaderBytes, int64_t{m} * kDescriptorBytes);
    if (st != kOk) return st;
    const int64_t spare = int64_t{dh.Capacity - m} * kDescriptorBytes;
    if (spare > 0) {
        std::vector<uint8_t> zeros(static_cast<size_t>(spare), 0);
        st = WriteWithPreallocation(s, zeros.data(), moved + kBlockHeaderBytes + int64_t{m} * kDescriptorBytes, spare);
        if (st != kOk) return st;
    }
    if ((st = s.Persist()) != kOk) return st;
    TNodeEntry& e = ctx.LeafNode.Entry(entry);
    SplitInt64(moved, e.ValueLow, e.ValueHigh);
    uint8_t words[8];
    StoreBe32(words, static_cast<uint32_t>(e.ValueLow));
    StoreBe32(words + 4, static_cast<uint32_t>(e.ValueHigh));
    const int64_t at = (int64_t{leaf} - 1) * kNodeSize + NodeEntryValueOffset(entry);
    return DbFileWrite(ctx.LeafFile, at, words, 8) == 8 ? kOk : kInvertedFileError;
}

Status EnsureNodeSpace(TIfpWriteSession& s, int file, int32_t& count, int32_t n) noexcept {
    if (!s.Marked() || count >= n) return kOk;
    const int64_t size = DbFileSize(file);
    if (size < 0) return kInvertedFileError;
    // The nodes counted in use lie inside the node file (preallocation comes
    // before the count); a count beyond it is damage.
    if (count < 0 || int64_t{count} * kNodeSize > size) return kInvertedFileError;
    if (size <= (int64_t{count} + 2) * kNodeSize) {
        if (Status st = WriteZeros(file, (int64_t{count} + 1) * kNodeSize, kNodeGrowChunk); st != kOk) return st;
    }
    count = n;
    s.Dirty = true;
    return kOk;
}

}  // namespace

Status TIfpWriteSession::Load() noexcept {
    uint8_t bytes[kIfpHeaderBytes] = {};
    const int64_t size = DbFileSize(Ctx.PostingFile);
    if (size < 0) return kInvertedFileError;
    if (size == 0) {
        Header = TIfpFileHeader{kIfpHeaderBytes, 0, 0, 0, IFP_HEADER_MARK};
        EncodeIfpHeader(Header, bytes);
        if (DbFileWrite(Ctx.PostingFile, 0, bytes, kIfpHeaderBytes) != kIfpHeaderBytes) return kInvertedFileError;
        Ctx.PostingFileSize = kIfpHeaderBytes;
    } else {
        if (DbFileRead(Ctx.PostingFile, 0, bytes, kIfpHeaderBytes) < 0) return kInvertedFileError;
        DecodeIfpHeader(bytes, Header);
        // A marked logical end lies inside the physical file (appends extend
        // the file before they advance it); one outside is damage.
        if (Marked()) {
            const int64_t end = MakeInt64(Header.EndHigh, Header.EndLow);
            if (end < kIfpHeaderBytes || end > size) return kInvertedFileError;
        }
    }
    Dirty = false;
    return kOk;
}

Status TIfpWriteSession::Persist() noexcept {
    if (!Dirty || !Marked()) return kOk;
    uint8_t bytes[kIfpHeaderBytes];
    EncodeIfpHeader(Header, bytes);
    if (DbFileWrite(Ctx.PostingFile, 0, bytes, kIfpHeaderBytes) != kIfpHeaderBytes) return kInvertedFileError;
    Dirty = false;
    return kOk;
}

int64_t IfpEndOffset(TIfpWriteSession& s) noexcept {
    if (s.Marked()) return MakeInt64(s.Header.EndHigh, s.Header.EndLow);
    return DbFileSize(s.Ctx.PostingFile);
}

Status WriteWithPreallocation(TIfpWriteSession& s, const void* buffer, int64_t offset, int64_t count) noexcept {
    if (buffer == nullptr || count < 1) return kOk;
    TTermContext& ctx = s.Ctx;
    if (!s.Marked()) {
        if (offset < 0) return kInvertedFileError;
        return DbFileWrite(ctx.PostingFile, offset, buffer, count) == count ? kOk : kInvertedFileError;
    }
    const int64_t end = MakeInt64(s.Header.EndHigh, s.Header.EndLow);
    if (offset >= 0 && offset < kIfpHeaderBytes) return kInvertedFileError;  // never over the control header
    if (offset >= 0 && offset + count <= end) {
        return DbFileWrite(ctx.PostingFile, offset, buffer, count) == count ? kOk : kInvertedFileError;
    }
    if (offset >= 0 && offset != end) return kInvertedFileError;  // would straddle the logical end
    const int64_t size = DbFileSize(ctx.PostingFile);
    if (size < 0) return kInvertedFileError;
    if (end + count >= size) {
        const int64_t chunk = count >= kIfpGrowChunk ? count + kIfpGrowChunk : kIfpGrowChunk;
        if (Status st = WriteZeros(ctx.PostingFile, end, chunk); st != kOk) return st;
    }
    if (DbFileWrite(ctx.PostingFile, end, buffer, count) != count) return kInvertedFileError;
    SplitInt64(end + count, s.Header.EndLow, s.Header.EndHigh);
    s.Dirty = true;
    if (end + count > ctx.PostingFileSize) ctx.PostingFileSize = end + count;
    return kOk;
}

Status EnsureLeafNodeSpace(TIfpWriteSession& s, int32_t n) noexcept {
    return EnsureNodeSpace(s, s.Ctx.LeafFile, s.Header.LeafNodes, n);
}

Status EnsureIndexNodeSpace(TIfpWriteSession& s, int32_t n) noexcept {
    return EnsureNodeSpace(s, s.Ctx.IndexFile, s.Header.IndexNodes, n);
}

Status AppendFirstBlock(TIfpWriteSession& s, const TPosting& p, int64_t& offset) noexcept {
    offset = IfpEndOffset(s);
    if (offset < 0) return kInvertedFileError;
    const TPostingBlockHeader h{-1, -1, 1, 1, 1};
    if (Status st = WriteHeaderVia(s, offset, h); st != kOk) return st;
    uint8_t pd[kPostingBytes];
    EncodePosting(p, pd);
    if (Status st = WriteWithPreallocation(s, pd, offset + kBlockHeaderBytes, kPostingBytes); st != kOk) return st;
    return s.Persist();
}

Status InsertPostingIntoTerm(TIfpWriteSession& s, int64_t first, int32_t leaf, int32_t entry, const TPosting& p) {
    TTermContext& ctx = s.Ctx;
    uint8_t pd[kPostingBytes];
    EncodePosting(p, pd);
    TPostingBlockHeader h;
    if (!ReadBlockHeader(ctx, first, h)) return kInvertedFileError;
    if (h.IsBigList()) return InsertIntoBigList(s, first, leaf, entry, p, pd);
    if (h.Total <= 0) {
        // Every posting of the term was deleted: refill the first block.
        if (h.Capacity < 1) return kInvertedFileError;
        h.Total = 1;
        h.Used = 1;
        if (Status st = WriteHeaderVia(s, first, h); st != kOk) return st;
        return WriteWithPreallocation(s, pd, first + kBlockHeaderBytes, kPostingBytes);
    }
    return InsertIntoChain(s, first, p, pd);
}

void InsertBigListDescriptor(TBigListDescriptor* a, int32_t m, const TBigListDescriptor& d) noexcept {
    // a is used 1-based below: A[i] is a[i - 1].
    int32_t lo = 1, hi = m - 1;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const int c = ComparePostings(a[mid - 1].First, d.First);
        if (c >= 0) {
            hi = mid - 1;
            if (c == 0) lo = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo > m - 1) lo = m - 1;
    if (lo >= 1 && ComparePostings(a[lo - 1].First, d.First) >= 0) {
        std::memmove(&a[lo], &a[lo - 1], sizeof(TBigListDescriptor) * static_cast<size_t>(m - lo));
        a[lo - 1] = d;
    } else {
        a[m - 1] = d;
    }
}

Status DeletePosting(TDbSpace& space, const char* term, const TPosting& p) {
    if (term == nullptr) return kFail;
    const size_t length = std::strlen(term);
    if (length == 0 || length > static_cast<size_t>(kMaxKeyLength)) return kFail;
    char key[kKeyBufferSize];
    std::memcpy(key, term, length + 1);
    TermPartOf(space, key);
    const int32_t found = SearchTerm(space, key, false);
    if (found == kInvertedFileError) return kInvertedFileError;
    if (found != kOk) return kTermNotFound;
    TTermContext* ctxp = SelectTermContext(space);
    if (ctxp == nullptr) return kInvertedFileError;
    TTermContext& ctx = *ctxp;
    const int32_t entry = ctx.Path.back();
    const int64_t f = ctx.LeafNode.Value(entry);
    TPostingBlockHeader h;
    if (!ReadBlockHeader(ctx, f, h)) return kInvertedFileError;
    if (h.Total < 1) return kTermNotFound;

    int64_t c = f;
    int32_t q = 0;
    int r = -1;
    if (h.IsBigList()) {
        r = FindPostingInBigList(ctx, c, p, q);
    } else {
        TWalkBound bound;
        for (;;) {
            if (!bound.Step(ctx)) return kInvertedFileError;
            r = FindPostingInBlock(ctx, p, q, c);
            if (r >= 0 || r == kSearchDamaged || ctx.Block.EndsChain()) break;
            c = ctx.Block.Next();
        }
    }
    if (r == kSearchDamaged) return kInvertedFileError;
    if (r != 0 || q < 1) return kTermNotFound;

    TPostingBlockHeader blk = ctx.Block;
    if (blk.Used < q || blk.Total < 1) return kInvertedFileError;
    --blk.Used;
    --blk.Total;
    if (WriteBlockHeader(ctx, c, blk) != kOk) return kInvertedFileError;
    if (blk.Used >= 1 && q <= blk.Used) {
        const int64_t moved = int64_t{blk.Used - q + 1} * kPostingBytes;
        uint8_t* buf = ScratchBytes(ctx, static_cast<size_t>(moved));
        const int64_t from = c + kBlockHeaderBytes + int64_t{q} * kPostingBytes;
        if (ReadRaw(ctx, from, buf, moved) != kOk) return kInvertedFileError;
        if (DbFileWrite(ctx.PostingFile, from - kPostingBytes, buf, moved) != moved) return kInvertedFileError;
    }
    if (c != f) {
        TPostingBlockHeader first;
        if (!ReadBlockHeader(ctx, f, first) || first.Total < 1) return kInvertedFileError;
        --first.Total;
        if (WriteBlockHeader(ctx, f, first) != kOk) return kInvertedFileError;
    }
    --ctx.Total;
    return kOk;
}

}  // namespace tolma
