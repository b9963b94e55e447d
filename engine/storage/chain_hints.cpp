// Chain hints: search starts inside long chains, kept between sessions.
#include "engine/storage/chain_hints.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "engine/journal/file_access.h"
#include "engine/foundation/key_order.h"
#include "engine/storage/inverted_codec.h"

namespace tolma {
namespace {

// More hints than this are forgotten at once (they only save reads).
constexpr size_t kChainHintsMax = 1u << 20;

// What identifies a file as a session left it.
struct TFileStamp {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    int64_t ModifiedSec = 0;
    int64_t ModifiedNsec = 0;

    bool operator==(const TFileStamp& o) const noexcept {
        return Device == o.Device && Inode == o.Inode && Size == o.Size && ModifiedSec == o.ModifiedSec &&
               ModifiedNsec == o.ModifiedNsec;
    }
};

bool StampFile(int file, TFileStamp& stamp) noexcept {
    struct stat st {};
    if (file < 0 || gFileOps->FStat(file, &st) != 0) return false;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.ModifiedSec = st.st_mtim.tv_sec;
    stamp.ModifiedNsec = st.st_mtim.tv_nsec;
    return true;
}

// ".n01", ".l01", ".ifp" and the control header of ".ifp".
struct TFilesStamp {
    TFileStamp Files[3];
    uint8_t Header[kIfpHeaderBytes] = {};

    bool operator==(const TFilesStamp& o) const noexcept {
        return Files[0] == o.Files[0] && Files[1] == o.Files[1] && Files[2] == o.Files[2] &&
               std::memcmp(Header, o.Header, sizeof Header) == 0;
    }
};

bool StampOf(const TTermContext& ctx, TFilesStamp& stamp) noexcept {
    return StampFile(ctx.IndexFile, stamp.Files[0]) && StampFile(ctx.LeafFile, stamp.Files[1]) &&
           StampFile(ctx.PostingFile, stamp.Files[2]) &&
           DbFileRead(ctx.PostingFile, 0, stamp.Header, kIfpHeaderBytes) == kIfpHeaderBytes;
}

struct TSavedHints {
    TFilesStamp Stamp;
    TOffsetMap Hints;
    std::unique_ptr<TKeptState> Kept;
};

struct THintStore {
    std::mutex Lock;
    std::unordered_map<std::string, TSavedHints> Saved;
};

THintStore& Store() {
    static THintStore store;
    return store;
}

}  // namespace

int64_t ChainWalkStart(TTermContext& ctx, int64_t first, const TPosting& p) noexcept {
    const int64_t block = ctx.ChainHints.Find(first);
    // Every later block of a chain was appended after its first one.
    if (block <= first) return first;
    if (const TKeptBlock* kept = KeptBlock(ctx, block);
        kept != nullptr && kept->HavePostings && !kept->Postings.empty() && !kept->Header.IsBigList()) {
        return ComparePostings(kept->Postings.front(), p) < 0 ? block : first;
    }
    uint8_t bytes[kBlockHeaderBytes + kPostingBytes];
    TPostingBlockHeader h;
    TPosting head;
    if (block < kIfpHeaderBytes || !WithinPostingFile(ctx, block, sizeof bytes) ||
        DbFileRead(ctx.PostingFile, block, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes) ||
        !DecodeBlockHeader(bytes, h) || h.IsBigList() || h.Used < 1) {
        return first;
    }
    DecodePosting(bytes + kBlockHeaderBytes, head);
    if (!PostingIsValid(head) || ComparePostings(head, p) >= 0) return first;
    return block;
}

void NoteChainBlock(TTermContext& ctx, int64_t first, int64_t block) noexcept {
    try {
        if (ctx.ChainHints.Size() >= kChainHintsMax) ctx.ChainHints.Clear();
        ctx.ChainHints.Set(first, block);
    } catch (...) {
        ctx.ChainHints.Clear();
    }
}

void SaveChainHints(TTermContext& ctx, const std::string& key, bool keptState) noexcept {
    try {
        TSavedHints saved;
        if (ctx.NeedsRecovery || !StampOf(ctx, saved.Stamp)) {
            DropChainHints(key);
            return;
        }
        saved.Hints = std::move(ctx.ChainHints);
        ctx.ChainHints.Clear();
        if (keptState) saved.Kept = std::move(ctx.Kept);
        THintStore& store = Store();
        std::lock_guard<std::mutex> guard(store.Lock);
        store.Saved[key] = std::move(saved);
    } catch (...) {
        DropChainHints(key);
    }
}

void LoadChainHints(TTermContext& ctx, const std::string& key, bool keptState) noexcept {
    ctx.ChainHints.Clear();
    try {
        TFilesStamp now;
        const bool stamped = StampOf(ctx, now);
        THintStore& store = Store();
        std::lock_guard<std::mutex> guard(store.Lock);
        const auto it = store.Saved.find(key);
        if (it == store.Saved.end()) return;
        if (stamped && it->second.Stamp == now) {
            ctx.ChainHints = std::move(it->second.Hints);
            if (keptState && it->second.Kept != nullptr) {
                // Blocks change in place (a posting added to a block with
                // room, a deletion) without touching the control header, and
                // a file's modification time may not move for a write in the
                // same clock tick: what was kept of blocks is read again.
                // Nodes, root word and sizes change only with an append,
                // which the control header shows.
                ctx.Kept = std::move(it->second.Kept);
                ctx.Kept->Blocks.Clear();
            }
        }
        store.Saved.erase(it);
    } catch (...) {
        ctx.ChainHints.Clear();
    }
}

void DropChainHints(const std::string& key) noexcept {
    try {
        THintStore& store = Store();
        std::lock_guard<std::mutex> guard(store.Lock);
        store.Saved.erase(key);
    } catch (...) {
    }
}

}  // namespace tolma
