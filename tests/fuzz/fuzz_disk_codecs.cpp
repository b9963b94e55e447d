// Fuzzes the codecs of the database files' structures, the ones the engine
// reads and writes with: any bytes decode without a read outside the
// structure; a dictionary node is refused alike whether it is decoded whole or
// read where it lies, and every key of a node that passes lies inside it; what
// decodes encodes back to the same bytes; the directory of a record version
// that passes its checks addresses only its own data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/storage/inverted_codec.h"
#include "engine/storage/record_codec.h"

namespace {

using namespace tolma;

// The input's first `size` bytes in a block of exactly that size (zeros past
// the input's end), so that the sanitizer sees a read past the structure.
std::vector<uint8_t> Exactly(const uint8_t* data, size_t available, size_t size) {
    std::vector<uint8_t> bytes(size);
    if (size > 0 && available > 0) std::memcpy(bytes.data(), data, std::min(available, size));
    return bytes;
}

void Require(bool holds) {
    if (!holds) std::abort();
}

void Node(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> image = Exactly(data, size, kNodeSize);
    static TTermNode node;
    std::memcpy(node.Bytes, image.data(), kNodeSize);
    const bool decoded = DecodeNode(node);
    TNodeImage inPlace;
    const bool opened = inPlace.Open(image.data());
    Require(decoded == (opened && inPlace.EntriesSound()));
    if (!decoded) return;
    Require(inPlace.Count() == node.Count);
    for (int32_t i = 1; i <= node.Count; ++i) {
        TNodeEntry entry{};
        std::string_view key;
        Require(inPlace.Entry(i, entry, key));
        Require(key == node.Key(i));
        Require(key.data() >= reinterpret_cast<const char*>(image.data()) + node.KeyStart);
        Require(key.data() + key.size() <= reinterpret_cast<const char*>(image.data()) + kNodeSize);
        Require(MakeInt64(entry.ValueHigh, entry.ValueLow) == node.Value(i));
    }
    EncodeNode(node);
    Require(std::equal(image.begin(), image.end(), node.Bytes));
}

// Decodes a structure of `bytes` bytes and encodes it again: the same bytes.
template <typename T, typename Decode, typename Encode>
void RoundTrip(const uint8_t* data, size_t size, size_t bytes, Decode decode, Encode encode) {
    const std::vector<uint8_t> in = Exactly(data, size, bytes);
    T value{};
    decode(in.data(), value);
    std::vector<uint8_t> out(bytes);
    encode(value, out.data());
    Require(out == in);
}

void InvertedStructures(const uint8_t* data, size_t size) {
    RoundTrip<TPostingBlockHeader>(data, size, kBlockHeaderBytes, [](const uint8_t* in, TPostingBlockHeader& h) {
        const bool sound = DecodeBlockHeader(in, h);
        Require(sound == (h.Used <= h.Capacity && h.Total >= 0 && h.Used >= 0 && h.Capacity >= 0));
    }, EncodeBlockHeader);
    RoundTrip<TPosting>(data, size, kPostingBytes, [](const uint8_t* in, TPosting& p) {
        Require(DecodePosting(in, p) == PostingIsValid(p));
    }, EncodePosting);
    RoundTrip<TBigListDescriptor>(data, size, kDescriptorBytes, DecodeDescriptor, EncodeDescriptor);
    RoundTrip<TIfpFileHeader>(data, size, kIfpHeaderBytes, DecodeIfpHeader, EncodeIfpHeader);
    // The postings of a block decoded in place.
    const size_t count = std::min<size_t>(size / kPostingBytes, 64);
    std::vector<uint8_t> block = Exactly(data, size, count * kPostingBytes);
    std::vector<TPosting> postings(count);
    DecodePostings(block.data(), static_cast<int32_t>(count), postings.data());
    for (size_t i = 0; i < count; ++i) {
        TPosting one{};
        DecodePosting(data + i * kPostingBytes, one);
        Require(std::memcmp(&one, &postings[i], sizeof one) == 0);
    }
}

void MasterStructures(const uint8_t* data, size_t size) {
    RoundTrip<TMasterControlRecord>(data, size, kControlRecordSize,
                                    [](const uint8_t* in, TMasterControlRecord& c) { c = DecodeControlRecord(in); },
                                    EncodeControlRecord);
    RoundTrip<TRecordLeader>(data, size, kLeaderSize, [](const uint8_t* in, TRecordLeader& l) { l = DecodeLeader(in); },
                             EncodeLeader);
    RoundTrip<TXrfEntry>(data, size, kXrfEntrySize, [](const uint8_t* in, TXrfEntry& e) { e = DecodeXrfEntry(in); },
                         EncodeXrfEntry);
}

// The input as one whole record version of local MFN 1, checked as a reader
// checks it.
void RecordVersion(const uint8_t* data, size_t size) {
    if (size < kLeaderSize) return;
    std::vector<uint8_t> version(data, data + size);
    TRecordLeader leader = DecodeLeader(version.data());
    leader.Mfn = 1;
    if (CheckVersionLeader(leader, 1) != 0 || leader.Base > static_cast<int64_t>(size)) return;
    int64_t length = 0;
    if (VersionLengthFromDirectory(version.data() + kLeaderSize, leader.FieldCount, length) == 0)
        Require(length >= leader.Base);
    if (DecodeDirectoryInPlace(version.data(), static_cast<int64_t>(size), leader.FieldCount) != 0) return;
    const std::string_view fieldData(reinterpret_cast<const char*>(version.data()) + leader.Base, size - leader.Base);
    for (int32_t i = 0; i < leader.FieldCount; ++i) {
        TDirectoryEntry entry;
        std::memcpy(&entry, version.data() + kLeaderSize + kDirectoryEntrySize * static_cast<size_t>(i), sizeof entry);
        const std::string_view text = ClampedFieldText(fieldData, entry);
        Require(static_cast<int32_t>(text.size()) == entry.Length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Node(data, size);
    InvertedStructures(data, size);
    MasterStructures(data, size);
    RecordVersion(data, size);
    return 0;
}
