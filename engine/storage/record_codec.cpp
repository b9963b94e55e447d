/*
 * Encodes and decodes the master file's control record, record leaders, directory entries and
 * cross-reference entries as fixed runs of big-endian 32-bit words, each field at its own 4-byte
 * offset. Whole-version helpers build on these codecs. ClampedFieldText confines an entry's text
 * to the field data. EncodedVersionLength sizes a buffer that EncodeRecordVersion then fills, and
 * both clamp through that same function, so their sizes agree. CheckVersionLeader,
 * VersionLengthFromDirectory and DecodeDirectoryInPlace check a version read from disk before its
 * directory is used in host order.
 */
#include "engine/storage/record_codec.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/status.h"

namespace tolma {

// The append offset 36 is just past the 36-byte control record itself, so the first version lands
// directly after it; the high word and every other word stay zero.
TMasterControlRecord EmptyControlRecord() {
    TMasterControlRecord control{};
    control.NextMfn = 1;
    control.NextOffsetLow = static_cast<int32_t>(kFirstRecordOffset);
    return control;
}

// The decode is signed, so a damaged negative word stays negative and the range checks below can
// reject it.
int32_t DecodeWord(const uint8_t* bytes) { return LoadBe32Signed(bytes); }
void EncodeWord(int32_t value, uint8_t* bytes) { StoreBe32(bytes, static_cast<uint32_t>(value)); }

TMasterControlRecord DecodeControlRecord(const uint8_t* b) {
    TMasterControlRecord c;
    c.Reserved0 = DecodeWord(b + 0);
    c.NextMfn = DecodeWord(b + 4);
    c.NextOffsetLow = DecodeWord(b + 8);
    c.NextOffsetHigh = DecodeWord(b + 12);
    c.Reserved4 = DecodeWord(b + 16);
    c.PartCount = DecodeWord(b + 20);
    c.Reserved6 = DecodeWord(b + 24);
    c.MfnsPerPart = DecodeWord(b + 28);
    c.DbLock = DecodeWord(b + 32);
    return c;
}

void EncodeControlRecord(const TMasterControlRecord& c, uint8_t* b) {
    EncodeWord(c.Reserved0, b + 0);
    EncodeWord(c.NextMfn, b + 4);
    EncodeWord(c.NextOffsetLow, b + 8);
    EncodeWord(c.NextOffsetHigh, b + 12);
    EncodeWord(c.Reserved4, b + 16);
    EncodeWord(c.PartCount, b + 20);
    EncodeWord(c.Reserved6, b + 24);
    EncodeWord(c.MfnsPerPart, b + 28);
    EncodeWord(c.DbLock, b + 32);
}

TRecordLeader DecodeLeader(const uint8_t* b) {
    TRecordLeader l;
    l.Mfn = DecodeWord(b + 0);
    l.RecordLength = DecodeWord(b + 4);
    l.BackOffsetLow = DecodeWord(b + 8);
    l.BackOffsetHigh = DecodeWord(b + 12);
    l.Base = DecodeWord(b + 16);
    l.FieldCount = DecodeWord(b + 20);
    l.Version = DecodeWord(b + 24);
    l.Status = DecodeWord(b + 28);
    return l;
}

void EncodeLeader(const TRecordLeader& l, uint8_t* b) {
    EncodeWord(l.Mfn, b + 0);
    EncodeWord(l.RecordLength, b + 4);
    EncodeWord(l.BackOffsetLow, b + 8);
    EncodeWord(l.BackOffsetHigh, b + 12);
    EncodeWord(l.Base, b + 16);
    EncodeWord(l.FieldCount, b + 20);
    EncodeWord(l.Version, b + 24);
    EncodeWord(l.Status, b + 28);
}

namespace {

// The directory entry decoder, inlined into the loops over a whole directory.
inline TDirectoryEntry LoadDirectoryEntry(const uint8_t* b) {
    return TDirectoryEntry{LoadBe32Signed(b + 0), LoadBe32Signed(b + 4), LoadBe32Signed(b + 8)};
}

void EncodeDirectoryEntry(const TDirectoryEntry& e, uint8_t* b) {
    EncodeWord(e.Tag, b + 0);
    EncodeWord(e.Position, b + 4);
    EncodeWord(e.Length, b + 8);
}

}  // namespace


TXrfEntry DecodeXrfEntry(const uint8_t* b) {
    return TXrfEntry{DecodeWord(b + 0), DecodeWord(b + 4), DecodeWord(b + 8)};
}

void EncodeXrfEntry(const TXrfEntry& e, uint8_t* b) {
    EncodeWord(e.OffsetLow, b + 0);
    EncodeWord(e.OffsetHigh, b + 4);
    EncodeWord(e.Flags, b + 8);
}

std::string_view ClampedFieldText(std::string_view data, const TDirectoryEntry& e) {
    // For example, with 10 bytes of data, Position 7 and Length 5 give min(5, 3) = 3 bytes,
    // data[7..10); Position 10 or Length 0 gives an empty view.
    if (e.Position < 0 || e.Length <= 0 || static_cast<size_t>(e.Position) >= data.size()) return {};
    const size_t length = std::min(static_cast<size_t>(e.Length), data.size() - static_cast<size_t>(e.Position));
    return data.substr(static_cast<size_t>(e.Position), length);
}

int64_t EncodedVersionLength(const TDirectoryEntry* directory, int32_t fieldCount, std::string_view data) {
    int64_t length = VersionBase(fieldCount);
    // This must clamp exactly as EncodeRecordVersion does, or the buffer it sizes would not match
    // what the encoder writes.
    for (int32_t i = 0; i < fieldCount; ++i) length += static_cast<int64_t>(ClampedFieldText(data, directory[i]).size());
    return length;
}

void EncodeRecordVersion(TRecordLeader& leader, const TDirectoryEntry* directory, int32_t fieldCount,
                         std::string_view data, uint8_t* out, TDirectoryEntry* packed) {
    const int64_t base = VersionBase(fieldCount);
    int32_t position = 0;
    for (int32_t i = 0; i < fieldCount; ++i) {
        const std::string_view text = ClampedFieldText(data, directory[i]);
        // Positions are rewritten to a running offset, so the texts lie back to back in directory
        // order whatever the input entries addressed; for example, lengths 3 and 5 get positions 0
        // and 3.
        packed[i] = TDirectoryEntry{directory[i].Tag, position, static_cast<int32_t>(text.size())};
        EncodeDirectoryEntry(packed[i], out + kLeaderSize + kDirectoryEntrySize * static_cast<size_t>(i));
        if (!text.empty()) std::memcpy(out + base + position, text.data(), text.size());
        position += static_cast<int32_t>(text.size());
    }
    // For example, two fields with 8 bytes of text give Base 32 + 24 = 56 and RecordLength 64; the
    // leader is encoded only after these are set.
    leader.RecordLength = static_cast<int32_t>(base + position);
    leader.Base = static_cast<int32_t>(base);
    leader.FieldCount = fieldCount;
    EncodeLeader(leader, out);
}

int32_t CheckVersionLeader(const TRecordLeader& leader, int32_t local) {
    if (leader.Mfn != local) return kRecordDamaged;
    if (leader.FieldCount < 0 || leader.FieldCount > kMaxFieldCount) return kRecordDamaged;
    // Base must equal the computed value exactly: FieldCount 2 requires Base 56.
    if (leader.Base != VersionBase(leader.FieldCount)) return kRecordDamaged;
    return kOk;
}

int32_t VersionLengthFromDirectory(const uint8_t* directory, int32_t fieldCount, int64_t& length) {
    length = VersionBase(fieldCount);
    for (int32_t i = 0; i < fieldCount; ++i) {
        const TDirectoryEntry e = LoadDirectoryEntry(directory + kDirectoryEntrySize * static_cast<size_t>(i));
        if (e.Length < 0) return kRecordDamaged;
        // Lengths are summed in 64 bits, so many large entries cannot wrap before the final check
        // rejects a total above INT32_MAX - 1.
        length += e.Length;
    }
    return length > INT32_MAX - 1 ? kRecordDamaged : kOk;
}

int32_t DecodeDirectoryInPlace(uint8_t* bytes, int64_t length, int32_t fieldCount) {
    const int64_t dataLength = length - VersionBase(fieldCount);
    if (dataLength < 0) return kRecordDamaged;
    for (int32_t i = 0; i < fieldCount; ++i) {
        uint8_t* at = bytes + kLeaderSize + kDirectoryEntrySize * static_cast<size_t>(i);
        const TDirectoryEntry e = LoadDirectoryEntry(at);
        // The end is computed in 64 bits. For example, with dataLength 20, Position 15 and Length
        // 6 the end is 21 > 20, so the entry is rejected as damaged.
        if (e.Position < 0 || e.Length < 0 || static_cast<int64_t>(e.Position) + e.Length > dataLength)
            return kRecordDamaged;
        // This overwrites the entry's 12 big-endian bytes with the host-order struct. Entries
        // before a bad one are already converted, so after a failure the buffer is mixed.
        std::memcpy(at, &e, sizeof e);  // three host-order words
    }
    return kOk;
}

}  // namespace tolma
