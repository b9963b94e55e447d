// The state of an open inverted file (TTermContext: three file handles, the
// dictionary cursor and the posting cursor), opening and closing it singly or
// in ten parts, routing a term to its part, and the checked reads and writes
// of nodes, block headers and postings that every inverted-file unit uses.
#pragma once
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/foundation/status.h"
#include "engine/storage/index_node_cache.h"
#include "engine/storage/inverted_codec.h"
#include "engine/storage/kept_blocks.h"
#include "engine/storage/offset_map.h"
#include "engine/storage/sound_leaves.h"
#include "include/tolma64.h"

namespace tolma {

// What a writer keeps of its files during an update batch (term_insertion.h):
// the nodes and root word it read or wrote, the control header, the physical
// file sizes, and block headers with their last posting (kept_blocks.h).
// Every write goes to the file and to this copy together; a failed write
// drops the copy.
// Blocks of up to this many slots keep their postings during a batch.
inline constexpr int32_t kKeptPostingsMax = 64;
// Bounds of what a batch keeps: storing one more leaf or block beyond them
// first forgets the kept leaves or blocks (they only save reads).
inline constexpr size_t kKeptLeavesMax = 16384;    // about 70 MB of node images
inline constexpr size_t kKeptBlocksMax = 262144;
struct TKeptState {
    std::unordered_map<int32_t, TTermNode> IndexNodes;
    std::unordered_map<int32_t, TTermNode> Leaves;
    int32_t Root = -1;  // -1: not read yet
    bool HaveHeader = false;
    TIfpFileHeader Header{};  // the header as the writer works with it
    bool HaveDisk = false;
    TIfpFileHeader Disk{};    // the header as last written (its end may run ahead)
    int64_t Sizes[3] = {-1, -1, -1};  // physical sizes of ".n01", ".l01", ".ifp"
    TKeptBlocks Blocks;
};

}  // namespace tolma

// One open set of ".n01", ".l01", ".ifp" files with its cursors. Owned by its
// slot of TDbSpace::TermContexts; used by one thread at a time.
struct TTermContext {
    int IndexFile = -1;    // ".n01" (-1 closed)
    int LeafFile = -1;     // ".l01"
    int PostingFile = -1;  // ".ifp"
    tolma::TTermNode IndexNode;  // the index node the last descent read
    tolma::TTermNode LeafNode;   // the leaf of the current term
    int32_t Root = 0;            // root word as last read
    tolma::TPostingBlockHeader Block{};  // header of the block posting reading stands in
    int64_t BlockOffset = -1;            // offset of Block in ".ifp"
    tolma::TPosting Current{};           // the current posting
    int32_t PostingIndex = -1;  // 1-based index in Block of the next posting; -1 none
    int32_t Total = 0;          // postings of the current term
    // A lookup put the cursor on a term and left its postings unprepared:
    // the first call that asks for them (their count, a step) prepares them
    // (InitPostings), so that a lookup that wants only the term reads no
    // block of ".ifp".
    bool PostingsPending = false;
    // The committed state the lookup read at (file_access.h; unknown when it
    // cannot be told): the postings prepared at another one may be of another
    // term than the lookup's (the database emptied meanwhile).
    tolma::TReadState PendingState;
    // Descent to the current term: root, then (entry index, child) per index
    // level, last the entry index in LeafNode. Empty: no cursor.
    std::vector<int32_t> Path;
    // A lookup that searched the cursor's leaf where the file's mapping holds
    // it (dictionary_search.h) leaves LeafNode as it was: LeafUnread is then
    // that leaf's number, CursorKey and CursorValue the key and value of the
    // entry the cursor stands on. 0 while LeafNode holds the cursor's leaf.
    int32_t LeafUnread = 0;
    int64_t CursorValue = -1;
    uint16_t CursorKeyLength = 0;
    char CursorKey[tolma::kKeyBufferSize];
    std::vector<tolma::TPosting> Postings;  // host order; loaded for LoadedOffset
    int64_t LoadedOffset = -1;  // block whose postings Postings holds, -1 none
    int64_t BlocksWalked = 0;   // blocks visited by the current posting stream
    int64_t PostingFileSize = 0;  // cached size of ".ifp", refreshed when needed
    // Contexts opened for reading keep the index nodes their descents read, so
    // that a search can reach a leaf without reading the root word and index
    // nodes; the leaf itself is always read afresh (dictionary_search.h).
    bool CacheIndexNodes = false;
    tolma::TIndexNodeCache IndexCache;
    // The leaves those lookups found sound in place, and the leaves in use,
    // at the committed state they last read at (sound_leaves.h).
    tolma::TSoundLeaves SoundLeaves;

    // Write-through state of an update batch; null outside a batch.
    std::unique_ptr<tolma::TKeptState> Kept;
    // Writers: first block of a term -> a later block of its chain
    // (chain_hints.h). Empty for readers.
    tolma::TOffsetMap ChainHints;
    // A write failed: the files may hold an interrupted change that the next
    // change repairs first (RecoverInvertedFile).
    bool NeedsRecovery = false;
    // Writes of the three files made through this context (a change that
    // failed tells by it whether it wrote anything).
    uint64_t WritesMade = 0;
    // A read of the system failed since the flag was last cleared (tells a
    // failed read from a damaged file, which both fail the reading call).
    bool ReadFailed = false;
    // A node split is under way: every write is synced before the next one.
    bool OrderEveryWrite = false;
    // The main context of a ten-part inverted file: the shared truncation
    // counter when its parts were last found whole (TermPartOf).
    uint64_t PartsSeen = 0;

    // Work space of the writers (never read by the cursor code).
    tolma::TTermNode Scratch[2];
    std::vector<uint8_t> Buffer;
    std::vector<uint8_t> WriteBytes;  // what one write sends, beside Buffer
};

namespace tolma {

// Open modes of the inverted file's files (file_access.h): readers share
// both ways, the update open lets other processes only read.
inline constexpr int32_t kInvModeRead = 0x40;
inline constexpr int32_t kInvModeUpdate = 0x22;
inline constexpr int32_t kPartCount = 10;

// Closes what is open, then opens path.n01/.l01/.ifp with mode (kInvModeRead
// or kInvModeUpdate) into slot 0; when path.inv holds exactly nine lines and
// all thirty part files open, the ten parts too (Partitioned = 1). Answers 0,
// or -401 when a main file cannot be opened (slot 0 then empty, InvPath null).
// A missing part file leaves the file unpartitioned and still answers 0.
// A reading open of a context without an index definition (FstPath null)
// sets LetterFolding from the folding file path + ".fold" (LoadLetterFolding),
// so that its term lookups fold as the database's terms were folded.
int32_t OpenInvertedFile(TDbSpace& space, const char* path, int32_t mode);

// The same open for a caller that knows the folding already (a second
// context on a database another context reads): LetterFolding is set to
// folding and no folding file is looked for, which costs folder scans when
// there is none.
int32_t OpenInvertedFile(TDbSpace& space, const char* path, int32_t mode, uint8_t folding);

// Opens part n (1..10) of path into slot n: path.n01_n, .l01_n, .ifp_n.
// 0, or -401 (slot n then empty).
int32_t OpenInvertedPart(TDbSpace& space, const char* path, int32_t n, int32_t mode);

// Closes slot n's files and frees its term context; nothing when empty.
void CloseInvertedPart(TDbSpace& space, int32_t n) noexcept;

// Closes the parts and slot 0, frees InvPath, empties BoundaryTerms, clears
// Partitioned and sets CurrentPart to 0. Never fails.
void CloseInvertedFile(TDbSpace& space) noexcept;

// Routes term to its part: 1..10 when partitioned (a term equal to boundary k
// goes to part k), else 0; stores the answer in CurrentPart.
int32_t TermPartOf(TDbSpace& space, const char* term) noexcept;

// The term context the dictionary and posting calls work on: slot CurrentPart
// when partitioned and CurrentPart is 1..10, else slot 0 (CurrentPart then set
// to 0). Null when that slot is empty. Inline: every posting step selects.
inline TTermContext* SelectTermContext(TDbSpace& space) noexcept {
    if (space.Partitioned != 0 && space.CurrentPart >= 1 && space.CurrentPart <= kPartCount) {
        return space.TermContexts[space.CurrentPart];
    }
    space.CurrentPart = 0;
    return space.TermContexts[0];
}

// ---- Checked file access of the inverted-file units ---------------------

// Reads node `number` (>= 1) of file into node and decodes it. Fails (false)
// on a short read or a damaged node. With wantNumber set, node.Number must be
// equal to number (every leaf; index nodes above 1).
bool ReadNode(int file, int32_t number, TTermNode& node, bool wantNumber) noexcept;

// The node reads and writes of a term context: during an update batch they
// answer from and update ctx.Kept. A write that fails answers kWriteFailed,
// drops the kept state and the reader cache and sets NeedsRecovery. Index
// node 1 is always written with the current root word in its Number field.
// Every node write is an ordering point (SyncInvertedFiles): a leaf may point
// at new blocks, so ".ifp" is synced first; an index node or the root word may
// point at new nodes, and every write of a node split must follow the one
// before it, so there (and while ctx.OrderEveryWrite) all three are synced.
bool ReadIndexNode(TTermContext& ctx, int32_t number, TTermNode& node) noexcept;
bool ReadLeafNode(TTermContext& ctx, int32_t number, TTermNode& node) noexcept;
// Visits leaf `number` where the leaf file's mapping holds it, at the state a
// read would copy (DbFileVisit, which sets state): 1 visited, 0 not (an update
// batch, no mapping, a commit since the snapshot that wrote it...: read a
// copy), -1 the read failed (ReadFailed set).
int VisitLeafNode(TTermContext& ctx, int32_t number, void (*visit)(const uint8_t* image, void* arg) noexcept,
                  void* arg, TReadState* state = nullptr) noexcept;
Status WriteIndexNode(TTermContext& ctx, int32_t number, TTermNode& node) noexcept;
// The kept image of index node `number` during a batch, or null.
const TTermNode* KeptIndexNode(TTermContext& ctx, int32_t number) noexcept;
Status WriteLeafNode(TTermContext& ctx, int32_t number, TTermNode& node) noexcept;

// Reads the root word: 0 when the file is shorter than four bytes. -1 when the
// read fails.
int32_t ReadRootWord(int indexFile) noexcept;
int32_t ReadRoot(TTermContext& ctx) noexcept;  // the same, kept during a batch
Status WriteRoot(TTermContext& ctx, int32_t root) noexcept;

// Physical size of file 0 ".n01", 1 ".l01", 2 ".ifp" (kept during a batch;
// -1 when unknown). NoteFileSize records a size the writer brought about.
int64_t FileSizeOf(TTermContext& ctx, int which) noexcept;
void NoteFileSize(TTermContext& ctx, int which, int64_t size) noexcept;

// A raw write into ".ifp" with the failure handling of the node writes; the
// postings the cursor loaded are dropped (the write may change their block).
Status WritePostingFile(TTermContext& ctx, int64_t offset, const void* bytes, int64_t count) noexcept;
// Drops the kept state, the chain hints and the reader cache after a failed
// write.
void WriteFailed(TTermContext& ctx) noexcept;

// Durability (file_access.h): at the levels ordered and full, syncs the files
// of ctx that wrote since their last sync (".ifp" only unless `nodes`);
// SettleInvertedFiles does the same for all three at the level full only.
// kOk, or kWriteFailed (as a failed write) when a sync fails.
Status SyncInvertedFiles(TTermContext& ctx, bool nodes) noexcept;
Status SettleInvertedFiles(TTermContext& ctx) noexcept;

// Reads and checks a block header at offset (kept during a batch). False on a
// short read, a bad offset or a failed check.
bool ReadBlockHeader(TTermContext& ctx, int64_t offset, TPostingBlockHeader& h) noexcept;
Status WriteBlockHeader(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h) noexcept;
// Writes only the Total word of header h (the rest of h must be what the file
// holds or is to hold): a first block's Total follows a change of a later
// block and must never rewrite counts or links of the block itself, whose own
// last write a power loss may have dropped.
Status WriteBlockTotal(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h) noexcept;
// Records in the kept state what a writer left in the block at offset (its
// header and last posting); ForgetBlock drops the record.
void KeepBlock(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h, const TPosting* last) noexcept;
void ForgetBlock(TTermContext& ctx, int64_t offset) noexcept;
// The same with all used postings of the block (count = h.Used), kept when
// the block is small.
void KeepBlockPostings(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h, const TPosting* postings) noexcept;
// The same for the used postings in disk order (h.Used of them at disk).
void KeepBlockDiskPostings(TTermContext& ctx, int64_t offset, const TPostingBlockHeader& h, const uint8_t* disk) noexcept;
// The kept record of the block at offset, or null.
const TKeptBlock* KeptBlock(TTermContext& ctx, int64_t offset) noexcept;

// True when [offset, offset + bytes) lies inside ".ifp" (the cached size is
// refreshed once when it looks too small).
bool WithinPostingFile(TTermContext& ctx, int64_t offset, int64_t bytes) noexcept;

// Reads count postings at offset into out (host order, unchecked). The range
// must lie inside the file; false otherwise or on a short read.
bool ReadPostings(TTermContext& ctx, int64_t offset, int32_t count, TPosting* out) noexcept;

// Bound of a walk over block links: every block takes at least 20 bytes of the
// file, so a walk that visits more blocks than the file can hold runs in a
// cycle. Step() counts one block and answers false past the bound.
struct TWalkBound {
    int64_t Steps = 0;
    bool Step(TTermContext& ctx) noexcept;
};

// Forgets the dictionary and posting cursors (Path empty, Total 0, index -1,
// no loaded or pending postings).
void ResetCursor(TTermContext& ctx) noexcept;

}  // namespace tolma
