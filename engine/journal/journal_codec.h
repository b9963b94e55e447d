// The byte layout of a database's redo journal (`NAME.jnl`, docs/format/journal.md):
// the header with the generation's salt, the commit sequence readers watch,
// the applied marker, and the frames of committed changes with their entries
// and file table. Encodes and decodes them, and computes the CRC32C they
// carry; nothing else touches these bytes.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolma {

inline constexpr int64_t kJournalHeaderOffset = 0;
inline constexpr int64_t kJournalMarkerOffset = 512;
inline constexpr int64_t kJournalFirstFrame = 1024;
inline constexpr size_t kJournalHeaderSize = 60;
inline constexpr size_t kJournalMarkerSize = 60;
inline constexpr size_t kJournalFrameHeaderSize = 48;
inline constexpr size_t kJournalEntryHeaderSize = 24;
inline constexpr size_t kJournalBootIdSize = 16;
inline constexpr int64_t kJournalFirstBytesOffset = 576;
inline constexpr size_t kJournalFirstBytes = 64;  // of the master file, kept with the identity
inline constexpr size_t kJournalFirstBytesSize = kJournalFirstBytes + 4;

// Frame flags.
inline constexpr uint16_t kJournalFrameDurable = 1;  // committed at the level ordered or full
// The before-images follow the file table: each file's size before the
// commit and the bytes its in-place runs overwrote (a frame without the bit
// has none).
inline constexpr uint16_t kJournalFrameBeforeImages = 2;

// Entry kinds.
inline constexpr uint8_t kJournalData = 1;   // the entry's bytes follow it
inline constexpr uint8_t kJournalZeros = 2;  // Length zero bytes; nothing follows

// CRC32C (Castagnoli) of bytes, continuing from crc (0 to start).
uint32_t Crc32c(const void* bytes, size_t count, uint32_t crc = 0) noexcept;

// Sector 0: the generation. A new salt invalidates every frame written before.
// The identity names the master file the generation's frames were written
// for, as its first frame found it (0: not known, as in a header of version
// 1, which has no identity; a birth time 0 in version 2, which has none).
// Encoded as version 3:
//   OFFSET SIZE FIELD
//        0    8 magic "TOLMAJNL"
//        8    4 version, 3
//       12    4 flags (kJournalFolderSynced)
//       16    8 salt
//       24    8 the master file's inode
//       32    8 the master file's size before the first frame
//       40    8 the master file's birth time in ns since 1970 (0: not known)
//       48    8 the journal file's own inode when the generation's first
//               frame was written (0: not known)
//       56    4 CRC32C of bytes 0..55
// Version 2 ends at its CRC32C of bytes 0..39 at offset 40 (bytes 12..15 zero).
inline constexpr uint32_t kJournalFolderSynced = 1;  // the journal's name is on disk (its folder synced)
struct TJournalHeader {
    uint64_t Salt = 0;
    uint64_t MasterInode = 0;
    uint64_t MasterSize = 0;   // the master file's size before the first frame
    uint64_t MasterBirth = 0;  // its birth time in ns (0: not known)
    uint64_t JournalInode = 0; // the journal's own inode then (0: not known)
    uint32_t Flags = 0;
};
void EncodeJournalHeader(const TJournalHeader& header, uint8_t* out) noexcept;  // kJournalHeaderSize bytes
// Accepts versions 1, 2 and 3 (in: at least kJournalHeaderSize bytes).
bool DecodeJournalHeader(const uint8_t* in, size_t size, TJournalHeader& header) noexcept;

// Bytes 64..127 of sector 0, outside the header and its checksum: what the
// processes reading the database's files watch while a writer works.
//   OFFSET SIZE FIELD
//       64    8 commit sequence: odd while a commit (or a replay) is being
//               written in place, even otherwise
//       72    4 process id of the writer that made it odd (0 when even)
//       76    4 since when the writer lock's holder keeps new readers out
//               (CLOCK_MONOTONIC in milliseconds, its low 32 bits, 1 for
//               0; 0: it does not)
//       80    8 start time of that process, in clock ticks since the
//               machine booted (0 when even or unknown)
//       88    8 salt of the generation of the frames named below (0: none)
//       96    8 while odd: the journal offset of the first frame written in
//               place; while even: the end of the frames applied
//      104    8 the journal offset after the last frame written in place
//               (while even: the end of the frames applied)
//      112    8 the odd sequence value the three words above describe (0
//               while they are being stored); with its top bit
//               (kJournalPhaseUnapplied), the even value of a phase in place
//               that failed: the frames from the word at 96 to the word at
//               104 are acknowledged and not all in the files
//      120    8 given up: 0, or the even sequence value at which a writer
//               that found this file no longer at the journal's path gave
//               it up (readers then look for the journal at its path again)
//      128  384 the ranges written in place (below)
// The words are big-endian like every integer of the journal; they are
// loaded and stored whole through a shared mapping (never as file writes),
// so they are decoded from and encoded to the loaded word.
inline constexpr int64_t kJournalCommitSequenceOffset = 64;
inline constexpr int64_t kJournalCommitWriterOffset = 72;
inline constexpr int64_t kJournalReadersOutOffset = 76;
inline constexpr int64_t kJournalCommitWriterStartOffset = 80;
inline constexpr int64_t kJournalPhaseSaltOffset = 88;
inline constexpr int64_t kJournalPhaseStartOffset = 96;
inline constexpr int64_t kJournalPhaseEndOffset = 104;
inline constexpr int64_t kJournalPhaseTagOffset = 112;
inline constexpr int64_t kJournalGivenUpOffset = 120;
inline constexpr int64_t kJournalCommitAreaEnd = 128;
inline constexpr uint64_t kJournalPhaseUnapplied = uint64_t{1} << 63;
inline uint64_t DecodeCommitSequence(uint64_t stored) noexcept {
    return std::endian::native == std::endian::big ? stored : __builtin_bswap64(stored);
}
inline uint64_t EncodeCommitSequence(uint64_t sequence) noexcept { return DecodeCommitSequence(sequence); }
inline uint32_t DecodeCommitWriter(uint32_t stored) noexcept {
    return std::endian::native == std::endian::big ? stored : __builtin_bswap32(stored);
}
inline uint32_t EncodeCommitWriter(uint32_t pid) noexcept { return DecodeCommitWriter(pid); }
inline uint64_t DecodeCommitWriterStart(uint64_t stored) noexcept { return DecodeCommitSequence(stored); }
inline uint64_t EncodeCommitWriterStart(uint64_t ticks) noexcept { return DecodeCommitSequence(ticks); }

// Bytes 128..511: the byte ranges that the last commits write in place, in
// four slots of 96 bytes; a commit's slot is its odd sequence value / 2 % 4:
//   OFFSET SIZE FIELD
//        0    8 the odd commit sequence the slot describes (0: none)
//        8    8 ranges that follow (0..5); all ones: any byte of any file
//       16   80 five ranges of two words, the first and the last byte
//               written, each file tag << 40 | offset in the file
// Shared words as the commit sequence is, big-endian, never file writes.
inline constexpr int64_t kJournalInPlaceSlotsOffset = 128;
inline constexpr int64_t kJournalInPlaceSlotSize = 96;
inline constexpr int kJournalInPlaceSlots = 4;
inline constexpr int kJournalInPlaceSlotRanges = 5;
inline constexpr int64_t kJournalInPlaceAreaEnd = 512;
inline constexpr uint64_t kJournalInPlaceAnything = ~uint64_t{0};
inline constexpr int kJournalInPlaceTagShift = 40;  // offsets below 1 TiB

// Sector 1: how far the frames of the generation reached the files.
struct TJournalMarker {
    uint64_t Salt = 0;
    uint64_t AppliedSequence = 0;         // frames 1 .. this are in the files
    uint64_t End = kJournalFirstFrame;    // the offset after the last applied frame
    uint8_t BootId[kJournalBootIdSize] = {};  // zeros: the writer had none
    uint64_t MasterChange = 0;  // the master file's change time after them, in ns (0: not known)
    // Frames 1 .. this are on disk in the files (synced after they were
    // written in place), whatever boot reads the marker: a replay after
    // another boot starts after them. 0: none known (a marker that predates
    // the field holds 0 there). Stored in 32 bits (0 beyond).
    uint64_t SyncedThrough = 0;
};
// Encoded in the layout of version 2; a marker of version 1 (52 bytes, no
// change time) decodes with MasterChange 0.
void EncodeJournalMarker(const TJournalMarker& marker, uint8_t* out) noexcept;  // kJournalMarkerSize bytes
bool DecodeJournalMarker(const uint8_t* in, size_t size, TJournalMarker& marker) noexcept;

// Sector 1 after the marker: the master file's first bytes (zeros beyond its
// end) before the generation's first frame, with their CRC32C.
void EncodeJournalFirstBytes(const uint8_t* bytes, uint8_t* out) noexcept;  // kJournalFirstBytesSize bytes
bool DecodeJournalFirstBytes(const uint8_t* in, size_t size, uint8_t* bytes) noexcept;

// Sector 1 at offset 960: a frame whose commit was answered as failed while
// the journal could not be written to cancel it (its sync failed, then the
// write of its magic). Stored through the shared mapping of the journal's
// first page, so that every process of the machine sees it even when the
// journal's writes fail; no frame it names is replayed.
//   OFFSET SIZE FIELD
//      960    4 magic "TJCN"
//      964    4 reserved, 0
//      968    8 salt of the frame's generation
//      976    8 the frame's sequence
//      984    4 the frame's checksum (its header's)
//      988    4 CRC32C of bytes 960..987
// Zeros (or a bad checksum): no frame is cancelled.
inline constexpr int64_t kJournalCancelOffset = 960;
inline constexpr size_t kJournalCancelSize = 32;
struct TJournalCancel {
    uint64_t Salt = 0;
    uint64_t Sequence = 0;
    uint32_t FrameChecksum = 0;
};
void EncodeJournalCancel(const TJournalCancel& cancel, uint8_t* out) noexcept;  // kJournalCancelSize bytes
bool DecodeJournalCancel(const uint8_t* in, size_t size, TJournalCancel& cancel) noexcept;

// A frame: its header, then entries, then the table of the files they name.
struct TJournalFrameHeader {
    uint64_t Salt = 0;
    uint64_t Sequence = 0;
    uint64_t Length = 0;      // of the whole frame, header included
    uint32_t TableOffset = 0; // of the file table, from the frame's start
    uint16_t FileCount = 0;
    uint16_t Flags = 0;       // kJournalFrame... bits
    uint32_t EntryCount = 0;
    uint32_t Checksum = 0;
};
// Decodes the fixed part of a frame header (no checksum test): false when the
// magic or the sizes are wrong.
bool DecodeJournalFrameHeader(const uint8_t* in, size_t size, TJournalFrameHeader& header) noexcept;

struct TJournalEntry {
    uint8_t Kind = kJournalData;
    uint16_t File = 0;           // index into the frame's file table
    uint64_t Offset = 0;
    uint64_t Length = 0;
    const uint8_t* Data = nullptr;  // kJournalData: Length bytes inside the frame
};

// The before-images of a frame (kJournalFrameBeforeImages), after its file
// table:
//   OFFSET SIZE FIELD
//        0    4 before-images that follow
//        4    4 reserved, 0
//        8  8*n each file's size before the commit, in the order of the table
// then each before-image: a 24-byte header (2 the file's index in the table,
// 6 reserved 0, 8 offset, 8 length) and its bytes. An image covers one
// contiguous run the commit writes in place, cut at the file's size before
// it (a run beyond that size has no image).
inline constexpr size_t kJournalBeforeHeaderSize = 8;
inline constexpr size_t kJournalBeforeImageHeaderSize = 24;
struct TJournalBeforeImage {
    uint16_t File = 0;
    uint64_t Offset = 0;
    uint64_t Length = 0;
    const uint8_t* Data = nullptr;  // Length bytes inside the frame
};

// Builds a frame incrementally: entries as the writes come, then the file
// table (and the before-images) and the header at Finish. The bytes of a data entry stay writable
// until Finish (a later write inside a live entry lands in place). The bytes
// are held in one block that is never zero-filled and keeps its size across
// Clear, so a run of commits of one builder allocates once.
class TJournalFrameBuilder {
public:
    TJournalFrameBuilder() = default;
    TJournalFrameBuilder(const TJournalFrameBuilder&) = delete;
    TJournalFrameBuilder& operator=(const TJournalFrameBuilder&) = delete;
    // A builder moved from is empty and holds no bytes.
    TJournalFrameBuilder(TJournalFrameBuilder&& other) noexcept { *this = std::move(other); }
    TJournalFrameBuilder& operator=(TJournalFrameBuilder&& other) noexcept;

    void Clear() noexcept;
    bool Empty() const noexcept { return Entries_ == 0; }
    size_t Size() const noexcept { return Size_; }
    // Bytes held without a new allocation.
    size_t Capacity() const noexcept { return Capacity_; }
    // Appends an entry; answers the offset of its data in the frame (for
    // kJournalZeros, of where it would be).
    size_t AddEntry(uint8_t kind, uint16_t file, uint64_t offset, uint64_t length, const void* data);
    uint8_t* At(size_t frameOffset) noexcept { return Bytes_.get() + frameOffset; }
    const uint8_t* At(size_t frameOffset) const noexcept { return Bytes_.get() + frameOffset; }
    // Appends the table of files (paths as stored) and fills in the header.
    // Answers the whole frame.
    std::string_view Finish(uint64_t salt, uint64_t sequence, const std::vector<std::string>& files, uint16_t flags = 0);

    // The same in steps, with before-images between the table and the
    // header: AddFileTable, BeginBeforeImages, then per file SetSizeBefore
    // and its AddBeforeImage calls (the bytes to fill at the pointer
    // answered, valid until the next call), then Seal. DropBeforeImages
    // takes the section back out (the frame then has none).
    void AddFileTable(const std::vector<std::string>& files);
    void BeginBeforeImages();
    void SetSizeBefore(uint16_t file, uint64_t size) noexcept;
    uint8_t* AddBeforeImage(uint16_t file, uint64_t offset, uint64_t length);
    void DropBeforeImages() noexcept;
    std::string_view Seal(uint64_t salt, uint64_t sequence, uint16_t flags = 0);

private:
    // Makes room for `more` bytes after Size_ (throws std::bad_alloc).
    uint8_t* Grow(size_t more);

    std::unique_ptr<uint8_t[]> Bytes_;
    size_t Size_ = 0;
    size_t Capacity_ = 0;
    uint32_t Entries_ = 0;
    size_t Table_ = 0;       // offset of the file table (0: not added yet)
    uint16_t TableFiles_ = 0;
    size_t Before_ = 0;      // offset of the before-images (0: none)
    uint32_t Images_ = 0;
};

// The paths of a frame's file table (the bytes from its TableOffset to its
// end): false when the count and the lengths do not fill it exactly. With
// used, the table may be followed by other bytes: *used gets its length.
bool DecodeJournalFileTable(const uint8_t* table, size_t size, uint16_t count, std::vector<std::string>& paths,
                            size_t* used = nullptr);

// A whole frame read back: checked (magic, salt, sequence, length, checksum)
// and walked entry by entry.
class TJournalFrameReader {
public:
    // False when the bytes are not a whole, intact frame of this salt and
    // sequence (a torn or stale frame ends the journal).
    bool Open(const uint8_t* frame, size_t size, uint64_t salt, uint64_t sequence) noexcept;
    const TJournalFrameHeader& Header() const noexcept { return Header_; }
    // The next entry; false at the end (or at a malformed entry, which a
    // checked frame does not have). An entry's File is below the frame's
    // file count, which is the size of Files' paths.
    bool Next(TJournalEntry& entry) noexcept;
    // The paths of the file table.
    bool Files(std::vector<std::string>& paths) const;
    // The before-images: false when the frame has none (an older frame, or
    // one whose images could not be taken) or they are malformed.
    bool OpenBeforeImages() noexcept;
    // Each file's size before the commit (after OpenBeforeImages).
    uint64_t SizeBefore(uint16_t file) const noexcept;
    // The next before-image; false at the end. Its File is below the frame's
    // file count, as an entry's.
    bool NextBeforeImage(TJournalBeforeImage& image) noexcept;

private:
    // The end of the file table from the frame's start (0: malformed).
    size_t TableEnd() const noexcept;

    const uint8_t* Frame_ = nullptr;
    TJournalFrameHeader Header_;
    size_t Cursor_ = 0;
    size_t Sizes_ = 0;        // offset of the sizes before (0: no images opened)
    size_t ImageCursor_ = 0;
    uint32_t ImagesLeft_ = 0;
};

}  // namespace tolma
