#include "engine/storage/record_codec.h"

#include "engine/foundation/byte_order.h"

namespace tolma {

TMasterControlRecord EmptyControlRecord() {
    TMasterControlRecord control{};
    control.NextMfn = 1;
    control.NextOffsetLow = static_cast<int32_t>(kFirstRecordOffset);
    return control;
}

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

TDirectoryEntry DecodeDirectoryEntry(const uint8_t* b) {
    return TDirectoryEntry{DecodeWord(b + 0), DecodeWord(b + 4), DecodeWord(b + 8)};
}

void EncodeDirectoryEntry(const TDirectoryEntry& e, uint8_t* b) {
    EncodeWord(e.Tag, b + 0);
    EncodeWord(e.Position, b + 4);
    EncodeWord(e.Length, b + 8);
}

TXrfEntry DecodeXrfEntry(const uint8_t* b) {
    return TXrfEntry{DecodeWord(b + 0), DecodeWord(b + 4), DecodeWord(b + 8)};
}

void EncodeXrfEntry(const TXrfEntry& e, uint8_t* b) {
    EncodeWord(e.OffsetLow, b + 0);
    EncodeWord(e.OffsetHigh, b + 4);
    EncodeWord(e.Flags, b + 8);
}

}  // namespace tolma
