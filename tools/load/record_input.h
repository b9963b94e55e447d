// Records of the loader's input files: ISO 2709 exchange records (subfields
// marked by byte 31 or by "^") and the text dump ("#tag: text" lines, a line
// "*****" after each record), read in chunks so that a file of any size takes
// a bounded buffer. A damaged record is handed out as bad, with its number,
// byte offset and fault, and reading goes on after it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma_load {

struct TInputField {
    int32_t Tag = 0;
    std::string Text;
    bool operator==(const TInputField&) const = default;
};

enum class TInputFormat { Iso2709, TextDump };

// One record as read: its fields (texts as the file holds them, byte 31 turned
// into "^"), the 24 bytes of its ISO 2709 leader (empty for a text dump), its
// number in the file (from 1, bad records counted), the byte offset of its
// first byte and, for a bad record, its fault.
struct TInputRecord {
    std::vector<TInputField> Fields;
    std::string Leader;
    int64_t Number = 0;
    int64_t Offset = 0;
    std::string Fault;
};

enum class TReadResult {
    Record,  // a record was read
    Bad,     // a damaged record was passed over (TInputRecord::Fault says why)
    End,     // the end of the file, or a read error (then Error() names it)
};

// The fields of one ISO 2709 record (leader, directory, data; the record
// terminator 29 last). Field texts lose their terminator 30; byte 31 becomes
// "^". False with a message naming the fault when the leader, the directory
// or an entry does not fit the record.
bool ParseIsoRecord(std::string_view record, std::vector<TInputField>& fields, std::string& error);

// The tag of the field that keeps the leader positions an export restores.
inline constexpr int32_t kLeaderFieldTag = 999;

// The text of that field for an ISO 2709 leader: its positions 5 to 9 (record
// status, type, bibliographic level, type of control, character coding) and
// 17 to 19 (encoding level, cataloguing form, multipart level), eight
// characters; empty when they are the "00000" and "000" that an export writes
// anyway. unicodeNow: the texts were decoded into UTF-8 from MARC-8, so
// position 9 becomes "a".
std::string LeaderFieldText(std::string_view leader, bool unicodeNow);

// One line of a text dump, "#tag: text" (the blank after ":" optional): false
// when the line is not one.
bool ParseDumpLine(std::string_view line, TInputField& field);

// Reads the records of one file in turn. The format is taken from the file's
// first byte that is not padding: "#" for the text dump, a digit for ISO 2709.
// Padding (NUL, blanks, line ends, stray field and record terminators, Ctrl-Z)
// between and after records is no record.
class TRecordReader {
public:
    TRecordReader() = default;
    ~TRecordReader();
    TRecordReader(const TRecordReader&) = delete;
    TRecordReader& operator=(const TRecordReader&) = delete;

    // False with Error() set when the file cannot be opened or holds neither
    // format (or nothing but padding).
    bool Open(const std::string& path);
    TReadResult Next(TInputRecord& record);

    const std::string& Error() const noexcept { return Error_; }
    TInputFormat Format() const noexcept { return Format_; }
    int64_t Consumed() const noexcept { return Consumed_; }  // bytes of the file handed out
    int64_t Size() const noexcept { return Size_; }

private:
    // Makes at least n bytes available from Start_ (fewer at the end of the file).
    bool Fill(size_t n);
    // Passes over padding; false at the end of the file.
    bool SkipPadding();
    TReadResult NextIso(TInputRecord& record);
    TReadResult NextDump(TInputRecord& record);
    // The offset from Start_ of the next record terminator within limit bytes;
    // npos when there is none.
    size_t FindRecordEnd(size_t limit);
    void Take(size_t n) noexcept;

    int Fd_ = -1;
    std::string Buffer_;
    size_t Start_ = 0;
    bool Ended_ = false;
    int64_t Consumed_ = 0;
    int64_t Size_ = 0;
    int64_t Records_ = 0;
    TInputFormat Format_ = TInputFormat::Iso2709;
    std::string Path_;
    std::string Error_;
};

}  // namespace tolma_load
