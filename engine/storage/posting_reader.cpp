// The posting cursor and the posting bisections.
#include "engine/storage/posting_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/journal/file_access.h"
#include "engine/storage/chain_hints.h"
#include "engine/storage/dictionary_search.h"

namespace tolma {
namespace {

// Blocks up to this many postings are read whole by the bisection (one read
// instead of one per probe); larger ones are probed posting by posting.
constexpr int32_t kWholeBlockRead = 256;
// Postings read together with a block header on the chance that they are all.
constexpr int32_t kSpeculativePostings = 48;

int32_t EndStream(TTermContext& ctx) noexcept {
    ctx.Total = 0;
    ctx.PostingIndex = -1;
    ctx.PostingsPending = false;
    return kInvertedFileError;
}

// The selected term context with the postings a lookup left pending
// prepared; null when the slot is empty.
TTermContext* PreparedContext(TDbSpace& space) {
    TTermContext* ctx = SelectTermContext(space);
    if (ctx != nullptr && ctx->PostingsPending) PreparePendingPostings(space, *ctx);
    return ctx;
}

// Loads the Used postings of Block (at BlockOffset) into Postings.
bool LoadBlockPostings(TTermContext& ctx) {
    const int32_t used = ctx.Block.Used;
    if (!WithinPostingFile(ctx, ctx.BlockOffset + kBlockHeaderBytes, int64_t{used} * kPostingBytes)) {
        return false;
    }
    if (ctx.Postings.size() < static_cast<size_t>(used)) ctx.Postings.resize(used);
    if (!ReadPostings(ctx, ctx.BlockOffset + kBlockHeaderBytes, used, ctx.Postings.data())) return false;
    ctx.LoadedOffset = ctx.BlockOffset;
    return true;
}

// The offset of the first block of the term at the dictionary cursor, or -1.
int64_t CursorTermOffset(const TTermContext& ctx) noexcept {
    if (ctx.Path.empty()) return -1;
    if (ctx.LeafUnread != 0) return ctx.CursorValue;
    const int32_t i = ctx.Path.back();
    if (i < 1 || i > ctx.LeafNode.Count) return -1;
    return ctx.LeafNode.Value(i);
}

// The binary search the posting blocks and the big-list descriptors share, over
// entries 1 .. used: lo ends on the entry found (one equal to the entry sought,
// else the first above it, else the last entry; 0 when used is 0) and c on its
// order against the one sought (-1, 0 or 1; -1 when used is 0). probe(at, c)
// reads entry at and sets c; the last probe made is always of entry lo. False
// when a probe fails.
template <typename Probe>
bool SearchEntries(int32_t used, int32_t& lo, int& c, Probe&& probe) {
    int32_t hi = used, mid = 0;
    lo = 1;
    c = -1;
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        if (!probe(mid, c)) return false;
        if (c >= 0) {
            hi = mid - 1;
            if (c == 0) lo = mid;
        } else {
            lo = mid + 1;
        }
    }
    if (lo > used) lo = used;
    return lo == mid || probe(lo, c);
}

}  // namespace

void DeferPostings(TTermContext& ctx, const TReadState& state) noexcept {
    ctx.Total = 0;
    ctx.PostingIndex = -1;
    ctx.PostingsPending = true;
    ctx.PendingState = state;
}

int32_t InitPostings(TTermContext& ctx) {
    ctx.PostingsPending = false;
    const int64_t first = CursorTermOffset(ctx);
    if (first < 0) return EndStream(ctx);
    ctx.BlocksWalked = 0;
    if (!ReadBlockHeader(ctx, first, ctx.Block)) return EndStream(ctx);
    ctx.BlockOffset = first;
    if (ctx.Block.Total == 0) {
        ctx.Total = 0;
        ctx.PostingIndex = -1;
        return kOk;
    }
    if (!ctx.Block.IsBigList()) {
        ctx.Total = ctx.Block.Total;
        ctx.PostingIndex = 1;
        ctx.Current = TPosting{};
        return kOk;
    }
    // A big list: start at the data block of the first descriptor, passing
    // over emptied data blocks.
    ctx.Total = ctx.Block.Total;
    uint8_t bytes[kDescriptorBytes];
    if (DbFileRead(ctx.PostingFile, first + kBlockHeaderBytes, bytes, kDescriptorBytes) != kDescriptorBytes) {
        return EndStream(ctx);
    }
    TBigListDescriptor d;
    DecodeDescriptor(bytes, d);
    int64_t offset = d.Block();
    TWalkBound bound;
    for (;;) {
        if (!bound.Step(ctx) || !ReadBlockHeader(ctx, offset, ctx.Block)) return EndStream(ctx);
        ctx.BlockOffset = offset;
        if (ctx.Block.Total == 0) {
            offset = ctx.Block.Next();
            if (offset <= 0 || ctx.Block.EndsChain()) {
                // No data block holds a posting: nothing can be delivered.
                ctx.Total = 0;
                ctx.PostingIndex = -1;
                return kTermNotFound;
            }
            continue;
        }
        ctx.PostingIndex = 1;
        ctx.Current = TPosting{};
        return kOk;
    }
}

int32_t InitPostings(TDbSpace& space) {
    TTermContext* ctx = SelectTermContext(space);
    if (ctx == nullptr) return kInvertedFileError;
    return InitPostings(*ctx);
}

int32_t NextPosting(TDbSpace& space) {
    TTermContext* ctxp = PreparedContext(space);
    if (ctxp == nullptr) return kInvertedFileError;
    TTermContext& ctx = *ctxp;
    if (ctx.PostingIndex <= 0) return kInvertedFileError;
    if (ctx.PostingIndex == 1 || ctx.LoadedOffset != ctx.BlockOffset) {
        if (!LoadBlockPostings(ctx)) return EndStream(ctx);
    }
    if (ctx.PostingIndex > ctx.Block.Used) {
        // The block is exhausted: follow the chain to the next block that
        // holds postings.
        for (;;) {
            if (ctx.Block.EndsChain()) {
                ctx.PostingIndex = -1;
                return kInvertedFileError;
            }
            const int64_t next = ctx.Block.Next();
            if (!TWalkBound{ctx.BlocksWalked}.Step(ctx)) return EndStream(ctx);
            ++ctx.BlocksWalked;
            if (!ReadBlockHeader(ctx, next, ctx.Block)) return EndStream(ctx);
            ctx.BlockOffset = next;
            if (ctx.Block.Total >= 1 && ctx.Block.Used >= 1) break;
        }
        if (!LoadBlockPostings(ctx)) return EndStream(ctx);
        ctx.PostingIndex = 1;
    }
    ctx.Current = ctx.Postings[ctx.PostingIndex - 1];
    ++ctx.PostingIndex;
    if (!PostingIsValid(ctx.Current)) return EndStream(ctx);
    return kOk;
}

int32_t NextPostingRun(TDbSpace& space, TPosting* out, int32_t max) {
    int32_t n = 0;
    while (n < max && NextPosting(space) == kOk) {
        // NextPosting has loaded the block of the posting it made current.
        TTermContext& ctx = *SelectTermContext(space);
        out[n++] = ctx.Current;
        const int32_t from = ctx.PostingIndex;
        const int32_t take = std::min(ctx.Block.Used - from + 1, max - n);
        const TPosting* rest = ctx.Postings.data() + (from - 1);
        int32_t i = 0;
        while (i < take && PostingIsValid(rest[i])) {
            out[n + i] = rest[i];
            ++i;
        }
        n += i;
        if (i < take) {
            // A damaged posting is made current and ends the stream.
            ctx.Current = rest[i];
            EndStream(ctx);
            return n;
        }
        if (i > 0) {
            ctx.Current = rest[i - 1];
            ctx.PostingIndex = from + i;
        }
    }
    return n;
}

int32_t PostingField(TDbSpace& space, int32_t field) {
    TTermContext* ctx = PreparedContext(space);
    if (ctx == nullptr || ctx->PostingIndex <= 0) return kInvertedFileError;
    switch (field) {
        case 1: return static_cast<int32_t>(ctx->Current.Mfn);
        case 2: return static_cast<int32_t>(ctx->Current.Tag);
        case 3: return static_cast<int32_t>(ctx->Current.Occurrence);
        case 4: return static_cast<int32_t>(ctx->Current.Position);
        default: return kInvertedFileError;
    }
}

int32_t PostingTotal(TDbSpace& space) {
    TTermContext* ctx = SelectTermContext(space);
    if (ctx == nullptr) return kInvertedFileError;
    if (ctx->PostingsPending) {
        // Postings that cannot be read have no count: their error, never 0.
        const int32_t prepared = PreparePendingPostings(space, *ctx);
        if (prepared < 0 && prepared != kTermNotFound) return prepared;
    }
    return ctx->Total;
}

int FindPostingInBlock(TTermContext& ctx, const TPosting& p, int32_t& position, int64_t offset) {
    position = 0;
    if (offset < 0) return kSearchDamaged;
    // Postings loaded of this block before (a walk of the stream) may no
    // longer be its postings: only what this search reads stands for it.
    if (ctx.LoadedOffset == offset) ctx.LoadedOffset = -1;
    // One read brings the header and, for a small block, all its postings.
    uint8_t head[kBlockHeaderBytes + kPostingBytes * kSpeculativePostings];
    const int64_t got = DbFileRead(ctx.PostingFile, offset, head, sizeof head);
    if (got < 0) ctx.ReadFailed = true;
    if (got < kBlockHeaderBytes || !DecodeBlockHeader(head, ctx.Block)) return kSearchDamaged;
    ctx.BlockOffset = offset;
    const int32_t used = ctx.Block.Used;
    if (used == 0) {
        position = 1;
        ctx.PostingIndex = 1;
        return -1;
    }
    const int64_t first = offset + kBlockHeaderBytes;
    if (!WithinPostingFile(ctx, first, int64_t{used} * kPostingBytes)) return kSearchDamaged;
    // Small blocks are read whole; the probes then cost no further reads.
    const TPosting* whole = nullptr;
    if (used <= kWholeBlockRead) {
        if (ctx.Postings.size() < static_cast<size_t>(used)) ctx.Postings.resize(used);
        if (got >= kBlockHeaderBytes + int64_t{used} * kPostingBytes) {
            DecodePostings(head + kBlockHeaderBytes, used, ctx.Postings.data());
        } else if (!ReadPostings(ctx, first, used, ctx.Postings.data())) {
            return kSearchDamaged;
        }
        ctx.LoadedOffset = offset;
        whole = ctx.Postings.data();
    }
    auto probe = [&](int32_t at, TPosting& out) {
        if (whole != nullptr) {
            out = whole[at - 1];
            return true;
        }
        uint8_t bytes[kPostingBytes];
        if (DbFileRead(ctx.PostingFile, first + int64_t{at - 1} * kPostingBytes, bytes, kPostingBytes) !=
            kPostingBytes) {
            return false;
        }
        DecodePosting(bytes, out);
        return true;
    };
    TPosting read{};
    int32_t lo = 0;
    int c = -1;
    const bool searched = SearchEntries(used, lo, c, [&](int32_t at, int& order) {
        if (!probe(at, read)) return false;
        order = ComparePostings(read, p);
        ctx.Current = read;
        ctx.PostingIndex = at + 1;
        return true;
    });
    if (!searched) return kSearchDamaged;
    if (!PostingIsValid(ctx.Current)) return kSearchDamaged;
    position = lo;
    return c;
}

int FindPostingInBigList(TTermContext& ctx, int64_t& offset, const TPosting& p, int32_t& position) {
    position = 0;
    if (!ReadBlockHeader(ctx, offset, ctx.Block)) return kSearchDamaged;
    const int32_t used = ctx.Block.Used;
    if (used == 0) return -1;
    const int64_t first = offset + kBlockHeaderBytes;
    if (!WithinPostingFile(ctx, first, int64_t{used} * kDescriptorBytes)) return kSearchDamaged;
    TBigListDescriptor d{};
    auto probe = [&](int32_t at) {
        uint8_t bytes[kDescriptorBytes];
        if (DbFileRead(ctx.PostingFile, first + int64_t{at - 1} * kDescriptorBytes, bytes, kDescriptorBytes) !=
            kDescriptorBytes) {
            return false;
        }
        DecodeDescriptor(bytes, d);
        return true;
    };
    int32_t lo = 0;
    int c = -1;
    const bool searched = SearchEntries(used, lo, c, [&](int32_t at, int& order) {
        if (!probe(at)) return false;
        order = ComparePostings(d.First, p);
        return true;
    });
    if (!searched) return kSearchDamaged;
    // The data block searched is the last one whose First is not greater
    // than p (the first one when p sorts before every First).
    const int32_t k = (c > 0 && lo > 1) ? lo - 1 : lo;
    if (!probe(k)) return kSearchDamaged;
    if (d.BlockHigh == -1 || d.Block() < 0) return kSearchDamaged;  // a descriptor without data block
    offset = d.Block();
    return FindPostingInBlock(ctx, p, position, offset);
}

namespace {

// Searches p block after block from the block at offset, to the first one
// holding a posting not below p or to the chain's end (offset follows).
int WalkChainFrom(TTermContext& ctx, int64_t& offset, const TPosting& p, int32_t& position) {
    TWalkBound bound;
    for (;;) {
        if (!bound.Step(ctx)) return kSearchDamaged;
        const int r = FindPostingInBlock(ctx, p, position, offset);
        if (r >= 0 || r == kSearchDamaged || ctx.Block.EndsChain()) return r;
        offset = ctx.Block.Next();
    }
}

}  // namespace

int FindPostingInChain(TTermContext& ctx, int64_t first, const TPosting& p, int32_t& position, int64_t& offset,
                       bool mustFind) {
    const int64_t start = ChainWalkStart(ctx, first, p);
    offset = start;
    const int r = WalkChainFrom(ctx, offset, p, position);
    // A hint saves reads; it never makes a posting of the chain go unfound.
    if (r == 0 || !mustFind || start == first) return r;
    offset = first;
    return WalkChainFrom(ctx, offset, p, position);
}

int32_t FindPosting(TDbSpace& space, const char* term, const TPosting& p, bool hinted) {
    if (term == nullptr) return kTermNotFound;
    const size_t n = std::strlen(term);
    std::string buffer(n + 1 > kKeyBufferSize ? n + 1 : kKeyBufferSize, '\0');
    std::memcpy(buffer.data(), term, n);
    const int32_t found = FindTerm(space, buffer.data(), false);
    if (found != kOk) return found;
    TTermContext* ctxp = SelectTermContext(space);
    if (ctxp == nullptr) return kInvertedFileError;
    TTermContext& ctx = *ctxp;
    // The search of p below starts from the cursor as the lookup prepared it
    // (the count, no current posting).
    if (ctx.PostingsPending) PreparePendingPostings(space, ctx);
    int64_t offset = CursorTermOffset(ctx);
    if (offset < 0 || !ReadBlockHeader(ctx, offset, ctx.Block)) return EndStream(ctx);
    ctx.BlockOffset = offset;
    if (ctx.Block.Total < 1) return kTermNotFound;
    int32_t position = 0;
    int r;
    if (ctx.Block.IsBigList()) {
        r = FindPostingInBigList(ctx, offset, p, position);
    } else if (hinted) {
        const int64_t first = offset;
        r = FindPostingInChain(ctx, first, p, position, offset, false);
    } else {
        r = WalkChainFrom(ctx, offset, p, position);
    }
    if (r == kSearchDamaged) return EndStream(ctx);
    ctx.BlocksWalked = 0;
    if (ComparePostings(p, ctx.Current) > 0) {
        // Every posting of the block searched is smaller. A step delivers the
        // posting after them (a big list's next data block), which is found
        // only when it equals p; otherwise it is the next greater one.
        const int32_t stepped = NextPosting(space);
        if (stepped != kOk) return stepped;
        return ComparePostings(ctx.Current, p) == 0 ? 0 : 1;
    }
    return r;
}

}  // namespace tolma
