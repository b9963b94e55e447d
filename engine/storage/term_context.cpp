// Opening, closing and routing of the inverted file, and the checked reads and
// writes shared by the dictionary, posting and writer units.
#include "engine/storage/term_context.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/foundation/file_access.h"
#include "engine/foundation/text_list.h"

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

int32_t OpenInvertedFile(TDbSpace& space, const char* path, int32_t mode) {
    CloseInvertedFile(space);
    if (path == nullptr) return kInvertedFileError;
    try {
        const std::string base(path);
        TTermContext* ctx = OpenTermContext(base, ".n01", ".l01", ".ifp", mode);
        if (ctx == nullptr) return kInvertedFileError;
        space.TermContexts[0] = ctx;
        const size_t n = base.size();
        space.InvPath = static_cast<char*>(std::malloc(n + 1));
        if (space.InvPath == nullptr) throw std::bad_alloc();
        std::memcpy(space.InvPath, base.c_str(), n + 1);

        if (space.BoundaryTerms == nullptr) return kOk;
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
        return kOk;
    } catch (...) {
        CloseInvertedFile(space);
        return kInvertedFileError;
    }
}

int32_t TermPartOf(TDbSpace& space, const char* term) noexcept {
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

TTermContext* SelectTermContext(TDbSpace& space) noexcept {
    if (space.Partitioned != 0 && space.CurrentPart >= 1 && space.CurrentPart <= kPartCount) {
        return space.TermContexts[space.CurrentPart];
    }
    space.CurrentPart = 0;
    return space.TermContexts[0];
}

// ---- Checked file access -------------------------------------------------

bool ReadNode(int file, int32_t number, TTermNode& node, bool wantNumber) noexcept {
    if (number < 1) return false;
    const int64_t offset = (int64_t{number} - 1) * kNodeSize;
    if (DbFileRead(file, offset, node.Bytes, kNodeSize) != kNodeSize) return false;
    if (!DecodeNode(node)) return false;
    return !wantNumber || node.Number == number;
}

Status WriteNode(int file, int32_t number, TTermNode& node) noexcept {
    if (number < 1) return kInvertedFileError;
    EncodeNode(node);
    const int64_t offset = (int64_t{number} - 1) * kNodeSize;
    return DbFileWrite(file, offset, node.Bytes, kNodeSize) == kNodeSize ? kOk : kInvertedFileError;
}

int32_t ReadRootWord(int indexFile) noexcept {
    uint8_t word[4];
    const int64_t got = DbFileRead(indexFile, 0, word, 4);
    if (got < 0) return -1;
    if (got < 4) return 0;
    return DecodeRootWord(word);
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
    uint8_t bytes[kBlockHeaderBytes];
    if (DbFileRead(ctx.PostingFile, offset, bytes, kBlockHeaderBytes) != kBlockHeaderBytes) return false;
    return DecodeBlockHeader(bytes, h);
}

Status WriteBlockHeader(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h) noexcept {
    if (offset < 0) return kInvertedFileError;
    uint8_t bytes[kBlockHeaderBytes];
    EncodeBlockHeader(h, bytes);
    return DbFileWrite(ctx.PostingFile, offset, bytes, kBlockHeaderBytes) == kBlockHeaderBytes
               ? kOk
               : kInvertedFileError;
}

bool ReadPostings(TTermContext& ctx, int64_t offset, int32_t count, TPosting* out) noexcept {
    if (count <= 0) return count == 0;
    const int64_t bytes = int64_t{count} * kPostingBytes;
    if (!WithinPostingFile(ctx, offset, bytes)) return false;
    // A posting takes 16 bytes on disk and in memory: read the disk bytes into
    // the output array and decode each posting in place.
    auto* raw = reinterpret_cast<uint8_t*>(out);
    if (DbFileRead(ctx.PostingFile, offset, raw, bytes) != bytes) return false;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t disk[kPostingBytes];
        std::memcpy(disk, raw + int64_t{i} * kPostingBytes, kPostingBytes);
        DecodePosting(disk, out[i]);
    }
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
    ctx.Path.clear();
    ctx.Total = 0;
    ctx.PostingIndex = -1;
}

}  // namespace tolma
