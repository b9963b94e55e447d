// Fuzzes the journal's decoders: any bytes as the header, the marker, the
// master file's first bytes, the cancel record and a frame decode without a
// read outside them; a frame (its checksum made right with bit 0 of the first
// byte, so that its walk is reached) yields only entries, paths and
// before-images that lie inside it and name a file of its table; and a frame
// built from the input (bit 1) reads back as it was built.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/byte_order.h"
#include "engine/journal/journal_codec.h"

namespace {

using namespace tolma;

// Aborts when the condition fails, so the fuzzer counts the input as a failure.
void Require(bool holds) {
    if (!holds) std::abort();
}

// Reads eight bytes as one big-endian value, high word first; the caller must make sure that p
// plus eight lies inside the buffer.
uint64_t LoadBe64(const uint8_t* p) { return (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4); }

// The input in a block of exactly its size, so that the sanitizer sees a read
// past its end.
std::vector<uint8_t> Copy(const uint8_t* data, size_t size) { return std::vector<uint8_t>(data, data + size); }

// Hands the whole input to each sector decoder in turn. Where a decode succeeds, the value is
// encoded again and decoded again, and every field must come back equal.
void Sectors(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> in = Copy(data, size);
    TJournalHeader header;
    if (DecodeJournalHeader(in.data(), in.size(), header)) {
        uint8_t out[kJournalHeaderSize];
        EncodeJournalHeader(header, out);
        TJournalHeader again;
        Require(DecodeJournalHeader(out, sizeof out, again));
        Require(again.Salt == header.Salt && again.MasterInode == header.MasterInode &&
                again.MasterSize == header.MasterSize && again.MasterBirth == header.MasterBirth &&
                again.JournalInode == header.JournalInode && again.Flags == header.Flags);
    }
    TJournalMarker marker;
    if (DecodeJournalMarker(in.data(), in.size(), marker)) {
        // An accepted marker must never end before the first frame, and its SyncedThrough must not
        // pass its AppliedSequence.
        Require(marker.End >= static_cast<uint64_t>(kJournalFirstFrame) && marker.SyncedThrough <= marker.AppliedSequence);
        uint8_t out[kJournalMarkerSize];
        EncodeJournalMarker(marker, out);
        TJournalMarker again;
        Require(DecodeJournalMarker(out, sizeof out, again));
        Require(again.Salt == marker.Salt && again.AppliedSequence == marker.AppliedSequence && again.End == marker.End &&
                again.MasterChange == marker.MasterChange && again.SyncedThrough == marker.SyncedThrough &&
                std::memcmp(again.BootId, marker.BootId, kJournalBootIdSize) == 0);
    }
    uint8_t first[kJournalFirstBytes];
    // The first-bytes decoder must give the leading kJournalFirstBytes bytes of the input
    // unchanged.
    if (DecodeJournalFirstBytes(in.data(), in.size(), first)) Require(std::memcmp(first, in.data(), sizeof first) == 0);
    TJournalCancel cancel;
    if (DecodeJournalCancel(in.data(), in.size(), cancel)) {
        uint8_t out[kJournalCancelSize];
        EncodeJournalCancel(cancel, out);
        // Only bytes 8 through 27 of the re-encoded cancel record are compared with the input; the
        // first eight bytes are left out of the check.
        Require(std::memcmp(out + 8, in.data() + 8, 20) == 0);
    }
}

// Gives the frame at bytes the checksum its header's length asks for.
void MakeChecksumRight(std::vector<uint8_t>& frame) {
    // The frame length is read at offset 24 and is used only when it covers a header and fits in
    // the buffer. The checksum field at offset 44 is zeroed first, so the CRC is taken with that
    // field as zero. For example, a length of 64 in a 100-byte frame checksums the first 64 bytes.
    if (frame.size() < kJournalFrameHeaderSize) return;
    const uint64_t length = LoadBe64(frame.data() + 24);
    if (length < kJournalFrameHeaderSize || length > frame.size()) return;
    StoreBe32(frame.data() + 44, 0);
    StoreBe32(frame.data() + 44, Crc32c(frame.data(), static_cast<size_t>(length)));
}

// Tests length against end minus p rather than forming p plus length, so a huge length cannot push
// the pointer sum past the buffer.
bool Inside(const uint8_t* p, uint64_t length, const uint8_t* begin, const uint8_t* end) {
    return p >= begin && p <= end && length <= static_cast<uint64_t>(end - p);
}

void WalkFrame(const std::vector<uint8_t>& frame) {
    const uint8_t* begin = frame.data();
    TJournalFrameReader reader;
    // Salt and sequence come from the frame itself, at offsets 8 and 16, so that Open does not
    // refuse it for a mismatch. Frames shorter than 24 bytes pass zeros.
    const uint64_t salt = frame.size() >= 24 ? LoadBe64(begin + 8) : 0;
    const uint64_t sequence = frame.size() >= 24 ? LoadBe64(begin + 16) : 0;
    if (!reader.Open(begin, frame.size(), salt, sequence)) return;
    const TJournalFrameHeader& h = reader.Header();
    Require(h.Length <= frame.size() && h.TableOffset <= h.Length);
    TJournalEntry entry;
    while (reader.Next(entry)) {
        Require(entry.File < h.FileCount);
        // Data entries must lie in the part of the frame before its file table.
        if (entry.Kind == kJournalData) Require(Inside(entry.Data, entry.Length, begin, begin + h.TableOffset));
    }
    std::vector<std::string> paths;
    if (reader.Files(paths)) Require(paths.size() == h.FileCount);
    if (!reader.OpenBeforeImages()) return;
    // The loop also asks for index FileCount, one past the last file, to probe the reader's range
    // check; every result is ignored.
    for (uint16_t file = 0; file <= h.FileCount; ++file) (void)reader.SizeBefore(file);
    TJournalBeforeImage image;
    while (reader.NextBeforeImage(image)) {
        Require(image.File < h.FileCount);
        // Before-images must lie between the file table and the frame's end.
        Require(Inside(image.Data, image.Length, begin + h.TableOffset, begin + h.Length));
    }
}

// Takes bytes from the input in turn (zeros past its end).
struct TTaker {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    std::string Text(size_t n) {
        // Clamps n to the bytes left; taking the min of At and Size keeps the subtraction from
        // wrapping.
        n = std::min(n, Size - std::min(At, Size));
        std::string out(reinterpret_cast<const char*>(Data) + At, n);
        At += n;
        return out;
    }
};

void BuiltFrameReadsBack(const uint8_t* data, size_t size) {
    TTaker in{data, size};
    // Gives one to three file paths, each up to 15 bytes long.
    const size_t fileCount = 1 + in.Byte() % 3;
    std::vector<std::string> files;
    for (size_t i = 0; i < fileCount; ++i) files.push_back(in.Text(in.Byte() % 16));
    struct TBuilt {
        uint8_t Kind;
        uint16_t File;
        uint64_t Offset;
        std::string Bytes;
        uint64_t Length;
    };
    std::vector<TBuilt> built;
    TJournalFrameBuilder builder;
    for (size_t n = in.Byte() % 8; n > 0; --n) {
        TBuilt e;
        e.Kind = in.Byte() % 2 == 0 ? kJournalData : kJournalZeros;
        e.File = static_cast<uint16_t>(in.Byte() % fileCount);
        e.Offset = uint64_t{in.Byte()} << 16 | in.Byte();
        e.Bytes = in.Text(in.Byte() % 32);
        // A data entry's length is its byte count. A zeros entry's length is one input byte times
        // 256, so byte 3 gives 768.
        e.Length = e.Kind == kJournalData ? e.Bytes.size() : uint64_t{in.Byte()} << 8;
        builder.AddEntry(e.Kind, e.File, e.Offset, e.Length, e.Bytes.data());
        built.push_back(e);
    }
    builder.AddFileTable(files);
    const bool images = in.Byte() % 2 == 1;
    std::string image;
    if (images) {
        builder.BeginBeforeImages();
        // The before-image part holds exactly one image: file 0, a size-before of 77, an offset of
        // 5.
        builder.SetSizeBefore(0, 77);
        image = in.Text(in.Byte() % 32);
        // AddBeforeImage gives room of image.size() bytes, which the copy fills.
        std::memcpy(builder.AddBeforeImage(0, 5, image.size()), image.data(), image.size());
    }
    // Seals with salt 11 and sequence 12, the same values the reader is opened with below.
    const std::string_view sealed = builder.Seal(11, 12, kJournalFrameDurable);
    // Copies the sealed bytes into a block of exactly their size before reading them back.
    const std::vector<uint8_t> frame(sealed.begin(), sealed.end());

    TJournalFrameReader reader;
    Require(reader.Open(frame.data(), frame.size(), 11, 12));
    Require(reader.Header().EntryCount == built.size() && (reader.Header().Flags & kJournalFrameDurable) != 0);
    TJournalEntry entry;
    for (const TBuilt& e : built) {
        Require(reader.Next(entry));
        Require(entry.Kind == e.Kind && entry.File == e.File && entry.Offset == e.Offset && entry.Length == e.Length);
        if (e.Kind == kJournalData) Require(std::memcmp(entry.Data, e.Bytes.data(), e.Bytes.size()) == 0);
    }
    // The reader must give no entry beyond those built.
    Require(!reader.Next(entry));
    std::vector<std::string> paths;
    Require(reader.Files(paths) && paths == files);
    // The before-image part must open exactly when images were added.
    Require(reader.OpenBeforeImages() == images);
    if (!images) return;
    Require(reader.SizeBefore(0) == 77);
    TJournalBeforeImage before;
    Require(reader.NextBeforeImage(before) && before.File == 0 && before.Offset == 5 && before.Length == image.size());
    Require(std::memcmp(before.Data, image.data(), image.size()) == 0);
    Require(!reader.NextBeforeImage(before));
}

}  // namespace

// The first byte holds options: bit 0 fixes the frame checksum and bit 1 runs the
// build-and-read-back check. The remaining bytes feed every check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[0];
    ++data;
    --size;
    Sectors(data, size);
    // Works on a copy, because MakeChecksumRight writes into the frame.
    std::vector<uint8_t> frame = Copy(data, size);
    if (options & 1) MakeChecksumRight(frame);
    WalkFrame(frame);
    if (options & 2) BuiltFrameReadsBack(data, size);
    return 0;
}
