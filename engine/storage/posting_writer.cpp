// Posting insertion, preallocation and posting deletion.
#include "engine/storage/posting_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/foundation/invariant_check.h"
#include "engine/journal/file_access.h"
#include "engine/storage/chain_hints.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/structure_invariants.h"

namespace tolma {
namespace {

// Writes count zero bytes at offset of file `which` (0 ".n01", 1 ".l01", 2 ".ifp").
Status WriteZeros(TTermContext& ctx, int which, int64_t offset, int64_t count) noexcept {
    const int file = which == 0 ? ctx.IndexFile : which == 1 ? ctx.LeafFile : ctx.PostingFile;
    ++ctx.WritesMade;
    if (!DbFileWriteZeros(file, offset, count)) {
        WriteFailed(ctx);
        return kWriteFailed;
    }
    NoteFileSize(ctx, which, offset + count);
    return kOk;
}

Status ReadRaw(TTermContext& ctx, int64_t offset, uint8_t* out, int64_t bytes) noexcept {
    if (bytes == 0) return kOk;
    if (!WithinPostingFile(ctx, offset, bytes)) return kInvertedFileError;
    const int64_t got = DbFileRead(ctx.PostingFile, offset, out, bytes);
    if (got < 0) return kWriteFailed;
    return got == bytes ? kOk : kInvertedFileError;
}

Status WriteHeaderVia(TIfpWriteSession& s, int64_t offset, const TPostingBlockHeader& h) noexcept {
    uint8_t bytes[kBlockHeaderBytes];
    EncodeBlockHeader(h, bytes);
    return WriteWithPreallocation(s, bytes, offset, kBlockHeaderBytes);
}

// Adds delta to Total of the first block (or descriptor block) at offset,
// after a later block of its chain changed: only the Total word is written.
Status AdjustTotal(TIfpWriteSession& s, int64_t offset, int32_t totalDelta) noexcept {
    TPostingBlockHeader h;
    if (!ReadBlockHeader(s.Ctx, offset, h)) return kInvertedFileError;
    h.Total += totalDelta;
    if (h.Total < 0 || h.Used < 0 || h.Used > h.Capacity) return kInvertedFileError;
    return WriteBlockTotal(s.Ctx, offset, h);
}

// Keeps the block's header and its used postings, given in disk order.
void KeepDiskPostings(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h, const uint8_t* disk) {
    KeepBlockDiskPostings(ctx, offset, h, disk);
}

// The context's buffer for what one write sends, at least bytes long (its
// contents are not kept between uses).
uint8_t* WriteBytes(TTermContext& ctx, size_t bytes) {
    if (ctx.WriteBytes.size() < bytes) ctx.WriteBytes.resize(bytes);
    return ctx.WriteBytes.data();
}

// Appends the new block of a split at the logical end and accounts it in the
// control header: header `fresh` (Used = half), the half postings `upper`
// (disk order), zeros up to `slots`. a receives its offset.
Status AppendSplitBlock(TIfpWriteSession& s, const TPostingBlockHeader& fresh, const uint8_t* upper, int64_t slots,
                        int64_t& a) {
    a = IfpEndOffset(s);
    if (a < 0) return kInvertedFileError;
    const int64_t total = kBlockHeaderBytes + slots * kPostingBytes;
    const int64_t used = kBlockHeaderBytes + int64_t{fresh.Used} * kPostingBytes;
    uint8_t* block = WriteBytes(s.Ctx, static_cast<size_t>(total));
    EncodeBlockHeader(fresh, block);
    std::memcpy(block + kBlockHeaderBytes, upper, static_cast<size_t>(used - kBlockHeaderBytes));
    std::memset(block + used, 0, static_cast<size_t>(total - used));
    if (Status st = WriteWithPreallocation(s, block, a, total); st != kOk) return st;
    if (Status st = s.Persist(); st != kOk) return st;
    KeepDiskPostings(s.Ctx, a, fresh, upper);
    return kOk;
}

// After a split of the block at c into a new block at a: links blk (its
// counts already set to the keep postings it retains) to a and writes it back
// with its kept postings in one write, so that the link, the counts and the
// postings change together (the commit of the split). The slots the moved
// postings leave are zeroed in the same write: a later insertion into this
// block that a cut leaves with its header but not its slot then shows a zero
// posting, which the checker names and the repair drops, never a stale copy of
// a posting that moved on (well ordered, and told from a sound one by nothing).
Status RewriteKeptHalf(TIfpWriteSession& s, int64_t c, TPostingBlockHeader& blk, int64_t a, const uint8_t* buf,
                       int64_t keep) {
    // The new block and its accounting reach the disk before the link.
    if (Status st = SyncInvertedFiles(s.Ctx, false); st != kOk) return st;
    SplitInt64(a, blk.NextLow, blk.NextHigh);
    const int64_t total = kBlockHeaderBytes + std::max<int64_t>(keep, blk.Capacity) * kPostingBytes;
    const int64_t kept = kBlockHeaderBytes + keep * kPostingBytes;
    uint8_t* bytes = WriteBytes(s.Ctx, static_cast<size_t>(total));
    EncodeBlockHeader(blk, bytes);
    std::memcpy(bytes + kBlockHeaderBytes, buf, static_cast<size_t>(keep * kPostingBytes));
    std::memset(bytes + kept, 0, static_cast<size_t>(total - kept));
    if (Status st = WriteWithPreallocation(s, bytes, c, total); st != kOk) return st;
    KeepDiskPostings(s.Ctx, c, blk, buf);
    return kOk;
}

uint8_t* ScratchBytes(TTermContext& ctx, size_t bytes) {
    if (ctx.Buffer.size() < bytes) ctx.Buffer.resize(bytes);
    return ctx.Buffer.data();
}

// The block at c has room: p goes to slot q (r >= 0) or after the last posting.
Status InsertIntoBlockWithRoom(TIfpWriteSession& s, int64_t c, TPostingBlockHeader blk, int r, int32_t q,
                               const uint8_t* pd, const TPosting& p) {
    TTermContext& ctx = s.Ctx;
    const int32_t oldUsed = blk.Used;
    ++blk.Used;
    ++blk.Total;
    const int64_t slots = c + kBlockHeaderBytes;
    const TKeptBlock* kept = KeptBlock(ctx, c);
    if (r < 0 && kept != nullptr && kept->HavePostings && static_cast<int32_t>(kept->Postings.size()) == oldUsed) {
        // The block's postings are known: header and postings in one write.
        const int64_t total = kBlockHeaderBytes + int64_t{blk.Used} * kPostingBytes;
        uint8_t* buf = ScratchBytes(ctx, static_cast<size_t>(total));
        EncodeBlockHeader(blk, buf);
        for (int32_t i = 0; i < oldUsed; ++i) EncodePosting(kept->Postings[i], buf + kBlockHeaderBytes + int64_t{i} * kPostingBytes);
        const bool wasOrdered = kChecksInvariants && CheckPostingOrder(buf + kBlockHeaderBytes, oldUsed) == nullptr;
        std::memcpy(buf + total - kPostingBytes, pd, kPostingBytes);
        TOLMA_CHECK(wasOrdered ? CheckPostingOrder(buf + kBlockHeaderBytes, blk.Used) : nullptr);
        if (Status st = WriteWithPreallocation(s, buf, c, total); st != kOk) return st;
        KeepDiskPostings(ctx, c, blk, buf + kBlockHeaderBytes);
        return kOk;
    }
    if (r < 0 && Durability() != TDurability::kNone) {
        // A power loss may keep a header without the slot it counts, written
        // apart: with the postings read back, header and slot go in one write.
        r = 0;
        q = oldUsed + 1;
    }
    if (r < 0) {
        // The posting goes into a free slot first: the header that counts it
        // is the commit.
        if (Status st = WriteWithPreallocation(s, pd, slots + int64_t{kPostingBytes} * oldUsed, kPostingBytes);
            st != kOk) {
            return st;
        }
        if (Status st = WriteHeaderVia(s, c, blk); st != kOk) return st;
        KeepBlock(ctx, c, blk, &p);
        return kOk;
    }
    if (q < 1 || q > oldUsed + 1) return kInvertedFileError;
    // Header and shifted postings in one write, so that a stopped writer never
    // leaves counts that disagree with the slots.
    const int64_t moved = oldUsed - q + 1;
    const int64_t before = int64_t{q - 1} * kPostingBytes;
    const int64_t total = kBlockHeaderBytes + before + (moved + 1) * kPostingBytes;
    uint8_t* buf = ScratchBytes(ctx, static_cast<size_t>(total));
    EncodeBlockHeader(blk, buf);
    if (Status st = ReadRaw(ctx, slots, buf + kBlockHeaderBytes, before + moved * kPostingBytes); st != kOk) return st;
    // A block in order as read (one of a damaged file may not be) stays so.
    const bool wasOrdered = kChecksInvariants && CheckPostingOrder(buf + kBlockHeaderBytes, oldUsed) == nullptr;
    std::memmove(buf + kBlockHeaderBytes + before + kPostingBytes, buf + kBlockHeaderBytes + before,
                 static_cast<size_t>(moved * kPostingBytes));
    std::memcpy(buf + kBlockHeaderBytes + before, pd, kPostingBytes);
    TOLMA_CHECK(wasOrdered ? CheckPostingOrder(buf + kBlockHeaderBytes, blk.Used) : nullptr);
    if (Status st = WriteWithPreallocation(s, buf, c, total); st != kOk) return st;
    KeepDiskPostings(ctx, c, blk, buf + kBlockHeaderBytes);
    return kOk;
}

// Reads the used postings of a full block into the scratch buffer with p
// inserted (appended when r < 0, else before slot q), leaving `extra` zeroed
// slots after them. Answers the buffer.
uint8_t* FullBlockWithPosting(TTermContext& ctx, int64_t c, int32_t used, int r, int32_t q, const uint8_t* pd,
                              int64_t extra, Status& status) {
    const int64_t n = int64_t{used} + 1;
    uint8_t* buf = ScratchBytes(ctx, static_cast<size_t>((n + extra) * kPostingBytes));
    std::memset(buf, 0, static_cast<size_t>((n + extra) * kPostingBytes));
    const TKeptBlock* kept = KeptBlock(ctx, c);
    if (kept != nullptr && kept->HavePostings && static_cast<int32_t>(kept->Postings.size()) == used) {
        for (int32_t i = 0; i < used; ++i) EncodePosting(kept->Postings[i], buf + int64_t{i} * kPostingBytes);
        status = kOk;
    } else if (ctx.LoadedOffset == c && ctx.Postings.size() >= static_cast<size_t>(used)) {
        // The search of this block has just read its postings.
        for (int32_t i = 0; i < used; ++i) EncodePosting(ctx.Postings[i], buf + int64_t{i} * kPostingBytes);
        status = kOk;
    } else {
        status = ReadRaw(ctx, c + kBlockHeaderBytes, buf, int64_t{used} * kPostingBytes);
        if (status != kOk) return buf;
    }
    const int64_t at = r < 0 ? used : std::clamp<int64_t>(q - 1, 0, used);
    const bool wasOrdered = kChecksInvariants && CheckPostingOrder(buf, used) == nullptr;
    std::memmove(buf + (at + 1) * kPostingBytes, buf + at * kPostingBytes,
                 static_cast<size_t>((used - at) * kPostingBytes));
    std::memcpy(buf + at * kPostingBytes, pd, kPostingBytes);
    TOLMA_CHECK(wasOrdered ? CheckPostingOrder(buf, n) : nullptr);
    return buf;
}

// The block of the chain from f where p belongs: the first whose last posting
// is not below p, else the last block. During a batch the kept last postings
// answer without reading; otherwise (or for a block not kept) the block is
// searched. r and q as FindPostingInBlock answers them for that block (r is
// only known when `searched` is set).
Status FindChainBlock(TTermContext& ctx, int64_t f, const TPosting& p, int64_t& c, TPostingBlockHeader& blk,
                      int& r, int32_t& q, bool& searched) {
    c = ChainWalkStart(ctx, f, p);
    TWalkBound bound;
    for (;;) {
        if (!bound.Step(ctx)) return kInvertedFileError;
        const TKeptBlock* kept = KeptBlock(ctx, c);
        if (kept != nullptr && (kept->HaveLast || kept->Header.Used == 0)) {
            const bool below = kept->Header.Used == 0 || ComparePostings(kept->Last, p) < 0;
            if (below && !kept->Header.EndsChain()) {
                c = kept->Header.Next();
                continue;
            }
            if (below) {
                // Past every posting of the last block: appended there.
                blk = kept->Header;
                r = -1;
                q = blk.Used;
                searched = true;
                NoteChainBlock(ctx, f, c);
                return kOk;
            }
        }
        r = FindPostingInBlock(ctx, p, q, c);
        if (r == kSearchDamaged) return kInvertedFileError;
        blk = ctx.Block;
        if (blk.Used >= 1 && ctx.LoadedOffset == c) KeepBlockPostings(ctx, c, blk, ctx.Postings.data());
        if (r >= 0 || blk.EndsChain()) {
            if (blk.EndsChain()) NoteChainBlock(ctx, f, c);
            searched = true;
            return kOk;
        }
        c = blk.Next();
    }
}

// An ordinary chain whose first block at f has postings.
//
// Order of writes: a posting lands in its block with one commit write (the
// block's header counts it); a split appends the new block (unreachable until
// linked), accounts it in the control header, then rewrites the old block's
// header, link and kept postings in one write. When the block is not the
// first, the first block's Total is raised last: a writer stopped just before
// that leaves the Total one short, which the next update open repairs
// (RecoverInvertedFile). A full block always splits: handing a posting to
// the block before it would move one posting across two writes. With present
// given, a posting equal to p in the block where p belongs (the only block
// that can hold one) leaves the chain as it is and sets *present.
Status InsertIntoChain(TIfpWriteSession& s, int64_t f, const TPosting& p, const uint8_t* pd, bool* present) {
    TTermContext& ctx = s.Ctx;
    int64_t c = f;
    int32_t q = 0;
    int r = -1;
    bool searched = false;
    TPostingBlockHeader blk{};
    if (Status st = FindChainBlock(ctx, f, p, c, blk, r, q, searched); st != kOk) return st;
    if (present != nullptr && r == 0) {
        *present = true;
        return kOk;
    }
    Status st = kOk;
    if (blk.Used < blk.Capacity) {
        st = InsertIntoBlockWithRoom(s, c, blk, r, q, pd, p);
    } else {
        // Split: the upper half goes to a new block of capacity n appended at
        // the logical end, linked after this one.
        const int32_t used = blk.Used;
        const int64_t n = int64_t{used} + 1;
        uint8_t* buf = FullBlockWithPosting(ctx, c, used, r, q, pd, n, st);
        if (st != kOk) return st;
        const int64_t half = n / 2, keep = n - half;
        const TPostingBlockHeader fresh{blk.NextLow, blk.NextHigh, static_cast<int32_t>(half),
                                        static_cast<int32_t>(half), static_cast<int32_t>(n)};
        int64_t a = -1;
        if ((st = AppendSplitBlock(s, fresh, buf + keep * kPostingBytes, n, a)) != kOk) return st;
        const bool wasLast = blk.EndsChain();
        blk.Used = static_cast<int32_t>(keep);
        blk.Total = c != f ? static_cast<int32_t>(keep) : blk.Total + 1;
        st = RewriteKeptHalf(s, c, blk, a, buf, keep);
        if (st == kOk && wasLast) NoteChainBlock(ctx, f, a);
    }
    if (st == kOk && c != f) st = AdjustTotal(s, f, 1);
    return st;
}

// A big list whose descriptor block is at f. The data block changes first
// (with one commit write, as in a chain), the descriptor block's Total last.
Status InsertIntoBigList(TIfpWriteSession& s, int64_t f, int32_t leaf, int32_t entry, const TPosting& p,
                         const uint8_t* pd, bool* present) {
    TTermContext& ctx = s.Ctx;
    int64_t c = f;
    int32_t q = 0;
    const int r = FindPostingInBigList(ctx, c, p, q);
    if (r == kSearchDamaged || c == f) return kInvertedFileError;  // damaged, or no descriptor at all
    if (present != nullptr && r == 0) {
        *present = true;
        return kOk;
    }
    TPostingBlockHeader blk = ctx.Block;
    ForgetBlock(ctx, c);
    Status st = kOk;
    if (blk.Total == 0) {
        if (blk.Capacity < 1) return kInvertedFileError;
        blk.Total = 1;
        blk.Used = 1;
        uint8_t bytes[kBlockHeaderBytes + kPostingBytes];
        EncodeBlockHeader(blk, bytes);
        std::memcpy(bytes + kBlockHeaderBytes, pd, kPostingBytes);
        if ((st = WriteWithPreallocation(s, bytes, c, sizeof bytes)) != kOk) return st;
        return AdjustTotal(s, f, 1);
    }
    if (blk.Used < blk.Capacity) {
        if ((st = InsertIntoBlockWithRoom(s, c, blk, r, q, pd, p)) != kOk) return st;
        return AdjustTotal(s, f, 1);
    }

    // A full data block splits; the new one gets a descriptor of its own.
    const int32_t used = blk.Used;
    const int64_t n = int64_t{used} + 1;
    const int64_t capacity = blk.Capacity;
    uint8_t* buf = FullBlockWithPosting(ctx, c, used, r, q, pd, capacity, st);
    if (st != kOk) return st;
    const int64_t half = n / 2, keep = n - half;
    const TPostingBlockHeader fresh{blk.NextLow, blk.NextHigh, static_cast<int32_t>(half), static_cast<int32_t>(half),
                                    static_cast<int32_t>(capacity)};
    int64_t a = -1;
    if ((st = AppendSplitBlock(s, fresh, buf + keep * kPostingBytes, capacity, a)) != kOk) return st;
    TBigListDescriptor d{};
    DecodePosting(buf + keep * kPostingBytes, d.First);
    SplitInt64(a, d.BlockLow, d.BlockHigh);
    blk.Used = blk.Total = static_cast<int32_t>(keep);
    if ((st = RewriteKeptHalf(s, c, blk, a, buf, keep)) != kOk) return st;

    TPostingBlockHeader dh;
    if (!ReadBlockHeader(ctx, f, dh)) return kInvertedFileError;
    ++dh.Total;
    const int32_t m = ++dh.Used;
    if (m < 2) return kInvertedFileError;
    std::vector<TBigListDescriptor> all(static_cast<size_t>(m));
    {
        std::vector<uint8_t> raw(static_cast<size_t>(m - 1) * kDescriptorBytes);
        if ((st = ReadRaw(ctx, f + kBlockHeaderBytes, raw.data(), int64_t{m - 1} * kDescriptorBytes)) != kOk) return st;
        for (int32_t i = 0; i < m - 1; ++i) DecodeDescriptor(raw.data() + int64_t{i} * kDescriptorBytes, all[i]);
    }
    InsertBigListDescriptor(all.data(), m, d);
    const bool moves = m > dh.Capacity;
    if (moves) dh.Capacity = (m / 4 + 1) * 4;
    // Header and descriptors in one write (with the spare slots when the
    // block moves to the logical end).
    const int64_t slots = moves ? dh.Capacity : m;
    std::vector<uint8_t> out(static_cast<size_t>(kBlockHeaderBytes + slots * kDescriptorBytes), 0);
    EncodeBlockHeader(dh, out.data());
    for (int32_t i = 0; i < m; ++i) EncodeDescriptor(all[i], out.data() + kBlockHeaderBytes + int64_t{i} * kDescriptorBytes);
    ForgetBlock(ctx, f);
    if (!moves) return WriteWithPreallocation(s, out.data(), f, static_cast<int64_t>(out.size()));

    // The descriptor block moves; the term's leaf entry is pointed at it once
    // it is accounted for.
    const int64_t moved = IfpEndOffset(s);
    if (moved < 0) return kInvertedFileError;
    if ((st = WriteWithPreallocation(s, out.data(), moved, static_cast<int64_t>(out.size()))) != kOk) return st;
    if ((st = s.Persist()) != kOk) return st;
    TTermNode& node = ctx.Scratch[0];
    if (!ReadLeafNode(ctx, leaf, node) || entry < 1 || entry > node.Count) return kInvertedFileError;
    TNodeEntry& e = node.Entry(entry);
    SplitInt64(moved, e.ValueLow, e.ValueHigh);
    return WriteLeafNode(ctx, leaf, node);
}

Status EnsureNodeSpace(TIfpWriteSession& s, int which, int32_t& count, int32_t n) noexcept {
    if (!s.Marked() || count >= n) return kOk;
    const int64_t size = FileSizeOf(s.Ctx, which);
    if (size < 0) return kWriteFailed;
    // The nodes counted in use lie inside the node file (preallocation comes
    // before the count); a count beyond it is damage.
    if (count < 0 || int64_t{count} * kNodeSize > size) return kInvertedFileError;
    if (size <= (int64_t{count} + 2) * kNodeSize) {
        if (Status st = WriteZeros(s.Ctx, which, (int64_t{count} + 1) * kNodeSize, kNodeGrowChunk); st != kOk) {
            return st;
        }
    }
    count = n;
    s.Dirty = true;
    return kOk;
}

}  // namespace

Status TIfpWriteSession::Load() noexcept {
    if (Ctx.Kept != nullptr && Ctx.Kept->HaveHeader) {
        Header = Ctx.Kept->Header;
        Dirty = false;
        return kOk;
    }
    uint8_t bytes[kIfpHeaderBytes] = {};
    const int64_t size = FileSizeOf(Ctx, 2);
    if (size < 0) return kWriteFailed;
    if (size == 0) {
        Header = TIfpFileHeader{kIfpHeaderBytes, 0, 0, 0, IFP_HEADER_MARK};
        EncodeIfpHeader(Header, bytes);
        if (Status st = WritePostingFile(Ctx, 0, bytes, kIfpHeaderBytes); st != kOk) return st;
        Ctx.PostingFileSize = kIfpHeaderBytes;
    } else {
        if (DbFileRead(Ctx.PostingFile, 0, bytes, kIfpHeaderBytes) < 0) return kWriteFailed;
        DecodeIfpHeader(bytes, Header);
        // A marked logical end lies inside the physical file (appends extend
        // the file before they advance it); one outside is damage.
        if (Marked()) {
            const int64_t end = MakeInt64(Header.EndHigh, Header.EndLow);
            if (end < kIfpHeaderBytes || end > size) return kInvertedFileError;
        }
    }
    Dirty = false;
    if (Ctx.Kept != nullptr) {
        Ctx.Kept->Header = Header;
        Ctx.Kept->HaveHeader = true;
    }
    return kOk;
}

Status TIfpWriteSession::Persist() noexcept {
    if (Ctx.Kept != nullptr) {
        Ctx.Kept->Header = Header;
        Ctx.Kept->HaveHeader = true;
    }
    if (!Dirty || !Marked()) return kOk;
    TIfpFileHeader disk = Header;
    if (TKeptState* kept = Ctx.Kept.get(); kept != nullptr) {
        // During a batch the header on disk may name a logical end a little
        // ahead of the last block: appends inside that reserve need no header
        // write. It always covers every block a link names; EndInvertedBatch
        // writes the exact end.
        const int64_t end = MakeInt64(Header.EndHigh, Header.EndLow);
        if (kept->HaveDisk && kept->Disk.IndexNodes == Header.IndexNodes && kept->Disk.LeafNodes == Header.LeafNodes &&
            MakeInt64(kept->Disk.EndHigh, kept->Disk.EndLow) >= end) {
            Dirty = false;
            return kOk;
        }
        const int64_t size = FileSizeOf(Ctx, 2);
        const int64_t reserve = std::max(end, std::min(end + kEndReserve, size));
        SplitInt64(reserve, disk.EndLow, disk.EndHigh);
    }
    uint8_t bytes[kIfpHeaderBytes];
    EncodeIfpHeader(disk, bytes);
    if (Status st = WritePostingFile(Ctx, 0, bytes, kIfpHeaderBytes); st != kOk) return st;
    if (Ctx.Kept != nullptr) {
        Ctx.Kept->Disk = disk;
        Ctx.Kept->HaveDisk = true;
    }
    Dirty = false;
    return kOk;
}

Status WriteExactIfpHeader(TTermContext& ctx) noexcept {
    TKeptState* kept = ctx.Kept.get();
    if (kept == nullptr || !kept->HaveDisk || !kept->HaveHeader) return kOk;
    if (std::memcmp(&kept->Disk, &kept->Header, sizeof(TIfpFileHeader)) == 0) return kOk;
    uint8_t bytes[kIfpHeaderBytes];
    EncodeIfpHeader(kept->Header, bytes);
    if (Status st = WritePostingFile(ctx, 0, bytes, kIfpHeaderBytes); st != kOk) return st;
    if (ctx.Kept != nullptr) ctx.Kept->Disk = ctx.Kept->Header;
    return kOk;
}

int64_t IfpEndOffset(TIfpWriteSession& s) noexcept {
    if (s.Marked()) return MakeInt64(s.Header.EndHigh, s.Header.EndLow);
    return FileSizeOf(s.Ctx, 2);
}

Status WriteWithPreallocation(TIfpWriteSession& s, const void* buffer, int64_t offset, int64_t count) noexcept {
    if (buffer == nullptr || count < 1) return kOk;
    TTermContext& ctx = s.Ctx;
    if (!s.Marked()) {
        if (offset < 0) return kInvertedFileError;
        return WritePostingFile(ctx, offset, buffer, count);
    }
    const int64_t end = MakeInt64(s.Header.EndHigh, s.Header.EndLow);
    if (offset >= 0 && offset < kIfpHeaderBytes) return kInvertedFileError;  // never over the control header
    if (offset >= 0 && offset + count <= end) return WritePostingFile(ctx, offset, buffer, count);
    if (offset >= 0 && offset != end) return kInvertedFileError;  // would straddle the logical end
    const int64_t size = FileSizeOf(ctx, 2);
    if (size < 0) return kWriteFailed;
    if (end + count >= size) {
        const int64_t chunk = count >= kIfpGrowChunk ? count + kIfpGrowChunk : kIfpGrowChunk;
        if (Status st = WriteZeros(ctx, 2, end, chunk); st != kOk) return st;
    }
    if (Status st = WritePostingFile(ctx, end, buffer, count); st != kOk) return st;
    SplitInt64(end + count, s.Header.EndLow, s.Header.EndHigh);
    s.Dirty = true;
    return kOk;
}

Status EnsureLeafNodeSpace(TIfpWriteSession& s, int32_t n) noexcept {
    return EnsureNodeSpace(s, 1, s.Header.LeafNodes, n);
}

Status EnsureIndexNodeSpace(TIfpWriteSession& s, int32_t n) noexcept {
    return EnsureNodeSpace(s, 0, s.Header.IndexNodes, n);
}

Status AppendFirstBlock(TIfpWriteSession& s, const TPosting& p, int64_t& offset) noexcept {
    offset = IfpEndOffset(s);
    if (offset < 0) return kInvertedFileError;
    const TPostingBlockHeader h{-1, -1, 1, 1, 1};
    uint8_t bytes[kBlockHeaderBytes + kPostingBytes];
    EncodeBlockHeader(h, bytes);
    EncodePosting(p, bytes + kBlockHeaderBytes);
    if (Status st = WriteWithPreallocation(s, bytes, offset, sizeof bytes); st != kOk) return st;
    KeepBlockPostings(s.Ctx, offset, h, &p);
    return s.Persist();
}

namespace {

// During a batch: reads the block at offset with (up to 48 of) its postings in
// one read and keeps what it read, so that the chain walk that follows needs no
// read of its own for a small block.
void PreloadBlock(TTermContext& ctx, int64_t offset) {
    if (ctx.Kept == nullptr || offset < kIfpHeaderBytes || KeptBlock(ctx, offset) != nullptr) return;
    uint8_t head[kBlockHeaderBytes + kPostingBytes * 48];
    const int64_t got = DbFileRead(ctx.PostingFile, offset, head, sizeof head);
    TPostingBlockHeader h;
    if (got < kBlockHeaderBytes || !DecodeBlockHeader(head, h)) return;
    if (!h.IsBigList() && got >= kBlockHeaderBytes + int64_t{h.Used} * kPostingBytes) {
        KeepDiskPostings(ctx, offset, h, head + kBlockHeaderBytes);
    } else {
        KeepBlock(ctx, offset, h, nullptr);
    }
}

}  // namespace

Status AppendFirstBlockRun(TIfpWriteSession& s, const TPosting* run, int32_t n, int64_t& offset) noexcept {
    offset = IfpEndOffset(s);
    if (offset < 0 || n < 1) return kInvertedFileError;
    const TPostingBlockHeader h{-1, -1, n, n, n};
    try {
        const int64_t total = kBlockHeaderBytes + int64_t{n} * kPostingBytes;
        uint8_t* bytes = WriteBytes(s.Ctx, static_cast<size_t>(total));
        EncodeBlockHeader(h, bytes);
        for (int32_t i = 0; i < n; ++i) EncodePosting(run[i], bytes + kBlockHeaderBytes + int64_t{i} * kPostingBytes);
        if (Status st = WriteWithPreallocation(s, bytes, offset, total); st != kOk) return st;
    } catch (...) {
        return kWriteFailed;
    }
    KeepBlockPostings(s.Ctx, offset, h, run);
    return s.Persist();
}

Status AppendRunToChain(TIfpWriteSession& s, int64_t f, const TPosting* run, int32_t n, bool& appended) {
    appended = false;
    TTermContext& ctx = s.Ctx;
    ctx.LoadedOffset = -1;
    PreloadBlock(ctx, f);
    TPostingBlockHeader h;
    if (!ReadBlockHeader(ctx, f, h)) return kInvertedFileError;
    if (h.IsBigList() || h.Total <= 0 || n < 1) return kOk;
    int64_t c = f;
    int32_t q = 0;
    int r = -1;
    bool searched = false;
    TPostingBlockHeader blk{};
    if (Status st = FindChainBlock(ctx, f, run[0], c, blk, r, q, searched); st != kOk) return st;
    if (r >= 0 || !blk.EndsChain() || blk.Used < 0 || blk.Used > blk.Capacity) return kOk;  // not past the chain's end
    try {
        const int32_t room = blk.Capacity - blk.Used;
        const int32_t here = std::min(room, n);
        const int32_t rest = n - here;
        if (rest > 0) {
            // The postings that do not fit go to a new block appended at the
            // logical end, unreachable until the last block links it.
            const int64_t capacity = std::max<int64_t>(rest, std::min<int64_t>(int64_t{blk.Capacity} * 2, 4096));
            const TPostingBlockHeader fresh{-1, -1, rest, rest, static_cast<int32_t>(capacity)};
            uint8_t* upper = ScratchBytes(ctx, static_cast<size_t>(int64_t{rest} * kPostingBytes));
            for (int32_t i = 0; i < rest; ++i) EncodePosting(run[here + i], upper + int64_t{i} * kPostingBytes);
            int64_t a = -1;
            if (Status st = AppendSplitBlock(s, fresh, upper, capacity, a); st != kOk) return st;
            // The new block and its accounting reach the disk before the link.
            if (Status st = SyncInvertedFiles(s.Ctx, false); st != kOk) return st;
            SplitInt64(a, blk.NextLow, blk.NextHigh);
            NoteChainBlock(ctx, f, a);
        }
        const int32_t oldUsed = blk.Used;
        blk.Used += here;
        blk.Total = c == f ? blk.Total + n : blk.Used;
        // The last block: its new postings and header. With its postings
        // known, header and postings go in one write; else the postings go
        // into free slots first and the header that counts them (and links
        // the new block) is the commit.
        const TKeptBlock* kept = KeptBlock(ctx, c);
        bool known = kept != nullptr && kept->HavePostings && static_cast<int32_t>(kept->Postings.size()) == oldUsed;
        const int64_t total = kBlockHeaderBytes + int64_t{blk.Used} * kPostingBytes;
        uint8_t* bytes = WriteBytes(ctx, static_cast<size_t>(total));
        EncodeBlockHeader(blk, bytes);
        uint8_t* slots = bytes + kBlockHeaderBytes;
        if (known) {
            for (int32_t i = 0; i < oldUsed; ++i) EncodePosting(kept->Postings[static_cast<size_t>(i)], slots + int64_t{i} * kPostingBytes);
        } else if (Durability() != TDurability::kNone) {
            // A power loss may keep a header without the slots it counts,
            // written apart: with the postings read back, header and slots
            // go in one write.
            const int64_t oldBytes = int64_t{oldUsed} * kPostingBytes;
            if (DbFileRead(ctx.PostingFile, c + kBlockHeaderBytes, slots, oldBytes) != oldBytes) return kInvertedFileError;
            known = true;
        }
        for (int32_t i = 0; i < here; ++i) EncodePosting(run[i], slots + int64_t{oldUsed + i} * kPostingBytes);
        if (known) {
            if (Status st = WriteWithPreallocation(s, bytes, c, total); st != kOk) return st;
            KeepDiskPostings(ctx, c, blk, slots);
        } else {
            if (here > 0) {
                if (Status st = WriteWithPreallocation(s, slots + int64_t{oldUsed} * kPostingBytes,
                                                       c + kBlockHeaderBytes + int64_t{oldUsed} * kPostingBytes,
                                                       int64_t{here} * kPostingBytes);
                    st != kOk) {
                    return st;
                }
            }
            if (Status st = WriteHeaderVia(s, c, blk); st != kOk) return st;
            if (blk.Used >= 1) KeepBlock(ctx, c, blk, here > 0 ? &run[here - 1] : nullptr);
        }
        if (rest == 0) NoteChainBlock(ctx, f, c);
        // The first block's Total last: a writer stopped before it leaves the
        // Total short, which the next update open repairs.
        if (c != f) {
            if (Status st = AdjustTotal(s, f, n); st != kOk) return st;
        }
    } catch (...) {
        return kWriteFailed;
    }
    appended = true;
    return kOk;
}

Status InsertPostingIntoTerm(TIfpWriteSession& s, int64_t first, int32_t leaf, int32_t entry, const TPosting& p,
                             bool* present) {
    TTermContext& ctx = s.Ctx;
    if (present != nullptr) *present = false;
    ctx.LoadedOffset = -1;  // postings loaded before this insertion may be stale
    PreloadBlock(ctx, first);
    uint8_t pd[kPostingBytes];
    EncodePosting(p, pd);
    TPostingBlockHeader h;
    if (!ReadBlockHeader(ctx, first, h)) return kInvertedFileError;
    if (h.IsBigList()) return InsertIntoBigList(s, first, leaf, entry, p, pd, present);
    if (h.Total <= 0) {
        // Every posting of the term was deleted: refill the first block, its
        // header and posting in one write.
        if (h.Capacity < 1) return kInvertedFileError;
        h.Total = 1;
        h.Used = 1;
        uint8_t bytes[kBlockHeaderBytes + kPostingBytes];
        EncodeBlockHeader(h, bytes);
        std::memcpy(bytes + kBlockHeaderBytes, pd, kPostingBytes);
        if (Status st = WriteWithPreallocation(s, bytes, first, sizeof bytes); st != kOk) return st;
        KeepBlockPostings(ctx, first, h, &p);
        return kOk;
    }
    return InsertIntoChain(s, first, p, pd, present);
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
    const int32_t found = SearchTermForUpdate(space, key);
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
        r = FindPostingInChain(ctx, f, p, q, c, true);
    }
    if (r == kSearchDamaged) return kInvertedFileError;
    if (r != 0 || q < 1) return kTermNotFound;

    TPostingBlockHeader blk = ctx.Block;
    if (blk.Used < q || blk.Total < 1) return kInvertedFileError;
    // The block's header and its remaining postings in one write (a stopped
    // writer never leaves counts over slots that disagree with them), with
    // the slot it frees zeroed (as a split leaves its free slots); the first
    // block's Total afterwards, as insertion does.
    const int64_t remaining = int64_t{blk.Used} - 1;
    const int64_t bytes = kBlockHeaderBytes + remaining * kPostingBytes + kPostingBytes;
    uint8_t* buf = ScratchBytes(ctx, static_cast<size_t>(bytes + kPostingBytes));
    Status st = ReadRaw(ctx, c + kBlockHeaderBytes, buf + kBlockHeaderBytes, int64_t{blk.Used} * kPostingBytes);
    if (st != kOk) return st;
    std::memmove(buf + kBlockHeaderBytes + int64_t{q - 1} * kPostingBytes, buf + kBlockHeaderBytes + int64_t{q} * kPostingBytes,
                 static_cast<size_t>((blk.Used - q) * kPostingBytes));
    std::memset(buf + bytes - kPostingBytes, 0, kPostingBytes);
    --blk.Used;
    --blk.Total;
    EncodeBlockHeader(blk, buf);
    ForgetBlock(ctx, c);
    if ((st = WritePostingFile(ctx, c, buf, bytes)) != kOk) return st;
    if (c != f) {
        TPostingBlockHeader first;
        if (!ReadBlockHeader(ctx, f, first) || first.Total < 1) return kInvertedFileError;
        --first.Total;
        if ((st = WriteBlockTotal(ctx, f, first)) != kOk) return st;
    }
    ctx.Total = h.Total - 1;  // the cursor stays on the term
    return kOk;
}

}  // namespace tolma
