// Records of the loader's input files: ISO 2709 exchange records (subfields
// marked by byte 31 or by "^") and the text dump ("#tag: text" lines, a line
// "*****" after each record), read in chunks so that a file of any size takes
// a bounded buffer.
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

// The fields of one ISO 2709 record (leader, directory, data; the record
// terminator 29 last). Field texts lose their terminator 30; byte 31 becomes
// "^". False with a message naming the fault when the leader, the directory
// or an entry does not fit the record.
bool ParseIsoRecord(std::string_view record, std::vector<TInputField>& fields, std::string& error);

// One line of a text dump, "#tag: text" (the blank after ":" optional): false
// when the line is not one.
bool ParseDumpLine(std::string_view line, TInputField& field);

// Reads the records of one file in turn. The format is taken from the file's
// first byte that is not a blank or a line end: "#" for the text dump, a digit
// for ISO 2709.
class TRecordReader {
public:
    TRecordReader() = default;
    ~TRecordReader();
    TRecordReader(const TRecordReader&) = delete;
    TRecordReader& operator=(const TRecordReader&) = delete;

    // False with Error() set when the file cannot be opened or holds neither
    // format.
    bool Open(const std::string& path);
    // The next record's fields; false at the end of the file, or on a damaged
    // record or a read error (then Error() names it and the record's number).
    bool Next(std::vector<TInputField>& fields);

    const std::string& Error() const noexcept { return Error_; }
    TInputFormat Format() const noexcept { return Format_; }
    int64_t Consumed() const noexcept { return Consumed_; }  // bytes of the file handed out
    int64_t Size() const noexcept { return Size_; }

private:
    // Makes at least n bytes available from Start_ (fewer at the end of the file).
    bool Fill(size_t n);
    bool NextIso(std::vector<TInputField>& fields);
    bool NextDump(std::vector<TInputField>& fields);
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
