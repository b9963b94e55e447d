/*
 * Builds, resets and tears down database contexts. CreateContext zero-fills a context, sets every
 * part handle to -1, then allocates its lists and buffers, and hands any half-built context to
 * DestroyContext. DestroyContext closes the files before freeing texts, lists and buffers; the
 * fields a half-built context never set are null, and freeing null does nothing. MakeDummyContext
 * replaces the master file with one that has no files and a single shelf.
 */
#include "engine/storage/db_context.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/config/library_config.h"
#include "engine/foundation/int_list.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_list.h"
#include "engine/storage/master_file.h"
#include "engine/storage/term_context.h"

namespace tolma {

namespace {

// Uses calloc so the buffers start zero-filled and std::free can release them.
char* AllocZeroed(size_t bytes) { return static_cast<char*>(std::calloc(bytes, 1)); }

// Swallows anything a destructor throws, which keeps DestroyContext noexcept. The pointer is set
// to null so a second call deletes nothing.
template <typename T>
void DeleteQuietly(T*& p) noexcept {
    try {
        delete p;
    } catch (...) {
    }
    p = nullptr;
}

void FreeText(char*& text) noexcept {
    std::free(text);
    text = nullptr;
}

}  // namespace

TDbSpace* CreateContext() noexcept {
    // calloc leaves every pointer null and every count 0. The part handles need -1 (no open file)
    // rather than 0, so they are set next.
    auto* space = static_cast<TDbSpace*>(std::calloc(1, sizeof(TDbSpace)));
    if (space == nullptr) return nullptr;
    for (TMasterPart& part : space->Parts) {
        part.MstHandle = -1;
        part.XrfHandle = -1;
    }
    // If any allocation throws, DestroyContext deletes the lists already made; the rest are still
    // null.
    try {
        space->BoundaryTerms = new TPList();
        space->FstFormats = new TPList();
        space->FstMethods = new TPList();
        space->StopWords = new TPList();
        space->SpareList = new TPList();
        space->FstAllFormats = new TPList();
        space->FstAllMethods = new TPList();
        space->IfsTags = new TIntList();
        space->IfsLineLists = new TOwnedIntLists();
    } catch (...) {
        DestroyContext(space);
        return nullptr;
    }
    // Each buffer gets capacity + 1 bytes, so a 32000-byte text still has room for its terminating
    // zero.
    space->ReadBuffer = reinterpret_cast<uint8_t*>(AllocZeroed(kContextBufferCapacity + 1));
    space->ReadCapacity = kContextBufferCapacity;
    space->FormatText = AllocZeroed(kContextBufferCapacity + 1);
    space->FormatCapacity = kContextBufferCapacity;
    space->OutputText = AllocZeroed(kContextBufferCapacity + 1);
    space->OutputCapacity = kContextBufferCapacity;
    // A single check covers all three buffers, since DestroyContext frees whichever ones were
    // allocated.
    if (!space->ReadBuffer || !space->FormatText || !space->OutputText) {
        DestroyContext(space);
        return nullptr;
    }
    return space;
}

void DestroyContext(TDbSpace* space) noexcept {
    if (space == nullptr) return;
    if (space->MasterFile != nullptr) CloseMasterFile(*space);
    CloseInvertedFile(*space);
    FreeText(space->OutputText);
    FreeText(space->FormatText);
    FreeText(space->FormatName);
    FreeText(space->FstPath);
    FreeText(space->StwPath);
    FreeText(space->InvPath);
    FreeText(space->MstPath);
    DeleteQuietly(space->FstFormats);
    DeleteQuietly(space->FstMethods);
    DeleteQuietly(space->StopWords);
    DeleteQuietly(space->SpareList);
    DeleteQuietly(space->FstAllFormats);
    DeleteQuietly(space->FstAllMethods);
    DeleteQuietly(space->IfsLineLists);  // frees every line list it holds
    DeleteQuietly(space->IfsTags);
    DeleteQuietly(space->BoundaryTerms);
    std::memset(space->UpperCaseTable, 0, sizeof space->UpperCaseTable);
    std::memset(space->AlphabetTable, 0, sizeof space->AlphabetTable);
    std::free(space->ReadBuffer);
    space->ReadBuffer = nullptr;
    std::free(space);
}

void CopyGlobalTables(TDbSpace& space) noexcept {
    const TLibrarySettings& settings = LibrarySettings();
    std::memcpy(space.UpperCaseTable, settings.UpperCaseTable(), 255);
    std::memcpy(space.AlphabetTable, settings.AlphabetTable(), 255);
}

int32_t MakeDummyContext(TDbSpace& space) {
    CloseMasterFile(space);
    char* path = AllocZeroed(1);
    if (path == nullptr) return kNoMasterFile;
    TMasterFile* master = nullptr;
    // On failure the shelf and path are released, and the context keeps only the closing of its
    // old master file.
    try {
        master = new TMasterFile();
        master->Shelves.resize(1);
        InitShelf(master->Shelves[0], kShelfCapacity);
        master->Shelves[0].Data.reserve(kShelfCapacity);
    } catch (...) {
        delete master;
        std::free(path);
        return kNoMasterFile;
    }
    // The old path is freed only after the new master file is built; the context then owns both.
    std::free(space.MstPath);
    space.MstPath = path;
    space.MasterFile = master;
    space.Partitioned = 0;
    for (TMasterPart& part : space.Parts) {
        part.MstHandle = -1;
        part.XrfHandle = -1;
    }
    space.ShelfCount = 1;
    return kOk;
}

}  // namespace tolma
