// ISO 2709 exchange records: a record slot written as one ISO 2709 record and
// one read back into a slot, the byte-exact encoder and the bounded decoder
// behind both, and the small byte routines of the leader and directory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "include/tolma64.h"

namespace tolma::gateway {

inline constexpr int32_t kIsoMaxRecordLength = 95999;  // leader, directory and data
inline constexpr int32_t kIsoMaxFieldLength = 9999;    // text plus its terminator
inline constexpr size_t kIsoLeaderLength = 24;
inline constexpr size_t kIsoEntryLength = 12;
inline constexpr char kIsoFieldEnd = 30;
inline constexpr char kIsoRecordEnd = 29;

// Character conversion of field texts on the way out.
enum class TIsoCharMode : int32_t { Dos = 0, Win = 1, Utf8 = 2 };

// text converted from UTF-8 by mode (Dos: the ANSI and then the OEM code page).
std::string IsoConvertText(std::string_view text, TIsoCharMode mode);

struct TIsoField {
    int32_t Tag = 0;
    std::string Text;
    bool operator==(const TIsoField&) const = default;
};

// The fields as one ISO 2709 record (no NUL). Tags above 999 are written as
// 998. False, and out left unchanged, when the record would be longer than
// kIsoMaxRecordLength or a field would not fit its four-digit length.
bool EncodeIsoRecord(const std::vector<TIsoField>& fields, char fieldEnd, char recordEnd, std::string& out);

// The fields of one ISO 2709 record as the import reads it: record length and
// base address of the leader, the directory entries that lie wholly before the
// base address and the record's end, each field's text cut at the record's
// end. Texts that are empty or not UTF-8, and tags below 1, are skipped.
std::vector<TIsoField> DecodeIsoRecord(std::string_view record);

// Why a record read from an exchange file is refused (Sound when it is not).
enum class TIsoFault { Sound, BadLength, Truncated, BadBase, BadEntry, EntryOutside, NoTerminator };

// Strict check of one record: digits in the leader and directory, the base
// address and every field inside the record, the record terminator last.
TIsoFault CheckIsoRecord(std::string_view record);

// Splits an exchange file into its records (record ends are taken from the
// leaders; CR/LF between records are skipped). When a record is refused,
// badRecord is its 1-based number, records holds nothing and the fault is
// answered, so that a caller writes no part of a damaged file.
TIsoFault SplitIsoRecords(std::string_view file, std::vector<std::string_view>& records, size_t& badRecord);

// The slot's record as one ISO 2709 record in out (replaced, no NUL); each
// field text converted by mode. 0, or -1 when too long (out left unchanged).
int32_t RecordToIso(TDbSpace* space, int32_t slot, std::string& out, char fieldEnd, char recordEnd,
                    TIsoCharMode mode);

// Replaces all fields of the slot by those of the ISO 2709 record.
void IsoToRecord(TDbSpace* space, int32_t slot, std::string_view record);

// The n bytes as a signed decimal integer; 0 when they are not one.
int32_t DigitsToInt(const char* bytes, size_t n) noexcept;
// text with "0" prepended up to width characters.
std::string PadWithZeros(std::string_view text, size_t width);
// Copies n bytes, overlapping areas included. 0.
int32_t MoveBytes(void* destination, const void* source, size_t n) noexcept;
// First n bytes compared as unsigned values: -1, 0 or 1.
int32_t CompareBytes(const void* a, const void* b, size_t n) noexcept;

}  // namespace tolma::gateway
