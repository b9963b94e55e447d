/*
 * Builds and reads ISO 2709 exchange records. EncodeIsoRecord lays out a 24-byte leader, then a
 * directory of 12-byte entries (3-digit tag, 4-digit length, 5-digit start) closed by the field
 * end, then each field text with its field end, then the record end. RecordToIso feeds it a slot's
 * fields after converting their texts by the character mode. DecodeIsoRecord reads leniently,
 * skipping entries it cannot use, and IsoToRecord puts its result into a slot. CheckIsoRecord is
 * the strict test, and SplitIsoRecords applies it to each record of a file, answering no records
 * unless every one passes.
 */
#include "gateway/records/iso2709_exchange.h"

#include <cstring>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/utf8.h"

namespace tolma::gateway {

namespace {

// Widths of the length and start fields of a directory entry; with the 3-digit tag they fill
// kIsoEntryLength.
constexpr size_t kLengthDigits = 4;
constexpr size_t kStartDigits = 5;

// A value with more digits than width is written in full, so callers must keep values within the
// width.
void PutNumber(std::string& out, size_t value, size_t width) {
    out += PadWithZeros(std::to_string(value), width);
}

}  // namespace

// Any mode other than Dos or Win, Utf8 included, passes the text unchanged.
std::string IsoConvertText(std::string_view text, TIsoCharMode mode) {
    switch (mode) {
        case TIsoCharMode::Dos: return AnsiToOem(Utf8ToAnsi(text));
        case TIsoCharMode::Win: return Utf8ToAnsi(text);
        default: return std::string(text);
    }
}

namespace {

bool AllDigits(std::string_view bytes) noexcept {
    for (const char c : bytes)
        if (c < '0' || c > '9') return false;
    // Empty input is not all digits, so an empty slice is refused.
    return !bytes.empty();
}

}  // namespace

// Reads an optional sign and then at least one digit. A lone sign, any other byte, or a value past
// INT32_MAX gives 0, the same answer as a real zero, so callers treat 0 as unusable. For example,
// "00042" gives 42, "-12" gives -12 and "12a" gives 0.
int32_t DigitsToInt(const char* bytes, size_t n) noexcept {
    if (bytes == nullptr || n == 0) return 0;
    size_t i = 0;
    const bool negative = bytes[0] == '-';
    if (bytes[0] == '-' || bytes[0] == '+') i = 1;
    if (i == n) return 0;
    int64_t value = 0;
    for (; i < n; ++i) {
        if (bytes[i] < '0' || bytes[i] > '9') return 0;
        value = value * 10 + (bytes[i] - '0');
        if (value > INT32_MAX) return 0;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

std::string PadWithZeros(std::string_view text, size_t width) {
    std::string out;
    if (text.size() < width) out.assign(width - text.size(), '0');
    out.append(text);
    return out;
}

int32_t MoveBytes(void* destination, const void* source, size_t n) noexcept {
    if (n > 0) std::memmove(destination, source, n);
    return 0;
}

// Only the sign of memcmp is kept; a count of 0 compares equal without reading either pointer.
int32_t CompareBytes(const void* a, const void* b, size_t n) noexcept {
    const int c = n == 0 ? 0 : std::memcmp(a, b, n);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool EncodeIsoRecord(const std::vector<TIsoField>& fields, char fieldEnd, char recordEnd, std::string& out) {
    std::string directory, data;
    directory.reserve(fields.size() * kIsoEntryLength + 1);
    for (const TIsoField& field : fields) {
        // The length counts the field end, so an empty text has length 1.
        const size_t length = field.Text.size() + 1;
        if (length > static_cast<size_t>(kIsoMaxFieldLength)) return false;
        // This checks the data written so far; the whole record is measured again once the
        // directory and leader are known.
        if (data.size() > static_cast<size_t>(kIsoMaxRecordLength)) return false;
        // Tags are clamped so that they always fit three digits: negative tags become 0 and those
        // above 999 become 998.
        PutNumber(directory, field.Tag > 999 ? 998 : (field.Tag < 0 ? 0 : field.Tag), 3);
        PutNumber(directory, length, kLengthDigits);
        // The start is the field's offset within the data area, counted from the base address.
        PutNumber(directory, data.size(), kStartDigits);
        data.append(field.Text).push_back(fieldEnd);
    }
    directory.push_back(fieldEnd);
    data.push_back(recordEnd);
    // The base address is where the data begins. Two fields give a directory of 2*12+1 = 25 bytes
    // and a base of 24+25 = 49.
    const size_t base = kIsoLeaderLength + directory.size();
    const size_t total = base + data.size();
    if (total > static_cast<size_t>(kIsoMaxRecordLength)) return false;
    std::string record(kIsoLeaderLength, '0');
    // Leader bytes 10 and 11 hold the indicator and identifier counts, and bytes 20 and 21 hold
    // the digit counts of the entry's length and start, matching kLengthDigits and kStartDigits.
    record[10] = '2';
    record[11] = '2';
    record[20] = '4';
    record[21] = '5';
    record.replace(0, 5, PadWithZeros(std::to_string(total), 5));
    record.replace(12, 5, PadWithZeros(std::to_string(base), 5));
    record.reserve(total);
    record += directory;
    record += data;
    // Every false return above leaves out as it was; it is replaced only here.
    out = std::move(record);
    return true;
}

std::vector<TIsoField> DecodeIsoRecord(std::string_view record) {
    std::vector<TIsoField> fields;
    if (record.size() < kIsoLeaderLength) return fields;
    const int32_t claimed = DigitsToInt(record.data(), 5);
    // The claimed length can only shorten the view. A zero, unreadable or over-long claim falls
    // back to the input's size.
    const size_t end = claimed > 0 && static_cast<size_t>(claimed) < record.size() ? static_cast<size_t>(claimed)
                                                                                      : record.size();
    const int32_t base = DigitsToInt(record.data() + 12, 5);
    if (base <= 25) return fields;
    // Entries are counted from the base address. A base of 49 gives (49-25)/12 = 2 entries, and a
    // base of 25 or less gives none.
    const size_t count = static_cast<size_t>(base - 25) / kIsoEntryLength;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = kIsoLeaderLength + kIsoEntryLength * i;
        // An entry that would cross the base or the record's end stops the loop, since every later
        // entry lies further out.
        if (at + kIsoEntryLength > static_cast<size_t>(base) || at + kIsoEntryLength > end) break;
        const char* entry = record.data() + at;
        const int32_t tag = DigitsToInt(entry, 3);
        const int32_t length = DigitsToInt(entry + 3, kLengthDigits);
        const int32_t start = DigitsToInt(entry + 7, kStartDigits);
        // A length below 2 means an empty text, so the field is skipped. Unreadable numbers read
        // as 0 and are skipped here too.
        if (tag < 1 || length < 2 || start < 0) continue;
        const size_t from = static_cast<size_t>(base) + static_cast<size_t>(start);
        if (from >= end) continue;
        // The field end is dropped, and the text is cut short at the record's end.
        const size_t n = std::min(static_cast<size_t>(length - 1), end - from);
        const std::string_view text = record.substr(from, n);
        if (!IsValidUtf8(text)) continue;
        fields.push_back({tag, std::string(text)});
    }
    return fields;
}

TIsoFault CheckIsoRecord(std::string_view record) {
    if (record.size() < kIsoLeaderLength || !AllDigits(record.substr(0, 5))) return TIsoFault::BadLength;
    const size_t length = static_cast<size_t>(DigitsToInt(record.data(), 5));
    if (length < kIsoLeaderLength + 2) return TIsoFault::BadLength;
    if (record.size() < length) return TIsoFault::Truncated;
    if (!AllDigits(record.substr(12, 5))) return TIsoFault::BadBase;
    const size_t base = static_cast<size_t>(DigitsToInt(record.data() + 12, 5));
    // The base must be 24 + 12*k + 1 (leader, k entries, directory end). For example, 49 passes
    // with k = 2, while 48 fails.
    if (base < kIsoLeaderLength + 1 || base >= length || (base - kIsoLeaderLength - 1) % kIsoEntryLength != 0)
        return TIsoFault::BadBase;
    // The loop stops before the directory end byte, so the last entry checked ends at base-1.
    for (size_t at = kIsoLeaderLength; at + kIsoEntryLength < base; at += kIsoEntryLength) {
        const std::string_view entry = record.substr(at, kIsoEntryLength);
        if (!AllDigits(entry)) return TIsoFault::BadEntry;
        const size_t fieldLength = static_cast<size_t>(DigitsToInt(entry.data() + 3, kLengthDigits));
        const size_t start = static_cast<size_t>(DigitsToInt(entry.data() + 7, kStartDigits));
        // Each field must end before the record end, the byte at length-1.
        if (fieldLength < 1 || base + start + fieldLength > length - 1) return TIsoFault::EntryOutside;
    }
    // Only kIsoRecordEnd is accepted, so records encoded with another record end are refused.
    if (record[length - 1] != kIsoRecordEnd) return TIsoFault::NoTerminator;
    return TIsoFault::Sound;
}

TIsoFault SplitIsoRecords(std::string_view file, std::vector<std::string_view>& records, size_t& badRecord) {
    records.clear();
    badRecord = 0;
    size_t at = 0;
    while (true) {
        while (at < file.size() && (file[at] == '\r' || file[at] == '\n')) ++at;
        if (at >= file.size()) break;
        const std::string_view rest = file.substr(at);
        const TIsoFault fault = CheckIsoRecord(rest);
        if (fault != TIsoFault::Sound) {
            // The refused record is numbered from 1 among those read so far. The earlier records
            // are dropped so that none are written.
            badRecord = records.size() + 1;
            records.clear();
            return fault;
        }
        const size_t length = static_cast<size_t>(DigitsToInt(rest.data(), 5));
        records.push_back(rest.substr(0, length));
        // CheckIsoRecord has proved that this length lies within the rest of the file.
        at += length;
    }
    return TIsoFault::Sound;
}

int32_t RecordToIso(TDbSpace* space, int32_t slot, std::string& out, char fieldEnd, char recordEnd,
                    TIsoCharMode mode) {
    std::vector<TIsoField> fields;
    // Fields are numbered from 1. A count of 0 or less encodes a record with no fields: leader,
    // directory end and record end.
    const int32_t count = Tolmanfields(space, slot);
    fields.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int32_t i = 1; i <= count; ++i) {
        const char* text = Tolmafield(space, slot, i, "");
        fields.push_back({Tolmafldtag(space, slot, i), IsoConvertText(text == nullptr ? "" : text, mode)});
    }
    // EncodeIsoRecord refuses only too-long records, so -1 always means the record was too long.
    return EncodeIsoRecord(fields, fieldEnd, recordEnd, out) ? 0 : -1;
}

void IsoToRecord(TDbSpace* space, int32_t slot, std::string_view record) {
    // The slot is emptied first, so a record that decodes to nothing leaves it with no fields.
    Tolmafldempty(space, slot);
    for (const TIsoField& field : DecodeIsoRecord(record)) Tolmafldadd(space, slot, field.Tag, 0, field.Text.c_str());
}

}  // namespace tolma::gateway
