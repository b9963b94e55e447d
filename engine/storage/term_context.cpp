// Opening, closing and routing of the inverted file, and the checked reads and
// writes shared by the dictionary, posting and writer units.
#include "engine/storage/term_context.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/journal/file_access.h"
#include "engine/journal/file_mapping.h"
#include "engine/foundation/text_list.h"
#include "engine/journal/write_journal.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/writer_lock.h"

namespace tolma {
namespace {

void CloseFiles(TTermContext& ctx) noexcept {
    DbFileClose(ctx.IndexFile);
    DbFileClose(ctx.LeafFile);
    DbFileClose(ctx.PostingFile);
    ctx.IndexFile = ctx.LeafFile = ctx.PostingFile = -1;
}

// Opens the three files base + suffix into a new term context; null when one
// of them cannot be opened (nothing then stays open).
TTermContext* OpenTermContext(const std::string& base, const char* n01, const char* l01,
                              const char* ifp, int32_t mode) {
    auto* ctx = new TTermContext();
    ctx->IndexFile = DbFileOpen((base + n01).c_str(), mode);
    if (ctx->IndexFile >= 0) ctx->LeafFile = DbFileOpen((base + l01).c_str(), mode);
    if (ctx->LeafFile >= 0) ctx->PostingFile = DbFileOpen((base + ifp).c_str(), mode);
    if (ctx->PostingFile < 0) {
        CloseFiles(*ctx);
        delete ctx;
        return nullptr;
    }
    const int32_t root = ReadRootWord(ctx->IndexFile);
    ctx->Root = root > 0 ? root : 0;
    ctx->CacheIndexNodes = mode == kInvModeRead;
    ctx->PostingFileSize = DbFileSize(ctx->PostingFile);
    if (ctx->PostingFileSize < 0) ctx->PostingFileSize = 0;
    return ctx;
}

void FreeTermContext(TTermContext*& ctx) noexcept {
    if (ctx == nullptr) return;
    CloseFiles(*ctx);
    delete ctx;
    ctx = nullptr;
}

}  // namespace

int32_t OpenInvertedPart(TDbSpace& space, const char* path, int32_t n, int32_t mode) {
    if (n < 1 || n > kPartCount || path == nullptr) return kInvertedFileError;
    CloseInvertedPart(space, n);
    const std::string suffix = std::to_string(n);
    const std::string n01 = ".n01_" + suffix, l01 = ".l01_" + suffix, ifp = ".ifp_" + suffix;
    TTermContext* ctx = OpenTermContext(path, n01.c_str(), l01.c_str(), ifp.c_str(), mode);
    if (ctx == nullptr) return kInvertedFileError;
    space.TermContexts[n] = ctx;
    return kOk;
}

void CloseInvertedPart(TDbSpace& space, int32_t n) noexcept {
    if (n < 0 || n > kPartCount) return;
    FreeTermContext(space.TermContexts[n]);
}

void CloseInvertedFile(TDbSpace& space) noexcept {
    // Every part slot is closed, whatever the flag says, so that no context
    // can outlive the file it belongs to.
    for (int32_t n = 1; n <= kPartCount; ++n) CloseInvertedPart(space, n);
    space.CurrentPart = 0;
    space.Partitioned = 0;
    if (space.BoundaryTerms != nullptr) space.BoundaryTerms->Clear();
    FreeTermContext(space.TermContexts[0]);
    std::free(space.InvPath);
    space.InvPath = nullptr;
}

namespace {

// OpenInvertedFile with the folding given (folding not null) or, for a
// reading open without an index definition, read from the folding file.
int32_t OpenInvertedFileFolded(TDbSpace& space, const char* path, int32_t mode, const uint8_t* folding) {
    CloseInvertedFile(space);
    if (path == nullptr) return kInvertedFileError;
    try {
        const std::string base(path);
        // Frames a stopped writer (or a power loss) left in the database's
        // journal are replayed before the files are read (or their replay by
        // another process is waited for).
        if (AwaitJournalRecovery(DatabaseMutexName(std::string_view(base)), JournalPathOfOpenFile(-1, base)) != kOk)
            return kInvertedFileError;
        TTermContext* ctx = OpenTermContext(base, ".n01", ".l01", ".ifp", mode);
        if (ctx == nullptr) return kInvertedFileError;
        space.TermContexts[0] = ctx;
        const size_t n = base.size();
        space.InvPath = static_cast<char*>(std::malloc(n + 1));
        if (space.InvPath == nullptr) throw std::bad_alloc();
        std::memcpy(space.InvPath, base.c_str(), n + 1);
        // A reader looks terms up in the form the database's terms were
        // made in: the folding file beside the inverted file, unless the
        // context was given an index definition, whose folding holds.
        if (folding != nullptr) {
            space.LetterFolding = *folding;
        } else if (mode == kInvModeRead && space.FstPath == nullptr) {
            space.LetterFolding = LoadLetterFolding(DatabaseNameOf(base), base);
        }
        AttachDatabaseJournal(space);

        if (space.BoundaryTerms == nullptr) return kOk;
        ctx->PartsSeen = TruncationCount();  // before the parts are looked for
        space.BoundaryTerms->LoadFromFile((base + ".inv").c_str());
        if (space.BoundaryTerms->Count != kPartCount - 1) {
            space.BoundaryTerms->Clear();
            return kOk;
        }
        int32_t opened = 0;
        while (opened < kPartCount && OpenInvertedPart(space, path, opened + 1, mode) == kOk) ++opened;
        if (opened == kPartCount) {
            space.Partitioned = 1;
        } else {
            for (int32_t k = 1; k <= opened; ++k) CloseInvertedPart(space, k);
            space.BoundaryTerms->Clear();
        }
        if (space.Partitioned != 0) AttachDatabaseJournal(space);
        return kOk;
    } catch (...) {
        CloseInvertedFile(space);
        return kInvertedFileError;
    }
}

}  // namespace

int32_t OpenInvertedFile(TDbSpace& space, const char* path, int32_t mode) {
    return OpenInvertedFileFolded(space, path, mode, nullptr);
}

int32_t OpenInvertedFile(TDbSpace& space, const char* path, int32_t mode, uint8_t folding) {
    return OpenInvertedFileFolded(space, path, mode, &folding);
}

namespace {

// True when a file of the part contexts was removed since they were opened.
bool PartRemoved(const TDbSpace& space) noexcept {
    for (int32_t n = 1; n <= kPartCount; ++n) {
        const TTermContext* part = space.TermContexts[n];
        if (part == nullptr) return true;
        for (const int fd : {part->IndexFile, part->LeafFile, part->PostingFile}) {
            struct stat st;
            if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return true;
        }
    }
    return false;
}

// An emptying removes the part files of a ten-part inverted file (then its
// boundary file), which is a single file from then on: a context that opened
// it in parts looks at them again whenever the shared counter moved (a
// removal steps it), and reads the single file once one of them is gone.
void FollowPartRemovals(TDbSpace& space) noexcept {
    TTermContext* single = space.TermContexts[0];
    const uint64_t now = TruncationCount();
    if (single == nullptr || now == single->PartsSeen) return;
    single->PartsSeen = now;
    if (!PartRemoved(space)) return;
    for (int32_t n = 1; n <= kPartCount; ++n) CloseInvertedPart(space, n);
    space.Partitioned = 0;
    space.CurrentPart = 0;
    if (space.BoundaryTerms != nullptr) space.BoundaryTerms->Clear();
}

}  // namespace

int32_t TermPartOf(TDbSpace& space, const char* term) noexcept {
    if (space.Partitioned != 0) FollowPartRemovals(space);
    if (space.Partitioned == 0 || space.BoundaryTerms == nullptr) {
        space.CurrentPart = 0;
        return 0;
    }
    int32_t index = 0;
    space.BoundaryTerms->FindUtf8(term != nullptr ? term : "", index);
    if (index < 0) index = 0;
    if (index > kPartCount - 1) index = kPartCount - 1;
    space.CurrentPart = index + 1;
    return space.CurrentPart;
}


// ---- Checked file access -------------------------------------------------

bool ReadNode(int file, int32_t number, TTermNode& node, bool wantNumber) noexcept {
    if (number < 1) return false;
    const int64_t offset = (int64_t{number} - 1) * kNodeSize;
    if (DbFileRead(file, offset, node.Bytes, kNodeSize) != kNodeSize) return false;
    if (!DecodeNode(node)) return false;
    return !wantNumber || node.Number == number;
}

namespace {

Status WriteNodeToFile(int file, int32_t number, TTermNode& node) noexcept {
    if (number < 1) return kInvertedFileError;
    EncodeNode(node);
    const int64_t offset = (int64_t{number} - 1) * kNodeSize;
    return DbFileWrite(file, offset, node.Bytes, kNodeSize) == kNodeSize ? kOk : kWriteFailed;
}

bool ReadKeptNode(TTermContext& ctx, int file, std::unordered_map<int32_t, TTermNode>* kept, int32_t number,
                  TTermNode& node, bool wantNumber) noexcept {
    if (kept != nullptr) {
        const auto it = kept->find(number);
        if (it != kept->end()) {
            node = it->second;
            return true;
        }
    }
    if (number < 1) return false;
    const int64_t got = DbFileRead(file, (int64_t{number} - 1) * kNodeSize, node.Bytes, kNodeSize);
    if (got < 0) ctx.ReadFailed = true;
    if (got != kNodeSize || !DecodeNode(node) || (wantNumber && node.Number != number)) return false;
    if (kept != nullptr) {
        if (kept->size() >= kKeptLeavesMax) kept->clear();
        try {
            kept->insert_or_assign(number, node);
        } catch (...) {
            ctx.Kept.reset();  // without memory the batch reads again
        }
    }
    return true;
}

Status WriteKeptNode(TTermContext& ctx, int file, bool index, int32_t number, TTermNode& node) noexcept {
    if (Status st = SyncInvertedFiles(ctx, index || ctx.OrderEveryWrite); st != kOk) return st;
    ++ctx.WritesMade;
    const Status st = WriteNodeToFile(file, number, node);
    if (st != kOk) {
        WriteFailed(ctx);
        return st;
    }
    // A reading context that writes (its descriptors replaced) must not route
    // later lookups through nodes this write has changed, nor take a leaf for
    // sound without looking.
    ctx.IndexCache.Clear();
    ctx.SoundLeaves.Clear();
    if (ctx.Kept != nullptr) {
        auto& kept = index ? ctx.Kept->IndexNodes : ctx.Kept->Leaves;
        if (kept.size() >= kKeptLeavesMax && kept.count(number) == 0) kept.clear();
        try {
            kept.insert_or_assign(number, node);
        } catch (...) {
            ctx.Kept.reset();
        }
    }
    return kOk;
}

}  // namespace

void WriteFailed(TTermContext& ctx) noexcept {
    ctx.Kept.reset();
    ctx.IndexCache.Clear();
    ctx.SoundLeaves.Clear();
    // What the context learnt of the files goes with the kept state: the
    // change left half made is repaired before the next one.
    ctx.ChainHints.Clear();
    ctx.NeedsRecovery = true;
}

Status SyncInvertedFiles(TTermContext& ctx, bool nodes) noexcept {
    if (Durability() == TDurability::kNone) return kOk;
    if (DbFileSync(ctx.PostingFile) && (!nodes || (DbFileSync(ctx.LeafFile) && DbFileSync(ctx.IndexFile)))) return kOk;
    WriteFailed(ctx);
    return kWriteFailed;
}

Status SettleInvertedFiles(TTermContext& ctx) noexcept {
    return Durability() == TDurability::kFull ? SyncInvertedFiles(ctx, true) : kOk;
}

bool ReadIndexNode(TTermContext& ctx, int32_t number, TTermNode& node) noexcept {
    return ReadKeptNode(ctx, ctx.IndexFile, ctx.Kept ? &ctx.Kept->IndexNodes : nullptr, number, node, number > 1);
}

bool ReadLeafNode(TTermContext& ctx, int32_t number, TTermNode& node) noexcept {
    return ReadKeptNode(ctx, ctx.LeafFile, ctx.Kept ? &ctx.Kept->Leaves : nullptr, number, node, true);
}

int VisitLeafNode(TTermContext& ctx, int32_t number, void (*visit)(const uint8_t* image, void* arg) noexcept,
                  void* arg, TReadState* state) noexcept {
    if (state != nullptr) *state = TReadState{};
    if (ctx.Kept != nullptr || number < 1) return 0;
    const int visited = DbFileVisit(ctx.LeafFile, (int64_t{number} - 1) * kNodeSize, kNodeSize, visit, arg, state);
    if (visited < 0) ctx.ReadFailed = true;
    return visited;
}

Status WriteIndexNode(TTermContext& ctx, int32_t number, TTermNode& node) noexcept {
    if (number == 1) {
        // Node 1's first word is the root word: keep the current root there.
        const int32_t root = ReadRoot(ctx);
        if (root < 0) return kWriteFailed;
        if (root > 0) node.Number = root;
    }
    return WriteKeptNode(ctx, ctx.IndexFile, true, number, node);
}

const TTermNode* KeptIndexNode(TTermContext& ctx, int32_t number) noexcept {
    if (ctx.Kept == nullptr) return nullptr;
    const auto it = ctx.Kept->IndexNodes.find(number);
    return it == ctx.Kept->IndexNodes.end() ? nullptr : &it->second;
}

Status WriteLeafNode(TTermContext& ctx, int32_t number, TTermNode& node) noexcept {
    return WriteKeptNode(ctx, ctx.LeafFile, false, number, node);
}

int32_t ReadRootWord(int indexFile) noexcept {
    uint8_t word[4];
    const int64_t got = DbFileRead(indexFile, 0, word, 4);
    if (got < 0) return -1;
    if (got < 4) return 0;
    return DecodeRootWord(word);
}

int32_t ReadRoot(TTermContext& ctx) noexcept {
    if (ctx.Kept != nullptr && ctx.Kept->Root >= 0) return ctx.Kept->Root;
    const int32_t root = ReadRootWord(ctx.IndexFile);
    if (root < 0) ctx.ReadFailed = true;
    if (ctx.Kept != nullptr && root >= 0) ctx.Kept->Root = root;
    return root;
}

Status WriteRoot(TTermContext& ctx, int32_t root) noexcept {
    if (Status st = SyncInvertedFiles(ctx, true); st != kOk) return st;
    uint8_t word[4];
    EncodeRootWord(root, word);
    ++ctx.WritesMade;
    if (DbFileWrite(ctx.IndexFile, 0, word, 4) != 4) {
        WriteFailed(ctx);
        return kWriteFailed;
    }
    ctx.IndexCache.Clear();
    ctx.SoundLeaves.Clear();
    if (ctx.Kept != nullptr) {
        ctx.Kept->Root = root;
        // The kept image of node 1 carries the root word as its Number.
        const auto it = ctx.Kept->IndexNodes.find(1);
        if (it != ctx.Kept->IndexNodes.end()) {
            it->second.Number = root;
            EncodeRootWord(root, it->second.Bytes);
        }
    }
    return kOk;
}

int64_t FileSizeOf(TTermContext& ctx, int which) noexcept {
    if (which < 0 || which > 2) return -1;
    if (ctx.Kept != nullptr && ctx.Kept->Sizes[which] >= 0) return ctx.Kept->Sizes[which];
    const int file = which == 0 ? ctx.IndexFile : which == 1 ? ctx.LeafFile : ctx.PostingFile;
    const int64_t size = DbFileSize(file);
    if (ctx.Kept != nullptr) ctx.Kept->Sizes[which] = size;
    return size;
}

void NoteFileSize(TTermContext& ctx, int which, int64_t size) noexcept {
    if (which == 2 && size > ctx.PostingFileSize) ctx.PostingFileSize = size;
    // Only a size already known grows: a write inside the file says nothing
    // about where the file ends.
    if (ctx.Kept != nullptr && which >= 0 && which <= 2 && ctx.Kept->Sizes[which] >= 0 &&
        size > ctx.Kept->Sizes[which]) {
        ctx.Kept->Sizes[which] = size;
    }
}

Status WritePostingFile(TTermContext& ctx, int64_t offset, const void* bytes, int64_t count) noexcept {
    // The postings the cursor holds may be of a block this write changes.
    ctx.LoadedOffset = -1;
    ++ctx.WritesMade;
    if (DbFileWrite(ctx.PostingFile, offset, bytes, count) != count) {
        WriteFailed(ctx);
        return kWriteFailed;
    }
    NoteFileSize(ctx, 2, offset + count);
    return kOk;
}

bool WithinPostingFile(TTermContext& ctx, int64_t offset, int64_t bytes) noexcept {
    if (offset < 0 || bytes < 0 || offset > INT64_MAX - bytes) return false;
    if (offset + bytes <= ctx.PostingFileSize) return true;
    const int64_t size = DbFileSize(ctx.PostingFile);
    if (size >= 0) ctx.PostingFileSize = size;
    return offset + bytes <= ctx.PostingFileSize;
}

bool ReadBlockHeader(TTermContext& ctx, int64_t offset, TPostingBlockHeader& h) noexcept {
    if (offset < 0) return false;
    if (const TKeptBlock* kept = KeptBlock(ctx, offset); kept != nullptr) {
        h = kept->Header;
        return true;
    }
    uint8_t bytes[kBlockHeaderBytes];
    const int64_t got = DbFileRead(ctx.PostingFile, offset, bytes, kBlockHeaderBytes);
    if (got < 0) ctx.ReadFailed = true;
    if (got != kBlockHeaderBytes) return false;
    if (!DecodeBlockHeader(bytes, h)) return false;
    if (ctx.Kept != nullptr) KeepBlock(ctx, offset, h, nullptr);
    return true;
}

namespace {

// The kept image of the block at offset follows a write of its header h.
void KeepWrittenHeader(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h) noexcept {
    if (ctx.Kept != nullptr) {
        TKeptBlock* kept = ctx.Kept->Blocks.Find(offset);
        if (kept != nullptr && kept->Header.Used == h.Used) {
            // Only the counts changed: the kept postings stay valid.
            kept->Header = h;
        } else {
            KeepBlock(ctx, offset, h, nullptr);
        }
    }
}

}  // namespace

Status WriteBlockHeader(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h) noexcept {
    if (offset < 0) return kInvertedFileError;
    uint8_t bytes[kBlockHeaderBytes];
    EncodeBlockHeader(h, bytes);
    if (Status st = WritePostingFile(ctx, offset, bytes, kBlockHeaderBytes); st != kOk) return st;
    KeepWrittenHeader(ctx, offset, h);
    return kOk;
}

Status WriteBlockTotal(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h) noexcept {
    if (offset < 0) return kInvertedFileError;
    uint8_t bytes[kBlockHeaderBytes];
    EncodeBlockHeader(h, bytes);
    constexpr int64_t kTotalAt = 8;  // the Total word within the header
    if (Status st = WritePostingFile(ctx, offset + kTotalAt, bytes + kTotalAt, 4); st != kOk) return st;
    KeepWrittenHeader(ctx, offset, h);
    return kOk;
}

namespace {

// The kept record of the block at offset with header h and its last posting
// (postings dropped), or null when nothing is kept (no batch, or no memory).
TKeptBlock* KeepHeader(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h, const TPosting* last) noexcept {
    if (ctx.Kept == nullptr) return nullptr;
    try {
        auto& blocks = ctx.Kept->Blocks;
        if (blocks.Size() >= kKeptBlocksMax && blocks.Find(offset) == nullptr) blocks.Clear();
        TKeptBlock& k = blocks.Get(offset);
        k.Header = h;
        k.HaveLast = last != nullptr && h.Used >= 1;
        if (k.HaveLast) k.Last = *last;
        k.HavePostings = false;
        k.Postings.clear();
        return &k;
    } catch (...) {
        ctx.Kept.reset();
        return nullptr;
    }
}

// Whether a kept block also keeps its postings.
bool KeepsPostings(const TPostingBlockHeader& h) noexcept { return h.Capacity <= kKeptPostingsMax && h.Used >= 0; }

}  // namespace

void KeepBlock(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h, const TPosting* last) noexcept {
    KeepHeader(ctx, offset, h, last);
}

void KeepBlockPostings(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h, const TPosting* postings) noexcept {
    TKeptBlock* k = KeepHeader(ctx, offset, h, h.Used >= 1 ? &postings[h.Used - 1] : nullptr);
    if (k == nullptr || !KeepsPostings(h)) return;
    try {
        k->Postings.assign(postings, postings + h.Used);
        k->HavePostings = true;
    } catch (...) {
        ctx.Kept.reset();
    }
}

void KeepBlockDiskPostings(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h, const uint8_t* disk) noexcept {
    if (ctx.Kept == nullptr) return;
    TPosting last{};
    if (h.Used >= 1) DecodePosting(disk + int64_t{h.Used - 1} * kPostingBytes, last);
    TKeptBlock* k = KeepHeader(ctx, offset, h, h.Used >= 1 ? &last : nullptr);
    if (k == nullptr || !KeepsPostings(h)) return;
    try {
        k->Postings.resize(static_cast<size_t>(h.Used));
        for (int32_t i = 0; i < h.Used; ++i) DecodePosting(disk + int64_t{i} * kPostingBytes, k->Postings[static_cast<size_t>(i)]);
        k->HavePostings = true;
    } catch (...) {
        ctx.Kept.reset();
    }
}

void ForgetBlock(TTermContext& ctx, int64_t offset) noexcept {
    if (ctx.Kept != nullptr) ctx.Kept->Blocks.Erase(offset);
}

const TKeptBlock* KeptBlock(TTermContext& ctx, int64_t offset) noexcept {
    if (ctx.Kept == nullptr) return nullptr;
    return ctx.Kept->Blocks.Find(offset);
}

bool ReadPostings(TTermContext& ctx, int64_t offset, int32_t count, TPosting* out) noexcept {
    if (count <= 0) return count == 0;
    const int64_t bytes = int64_t{count} * kPostingBytes;
    if (!WithinPostingFile(ctx, offset, bytes)) return false;
    // A posting takes 16 bytes on disk and in memory: read the disk bytes into
    // the output array and decode the postings in place.
    auto* raw = reinterpret_cast<uint8_t*>(out);
    if (DbFileRead(ctx.PostingFile, offset, raw, bytes) != bytes) return false;
    DecodePostings(raw, count, out);
    return true;
}

bool TWalkBound::Step(TTermContext& ctx) noexcept {
    ++Steps;
    if (Steps <= ctx.PostingFileSize / kBlockHeaderBytes + 1) return true;
    const int64_t size = DbFileSize(ctx.PostingFile);
    if (size > ctx.PostingFileSize) ctx.PostingFileSize = size;
    return Steps <= ctx.PostingFileSize / kBlockHeaderBytes + 1;
}

void ResetCursor(TTermContext& ctx) noexcept {
    ctx.LoadedOffset = -1;
    ctx.Path.clear();
    ctx.LeafUnread = 0;
    ctx.Total = 0;
    ctx.PostingIndex = -1;
    ctx.PostingsPending = false;
}

}  // namespace tolma
