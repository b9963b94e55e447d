// Encoding and decoding of the journal's header, marker and frames.
#include "engine/journal/journal_codec.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/foundation/byte_order.h"

namespace tolma {
namespace {

constexpr uint8_t kHeaderMagic[8] = {'T', 'O', 'L', 'M', 'A', 'J', 'N', 'L'};
// Only version 3 is written; decoding still accepts versions 1 and 2. Version 1 has nothing after
// the salt, and version 2 has no birth or journal inode.
constexpr uint32_t kJournalVersion = 3;
constexpr uint32_t kJournalVersionWithoutBirth = 2;
constexpr uint32_t kJournalVersionWithoutIdentity = 1;
// Each header version keeps its checksum right after its last field, and the CRC covers bytes [0,
// checksumAt) of that version.
constexpr size_t kHeaderV1ChecksumAt = 24;
constexpr size_t kHeaderV2ChecksumAt = 40;
constexpr size_t kHeaderChecksumAt = 56;
// A version 1 marker ends its checked bytes at 48. The current one adds MasterChange at 48 and
// moves the checksum to 56.
constexpr size_t kMarkerV1ChecksumAt = 48;
constexpr size_t kMarkerChecksumAt = 56;
constexpr uint32_t kMarkerMagic = 0x544A4D4B;  // "TJMK"
constexpr uint32_t kFrameMagic = 0x544A4652;   // "TJFR"
// The frame checksum covers the whole frame, with these four bytes counted as zero.
constexpr size_t kFrameChecksumAt = 44;
constexpr uint32_t kCancelMagic = 0x544A434E;  // "TJCN"
constexpr size_t kCancelChecksumAt = 28;

// The high half is stored first, so 0x0102030405060708 is written as the bytes 01 through 08.
inline void StoreBe64(uint8_t* p, uint64_t v) noexcept {
    StoreBe32(p, static_cast<uint32_t>(v >> 32));
    StoreBe32(p + 4, static_cast<uint32_t>(v));
}
inline uint64_t LoadBe64(const uint8_t* p) noexcept { return (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4); }

// ---- CRC32C -------------------------------------------------------------------

// Made by the compiler: a table built at start-up would cost every start of
// every program (a CGI request among them) its 8 KiB of writes.
struct TCrcTable {
    // T[0] is the byte-at-a-time table. T[s][i] is the CRC step for byte i followed by s zero
    // bytes, which lets eight bytes be folded at once.
    uint32_t T[8][256] = {};
    constexpr TCrcTable() noexcept {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // One bit at a time with the reflected CRC32C polynomial.
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) != 0 ? 0x82F63B78u : 0);
            T[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            // Row s is row s-1 pushed through one more zero byte.
            for (int s = 1; s < 8; ++s) T[s][i] = (T[s - 1][i] >> 8) ^ T[0][T[s - 1][i] & 0xFF];
        }
    }
};
constexpr TCrcTable gCrcTable;

uint32_t Crc32cSoftware(const uint8_t* p, size_t n, uint32_t crc) noexcept {
    // The running CRC is xored into the first four bytes of the word. Each byte then goes through
    // its own row, T[7] for the first byte (seven more follow it) down to T[0] for the last.
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        word ^= crc;
        crc = gCrcTable.T[7][word & 0xFF] ^ gCrcTable.T[6][(word >> 8) & 0xFF] ^ gCrcTable.T[5][(word >> 16) & 0xFF] ^
              gCrcTable.T[4][(word >> 24) & 0xFF] ^ gCrcTable.T[3][(word >> 32) & 0xFF] ^
              gCrcTable.T[2][(word >> 40) & 0xFF] ^ gCrcTable.T[1][(word >> 48) & 0xFF] ^ gCrcTable.T[0][word >> 56];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) crc = (crc >> 8) ^ gCrcTable.T[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#if defined(__x86_64__)
// The SSE4.2 crc32 instruction computes the same CRC32C, eight bytes per step, so its results
// equal the table path.
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(const uint8_t* p, size_t n, uint32_t crc) noexcept {
    uint64_t c = crc;
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        c = __builtin_ia32_crc32di(c, word);
        p += 8;
        n -= 8;
    }
    // The 64-bit form of the instruction leaves its result in the low 32 bits.
    uint32_t c32 = static_cast<uint32_t>(c);
    while (n-- > 0) c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32;
}
// The CPU is checked once at start-up; without SSE4.2, every call takes the table path.
const bool gHardwareCrc = __builtin_cpu_supports("sse4.2");
#endif

}  // namespace

uint32_t Crc32c(const void* bytes, size_t count, uint32_t crc) noexcept {
    const auto* p = static_cast<const uint8_t*>(bytes);
    // The CRC is taken and returned in its final, inverted form. So Crc32c(b, m, Crc32c(a, n))
    // equals the CRC of a followed by b, and TJournalFrameReader::Open relies on that to skip the
    // stored checksum.
    crc = ~crc;
#if defined(__x86_64__)
    if (gHardwareCrc) return ~Crc32cHardware(p, count, crc);
#endif
    return ~Crc32cSoftware(p, count, crc);
}

// ---- Header and marker ----------------------------------------------------------

void EncodeJournalHeader(const TJournalHeader& header, uint8_t* out) noexcept {
    // Layout: magic 0-7, version 8, flags 12, salt 16, master inode 24, master size 32, birth 40,
    // journal inode 48, checksum 56.
    std::memcpy(out, kHeaderMagic, 8);
    StoreBe32(out + 8, kJournalVersion);
    StoreBe32(out + 12, header.Flags);
    StoreBe64(out + 16, header.Salt);
    StoreBe64(out + 24, header.MasterInode);
    StoreBe64(out + 32, header.MasterSize);
    StoreBe64(out + 40, header.MasterBirth);
    StoreBe64(out + 48, header.JournalInode);
    StoreBe32(out + kHeaderChecksumAt, Crc32c(out, kHeaderChecksumAt));
}

bool DecodeJournalHeader(const uint8_t* in, size_t size, TJournalHeader& header) noexcept {
    if (size < kJournalHeaderSize || std::memcmp(in, kHeaderMagic, 8) != 0) return false;
    const uint32_t version = LoadBe32(in + 8);
    // Fields that an older version lacks stay default-constructed.
    header = TJournalHeader{};
    if (version == kJournalVersionWithoutIdentity) {
        // A version 1 header gives only its salt; its flags are not read.
        if (LoadBe32(in + kHeaderV1ChecksumAt) != Crc32c(in, kHeaderV1ChecksumAt)) return false;
    } else if (version == kJournalVersionWithoutBirth) {
        if (LoadBe32(in + kHeaderV2ChecksumAt) != Crc32c(in, kHeaderV2ChecksumAt)) return false;
        header.MasterInode = LoadBe64(in + 24);
        header.MasterSize = LoadBe64(in + 32);
    } else if (version == kJournalVersion) {
        if (LoadBe32(in + kHeaderChecksumAt) != Crc32c(in, kHeaderChecksumAt)) return false;
        header.Flags = LoadBe32(in + 12);
        header.MasterInode = LoadBe64(in + 24);
        header.MasterSize = LoadBe64(in + 32);
        header.MasterBirth = LoadBe64(in + 40);
        header.JournalInode = LoadBe64(in + 48);
    } else {
        // An unknown version is rejected, not read as the nearest known one.
        return false;
    }
    // The salt lies at 16 in every version.
    header.Salt = LoadBe64(in + 16);
    return true;
}

void EncodeJournalMarker(const TJournalMarker& marker, uint8_t* out) noexcept {
    StoreBe32(out, kMarkerMagic);
    // The field has 32 bits. A count above UINT32_MAX is stored as 0, which a decode then reads as
    // 0.
    StoreBe32(out + 4, marker.SyncedThrough <= UINT32_MAX ? static_cast<uint32_t>(marker.SyncedThrough) : 0);
    StoreBe64(out + 8, marker.Salt);
    StoreBe64(out + 16, marker.AppliedSequence);
    StoreBe64(out + 24, marker.End);
    std::memcpy(out + 32, marker.BootId, kJournalBootIdSize);
    StoreBe64(out + 48, marker.MasterChange);
    StoreBe32(out + kMarkerChecksumAt, Crc32c(out, kMarkerChecksumAt));
}

bool DecodeJournalMarker(const uint8_t* in, size_t size, TJournalMarker& marker) noexcept {
    if (size < kJournalMarkerSize || LoadBe32(in) != kMarkerMagic) return false;
    marker = TJournalMarker{};
    // The current checksum is tried first. When only the version 1 checksum at 48 matches,
    // MasterChange stays 0.
    if (LoadBe32(in + kMarkerChecksumAt) == Crc32c(in, kMarkerChecksumAt)) {
        marker.MasterChange = LoadBe64(in + 48);
    } else if (LoadBe32(in + kMarkerV1ChecksumAt) != Crc32c(in, kMarkerV1ChecksumAt)) {
        return false;
    }
    marker.Salt = LoadBe64(in + 8);
    marker.AppliedSequence = LoadBe64(in + 16);
    marker.End = LoadBe64(in + 24);
    std::memcpy(marker.BootId, in + 32, kJournalBootIdSize);
    // Clamped so the marker never claims more synced frames than applied ones: a stored 7 with
    // AppliedSequence 5 reads as 5.
    marker.SyncedThrough = std::min<uint64_t>(LoadBe32(in + 4), marker.AppliedSequence);
    // Frames start at kJournalFirstFrame, so an End before it cannot come from a valid marker.
    return marker.End >= static_cast<uint64_t>(kJournalFirstFrame);
}

void EncodeJournalFirstBytes(const uint8_t* bytes, uint8_t* out) noexcept {
    std::memcpy(out, bytes, kJournalFirstBytes);
    // The CRC follows the copied bytes; out must hold kJournalFirstBytes plus four.
    StoreBe32(out + kJournalFirstBytes, Crc32c(out, kJournalFirstBytes));
}

bool DecodeJournalFirstBytes(const uint8_t* in, size_t size, uint8_t* bytes) noexcept {
    if (size < kJournalFirstBytesSize || LoadBe32(in + kJournalFirstBytes) != Crc32c(in, kJournalFirstBytes)) return false;
    std::memcpy(bytes, in, kJournalFirstBytes);
    return true;
}

// Layout: magic, a zero word, salt, sequence and the cancelled frame's checksum, with the CRC of
// bytes [0, 28) at 28.
void EncodeJournalCancel(const TJournalCancel& cancel, uint8_t* out) noexcept {
    StoreBe32(out, kCancelMagic);
    StoreBe32(out + 4, 0);
    StoreBe64(out + 8, cancel.Salt);
    StoreBe64(out + 16, cancel.Sequence);
    StoreBe32(out + 24, cancel.FrameChecksum);
    StoreBe32(out + kCancelChecksumAt, Crc32c(out, kCancelChecksumAt));
}

bool DecodeJournalCancel(const uint8_t* in, size_t size, TJournalCancel& cancel) noexcept {
    if (size < kJournalCancelSize || LoadBe32(in) != kCancelMagic ||
        LoadBe32(in + kCancelChecksumAt) != Crc32c(in, kCancelChecksumAt))
        return false;
    cancel.Salt = LoadBe64(in + 8);
    cancel.Sequence = LoadBe64(in + 16);
    cancel.FrameChecksum = LoadBe32(in + 24);
    return true;
}

// ---- Frames -----------------------------------------------------------------------

bool DecodeJournalFrameHeader(const uint8_t* in, size_t size, TJournalFrameHeader& header) noexcept {
    // The word at 4 is reserved and must be zero.
    if (size < kJournalFrameHeaderSize || LoadBe32(in) != kFrameMagic || LoadBe32(in + 4) != 0) return false;
    header.Salt = LoadBe64(in + 8);
    header.Sequence = LoadBe64(in + 16);
    header.Length = LoadBe64(in + 24);
    header.TableOffset = LoadBe32(in + 32);
    header.FileCount = LoadBe16(in + 36);
    header.Flags = LoadBe16(in + 38);
    header.EntryCount = LoadBe32(in + 40);
    header.Checksum = LoadBe32(in + kFrameChecksumAt);
    // Length is not compared with size here; TJournalFrameReader::Open does that.
    return header.Length >= kJournalFrameHeaderSize && header.TableOffset >= kJournalFrameHeaderSize &&
           header.TableOffset <= header.Length;
}

TJournalFrameBuilder& TJournalFrameBuilder::operator=(TJournalFrameBuilder&& other) noexcept {
    if (this == &other) return *this;
    Bytes_ = std::move(other.Bytes_);
    // The source is left empty with no buffer and zero capacity, so its next Grow allocates anew.
    Size_ = std::exchange(other.Size_, 0);
    Capacity_ = std::exchange(other.Capacity_, 0);
    Entries_ = std::exchange(other.Entries_, 0);
    Table_ = std::exchange(other.Table_, 0);
    TableFiles_ = std::exchange(other.TableFiles_, 0);
    Before_ = std::exchange(other.Before_, 0);
    Images_ = std::exchange(other.Images_, 0);
    return *this;
}

// The buffer and its capacity are kept for the next frame. Size_ 0 makes the next Grow reserve the
// header again.
void TJournalFrameBuilder::Clear() noexcept {
    Size_ = 0;
    Entries_ = 0;
    Table_ = 0;
    TableFiles_ = 0;
    Before_ = 0;
    Images_ = 0;
}

uint8_t* TJournalFrameBuilder::Grow(size_t more) {
    // The first Grow of a frame reserves the header, which Seal fills in last.
    if (Size_ == 0) {
        // Room for the header first.
        if (Capacity_ < kJournalFrameHeaderSize + more) {
            // At least 64 KiB, so small frames share one allocation across Clear calls.
            const size_t capacity = std::max<size_t>(kJournalFrameHeaderSize + more, 64 << 10);
            Bytes_.reset(new uint8_t[capacity]);  // not zero-filled: every byte is written before it is read
            Capacity_ = capacity;
        }
        Size_ = kJournalFrameHeaderSize;
    }
    if (Capacity_ - Size_ < more) {
        // Doubling: with a capacity of 64 KiB, 60 KiB used and 10 KiB more needed, the new
        // capacity is max(70, 128) = 128 KiB.
        const size_t capacity = std::max(Size_ + more, Capacity_ * 2);
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
        std::memcpy(bigger.get(), Bytes_.get(), Size_);
        Bytes_ = std::move(bigger);
        Capacity_ = capacity;
    }
    // The pointer returned stays valid only until the next Grow, since a reallocation moves the
    // bytes.
    uint8_t* at = Bytes_.get() + Size_;
    Size_ += more;
    return at;
}

size_t TJournalFrameBuilder::AddEntry(uint8_t kind, uint16_t file, uint64_t offset, uint64_t length, const void* data) {
    // A zeros entry carries its length but no bytes.
    const size_t body = kind == kJournalData ? static_cast<size_t>(length) : 0;
    uint8_t* p = Grow(kJournalEntryHeaderSize + body);
    // Entry layout: kind, a zero byte, file index, four zero bytes, offset, length, then the data
    // of a data entry.
    p[0] = kind;
    p[1] = 0;
    StoreBe16(p + 2, file);
    StoreBe32(p + 4, 0);
    StoreBe64(p + 8, offset);
    StoreBe64(p + 16, length);
    if (body > 0) std::memcpy(p + kJournalEntryHeaderSize, data, body);
    ++Entries_;
    // Returns the offset of the entry's data within the frame, not a pointer, since later growth
    // may move the buffer.
    return static_cast<size_t>(p - Bytes_.get()) + kJournalEntryHeaderSize;
}

void TJournalFrameBuilder::AddFileTable(const std::vector<std::string>& files) {
    size_t tableBytes = 0;
    for (const std::string& path : files) tableBytes += 2 + path.size();
    // Grow(0) reserves the header first, so Table_ is never 0 once a table exists; Seal uses 0 to
    // mean that none was added.
    Grow(0);
    Table_ = Size_;
    TableFiles_ = static_cast<uint16_t>(files.size());
    uint8_t* out = Grow(tableBytes);
    for (const std::string& path : files) {
        // Each path is stored as a 16-bit big-endian length followed by its bytes.
        StoreBe16(out, static_cast<uint16_t>(path.size()));
        std::memcpy(out + 2, path.data(), path.size());
        out += 2 + path.size();
    }
}

void TJournalFrameBuilder::BeginBeforeImages() {
    // The section is an 8-byte head (image count, then a zero word) and one 8-byte size per table
    // file. It is zeroed, so sizes never set read as 0. It must follow AddFileTable, since it
    // sizes itself by TableFiles_.
    const size_t bytes = kJournalBeforeHeaderSize + 8 * size_t{TableFiles_};
    uint8_t* at = Grow(bytes);
    std::memset(at, 0, bytes);
    Before_ = static_cast<size_t>(at - Bytes_.get());
    Images_ = 0;
}

void TJournalFrameBuilder::SetSizeBefore(uint16_t file, uint64_t size) noexcept {
    // This does nothing before BeginBeforeImages or for an index outside the table.
    if (Before_ != 0 && file < TableFiles_) StoreBe64(Bytes_.get() + Before_ + kJournalBeforeHeaderSize + 8 * size_t{file}, size);
}

uint8_t* TJournalFrameBuilder::AddBeforeImage(uint16_t file, uint64_t offset, uint64_t length) {
    // Returns where the caller copies the image's length bytes.
    uint8_t* p = Grow(kJournalBeforeImageHeaderSize + static_cast<size_t>(length));
    StoreBe16(p, file);
    std::memset(p + 2, 0, 6);
    StoreBe64(p + 8, offset);
    StoreBe64(p + 16, length);
    ++Images_;
    return p + kJournalBeforeImageHeaderSize;
}

void TJournalFrameBuilder::DropBeforeImages() noexcept {
    if (Before_ == 0) return;
    // Cutting back to the section's start drops the section and every image after it.
    Size_ = Before_;
    Before_ = 0;
    Images_ = 0;
}

std::string_view TJournalFrameBuilder::Seal(uint64_t salt, uint64_t sequence, uint16_t flags) {
    if (Table_ == 0) AddFileTable({});
    // The caller's before-images flag is cleared and set again only when the section exists, so
    // the flag and the frame always agree.
    flags = static_cast<uint16_t>(flags & ~kJournalFrameBeforeImages);
    if (Before_ != 0) {
        StoreBe32(Bytes_.get() + Before_, Images_);
        StoreBe32(Bytes_.get() + Before_ + 4, 0);
        flags |= kJournalFrameBeforeImages;
    }
    uint8_t* h = Bytes_.get();
    StoreBe32(h, kFrameMagic);
    StoreBe32(h + 4, 0);
    StoreBe64(h + 8, salt);
    StoreBe64(h + 16, sequence);
    StoreBe64(h + 24, Size_);
    StoreBe32(h + 32, static_cast<uint32_t>(Table_));
    StoreBe16(h + 36, TableFiles_);
    StoreBe16(h + 38, flags);
    StoreBe32(h + 40, Entries_);
    // The checksum is computed over the frame with its own field zero, as Open recomputes it.
    StoreBe32(h + kFrameChecksumAt, 0);
    StoreBe32(h + kFrameChecksumAt, Crc32c(h, Size_));
    // The view points into the builder's buffer and lasts only until the builder changes.
    return std::string_view(reinterpret_cast<const char*>(h), Size_);
}

std::string_view TJournalFrameBuilder::Finish(uint64_t salt, uint64_t sequence, const std::vector<std::string>& files,
                                             uint16_t flags) {
    AddFileTable(files);
    return Seal(salt, sequence, flags);
}

bool TJournalFrameReader::Open(const uint8_t* frame, size_t size, uint64_t salt, uint64_t sequence) noexcept {
    // Cleared first, so after any failure Next, Files and OpenBeforeImages all refuse.
    Frame_ = nullptr;
    if (!DecodeJournalFrameHeader(frame, size, Header_)) return false;
    if (Header_.Salt != salt || Header_.Sequence != sequence || Header_.Length > size) return false;
    // The CRC is chained over three parts, with zeros in place of the stored checksum, to match
    // Seal.
    uint8_t zero[4] = {};
    uint32_t crc = Crc32c(frame, kFrameChecksumAt);
    crc = Crc32c(zero, 4, crc);
    crc = Crc32c(frame + kFrameChecksumAt + 4, static_cast<size_t>(Header_.Length) - kFrameChecksumAt - 4, crc);
    if (crc != Header_.Checksum) return false;
    Frame_ = frame;
    Cursor_ = kJournalFrameHeaderSize;
    return true;
}

bool TJournalFrameReader::Next(TJournalEntry& entry) noexcept {
    // Entries lie between the header and the file table.
    if (Frame_ == nullptr || Cursor_ + kJournalEntryHeaderSize > Header_.TableOffset) return false;
    const uint8_t* p = Frame_ + Cursor_;
    entry.Kind = p[0];
    entry.File = LoadBe16(p + 2);
    entry.Offset = LoadBe64(p + 8);
    entry.Length = LoadBe64(p + 16);
    if ((entry.Kind != kJournalData && entry.Kind != kJournalZeros) || entry.File >= Header_.FileCount) return false;
    size_t next = Cursor_ + kJournalEntryHeaderSize;
    entry.Data = nullptr;
    if (entry.Kind == kJournalData) {
        // A data entry's bytes must end before the table begins.
        if (entry.Length > Header_.TableOffset - next) return false;
        entry.Data = Frame_ + next;
        next += static_cast<size_t>(entry.Length);
    }
    Cursor_ = next;
    return true;
}

bool DecodeJournalFileTable(const uint8_t* table, size_t size, uint16_t count, std::vector<std::string>& paths,
                            size_t* used) {
    paths.clear();
    size_t at = 0;
    for (uint16_t i = 0; i < count; ++i) {
        if (at + 2 > size) return false;
        const size_t n = LoadBe16(table + at);
        if (at + 2 + n > size) return false;
        paths.emplace_back(reinterpret_cast<const char*>(table + at + 2), n);
        at += 2 + n;
    }
    // With used given, bytes may follow the table (the before-images section); without it, the
    // table must fill the rest of the frame exactly.
    if (used != nullptr) {
        *used = at;
        return true;
    }
    return at == size;
}

bool TJournalFrameReader::Files(std::vector<std::string>& paths) const {
    paths.clear();
    // The before-images flag decides whether trailing bytes after the table are allowed.
    if (Frame_ == nullptr || Header_.TableOffset > Header_.Length) return false;
    const bool images = (Header_.Flags & kJournalFrameBeforeImages) != 0;
    size_t used = 0;
    return DecodeJournalFileTable(Frame_ + Header_.TableOffset, static_cast<size_t>(Header_.Length - Header_.TableOffset),
                                  Header_.FileCount, paths, images ? &used : nullptr);
}

size_t TJournalFrameReader::TableEnd() const noexcept {
    size_t at = Header_.TableOffset;
    const size_t end = static_cast<size_t>(Header_.Length);
    for (uint16_t i = 0; i < Header_.FileCount; ++i) {
        // Returns 0 for a table that overruns the frame. A real table end can never be 0, since
        // the table starts at or after the header.
        if (at + 2 > end) return 0;
        at += 2 + LoadBe16(Frame_ + at);
        if (at > end) return 0;
    }
    return at;
}

bool TJournalFrameReader::OpenBeforeImages() noexcept {
    Sizes_ = 0;
    ImagesLeft_ = 0;
    if (Frame_ == nullptr || (Header_.Flags & kJournalFrameBeforeImages) == 0) return false;
    const size_t start = TableEnd();
    const size_t end = static_cast<size_t>(Header_.Length);
    const size_t sizes = start + kJournalBeforeHeaderSize;
    // The sizes must fit in the frame, and the head's reserved word must be zero.
    if (start == 0 || sizes > end || 8 * size_t{Header_.FileCount} > end - sizes || LoadBe32(Frame_ + start + 4) != 0)
        return false;
    Sizes_ = sizes;
    ImagesLeft_ = LoadBe32(Frame_ + start);
    // The images start right after the per-file sizes.
    ImageCursor_ = sizes + 8 * size_t{Header_.FileCount};
    return true;
}

uint64_t TJournalFrameReader::SizeBefore(uint16_t file) const noexcept {
    // Reads 0 when no section was opened or the index is outside the table, the same as a size the
    // writer never set.
    if (Sizes_ == 0 || file >= Header_.FileCount) return 0;
    return LoadBe64(Frame_ + Sizes_ + 8 * size_t{file});
}

bool TJournalFrameReader::NextBeforeImage(TJournalBeforeImage& image) noexcept {
    if (Sizes_ == 0 || ImagesLeft_ == 0) return false;
    const size_t end = static_cast<size_t>(Header_.Length);
    if (ImageCursor_ + kJournalBeforeImageHeaderSize > end) return false;
    const uint8_t* p = Frame_ + ImageCursor_;
    image.File = LoadBe16(p);
    image.Offset = LoadBe64(p + 8);
    image.Length = LoadBe64(p + 16);
    const size_t data = ImageCursor_ + kJournalBeforeImageHeaderSize;
    // The image's bytes must lie within the frame; the cursor moves past them only once this check
    // has passed.
    if (image.File >= Header_.FileCount || image.Length > end - data) return false;
    image.Data = Frame_ + data;
    ImageCursor_ = data + static_cast<size_t>(image.Length);
    --ImagesLeft_;
    return true;
}

}  // namespace tolma
