// Emptying a database (see database_emptying.h).
#include "engine/storage/database_emptying.h"

#include <cassert>
#include <string>
#include <vector>

#include "engine/foundation/status.h"
#include "engine/foundation/text_list.h"
#include "engine/journal/file_access.h"
#include "engine/journal/write_journal.h"
#include "engine/storage/inverted_codec.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_codec.h"
#include "engine/storage/term_context.h"
#include "engine/storage/writer_lock.h"

namespace tolma {
namespace {

// The files the emptying writes and cuts, closed on every way out.
class TEmptyingFiles {
public:
    TEmptyingFiles() = default;
    TEmptyingFiles(const TEmptyingFiles&) = delete;
    TEmptyingFiles& operator=(const TEmptyingFiles&) = delete;
    ~TEmptyingFiles() {
        for (int handle : Handles_) DbFileClose(handle);
    }
    // Opens name for writing: the descriptor, or -1.
    int Open(const std::string& name) {
        const int handle = DbFileOpen(name.c_str(), kModeReadWriteExclusive);
        if (handle >= 0) Handles_.push_back(handle);
        return handle;
    }

private:
    std::vector<int> Handles_;
};

// The files of one inverted file (the single one, or a part): -1 for a file
// that does not exist.
struct TInvertedFiles {
    int Index = -1;
    int Leaves = -1;
    int Postings = -1;
};

// Opens the files of the inverted file base + the extensions + suffix that
// exist (every one for the single file, which must exist). False when one
// cannot be opened.
bool OpenInvertedFiles(TEmptyingFiles& files, const std::string& base, const std::string& suffix, bool mustExist,
                       TInvertedFiles& out) {
    const auto open = [&](const char* extension, int& handle) {
        const std::string name = base + extension + suffix;
        if (!mustExist && !DbFileExists(name.c_str())) return true;
        handle = files.Open(name);
        return handle >= 0;
    };
    const char* n01 = suffix.empty() ? ".n01" : ".n01_";
    const char* l01 = suffix.empty() ? ".l01" : ".l01_";
    const char* ifp = suffix.empty() ? ".ifp" : ".ifp_";
    return open(n01, out.Index) && open(l01, out.Leaves) && open(ifp, out.Postings);
}

// Gathers the empty dictionary of one inverted file into the commit: the root
// word 0 where the index file holds one, and the posting file's control
// header with nothing in use.
bool GatherEmptyDictionary(const TInvertedFiles& f) {
    if (f.Index >= 0) {
        const int64_t size = DbFileSize(f.Index);
        if (size < 0) return false;
        uint8_t root[4];
        EncodeRootWord(0, root);
        if (size >= 4 && DbFileWrite(f.Index, 0, root, sizeof root) != static_cast<int64_t>(sizeof root)) return false;
    }
    if (f.Postings >= 0) {
        uint8_t header[kIfpHeaderBytes];
        EncodeIfpHeader(TIfpFileHeader{kIfpHeaderBytes, 0, 0, 0, IFP_HEADER_MARK}, header);
        if (DbFileWrite(f.Postings, 0, header, kIfpHeaderBytes) != kIfpHeaderBytes) return false;
    }
    return true;
}

// The context as the emptying leaves it: the main files open on the emptied
// files, the cached control record the empty one, no master-file part, a
// single inverted file whose cached routes and root are forgotten.
void ForgetEmptiedState(TDbSpace& space, const TMasterControlRecord& control) {
    if (space.MasterFile != nullptr) {
        space.MasterFile->Control = control;
        ForgetHeldLocks(space);
    }
    for (TMasterPart& part : space.Parts) {
        DbFileClose(part.MstHandle);
        DbFileClose(part.XrfHandle);
        part.MstHandle = -1;
        part.XrfHandle = -1;
        part.Control = TMasterControlRecord{};
    }
    // The kept write handles of parts must not be used again, and the sizes
    // known of the main files are gone.
    ClosePartWriters(space);
    if (space.Partitioned) {
        for (int32_t n = 1; n <= kPartCount; ++n) CloseInvertedPart(space, n);
        space.Partitioned = 0;
        if (space.BoundaryTerms != nullptr) space.BoundaryTerms->Clear();
    }
    if (TTermContext* ctx = space.TermContexts[0]; ctx != nullptr) {
        ctx->IndexCache.Clear();
        ctx->SoundLeaves.Clear();
        ctx->Root = 0;
        ResetCursor(*ctx);
    }
}

// Gives back the space of an emptied database, in an order in which every
// step leaves files that read as empty (database_emptying.h). Stops at the
// first step that fails.
bool GiveSpaceBack(const std::string& mstPath, const std::string& invPath, int mst, int xrf,
                   const TInvertedFiles& single) {
    const auto remove = [](const std::string& name) {
        return !DbFileExists(name.c_str()) || DbFileRemove(name.c_str());
    };
    // The parts before the boundary file: a reader that opened the inverted
    // file in parts reads the single file once a part file is gone.
    for (int32_t n = 1; n <= kPartCount; ++n) {
        for (const char* extension : {".ifp_", ".l01_", ".n01_"})
            if (!remove(invPath + extension + std::to_string(n))) return false;
    }
    if (!remove(invPath + ".inv")) return false;
    for (int32_t n = 1; n <= kMaxMasterParts; ++n) {
        for (const char* extension : {".mst", ".xrf"})
            if (!remove(mstPath + std::to_string(n) + extension)) return false;
    }
    // The index and leaf files before the posting file, whose control header
    // says that no node is in use while they still hold their old nodes.
    if (!DbFileTruncate(single.Index, 0) || !DbFileTruncate(single.Leaves, 0) || !DbFileTruncate(single.Postings, 0) ||
        !DbFileTruncate(xrf, 0) || !DbFileTruncate(mst, static_cast<int64_t>(kControlRecordSize)))
        return false;
    // The removals on disk as the cuts are.
    return DbSyncFolderOf(mstPath + ".mst") && DbSyncFolderOf(invPath + ".n01");
}

}  // namespace

int32_t EmptyDatabase(TDbSpace& space) {
    if (space.MstPath == nullptr) return kNoMasterFile;
    TWriterLock writerLock(space);
    if (!writerLock.Locked()) return kNoMasterFile;
    const std::string key = DatabaseMutexName(space);
    assert(WriterLockHolds(space) > 0);
    // Open every file first: nothing changes unless each one opens.
    TEmptyingFiles files;
    const std::string mstPath = space.MstPath;
    const int mst = files.Open(mstPath + ".mst");
    const int xrf = mst >= 0 ? files.Open(mstPath + ".xrf") : -1;
    if (mst < 0 || xrf < 0) return kNoMasterFile;
    if (space.InvPath == nullptr) return kInvertedFileError;
    const std::string invPath = space.InvPath;
    TInvertedFiles single;
    if (!OpenInvertedFiles(files, invPath, "", true, single)) return kInvertedFileError;
    std::vector<TInvertedFiles> parts(kPartCount);
    for (int32_t n = 1; n <= kPartCount; ++n)
        if (!OpenInvertedFiles(files, invPath, std::to_string(n), false, parts[n - 1])) return kInvertedFileError;

    // What the caller's hold gathered before is its own commit; the
    // emptying's writes are one commit of their own.
    if (!CommitWriterLockWrites(key)) return kNoMasterFile;
    TMasterControlRecord control = EmptyControlRecord();
    control.Reserved6 = 15;
    bool gathered = WriteControlRecord(mst, control) && GatherEmptyDictionary(single);
    for (const TInvertedFiles& part : parts) gathered = gathered && GatherEmptyDictionary(part);
    if (!gathered) {
        JournalDropGathered(key);
        return kNoMasterFile;
    }
    if (!CommitWriterLockWrites(key)) return kNoMasterFile;
    ForgetEmptiedState(space, control);

    // The commit is made: the space is given back as far as it can be.
    if (JournalBeginReclaim(key)) GiveSpaceBack(mstPath, invPath, mst, xrf, single);
    JournalEndReclaim(key);
    return kOk;
}

}  // namespace tolma
