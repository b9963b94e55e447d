// Which bibliographic format a file's records follow, MARC 21 or UNIMARC,
// judged by the fields each format alone has, so that a site can be given the
// index definition and formats that read its tags.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "tools/load/record_input.h"

namespace tolma_load {

// Bibliographic records of either format, or authority records (headings of
// names and subjects, not of items), which a catalogue's index definition and
// formats for bibliographic records do not read.
enum class TRecordKind { Unknown, Unimarc, Marc21, UnimarcAuthority, Marc21Authority };

// "unimarc", "marc21", "unimarc-authority", "marc21-authority" or "unknown".
const char* RecordKindName(TRecordKind kind);

// True for the two authority kinds.
bool IsAuthority(TRecordKind kind);

// One record's format: MARC 21 has its title statement in 245 and its coded
// data in 008 (a control field of 40 characters); UNIMARC has its title in
// 200 with subfields and its general processing data in 100, whose ^a starts
// with the eight digits of a date. The side with more of these marks wins;
// Unknown on a tie.
TRecordKind KindOfRecord(const std::vector<TInputField>& fields);

// The same, and an authority record of that format when its leader's
// position 6 says so: "z" in both formats, "x" and "y" too in UNIMARC (in
// MARC 21 they mark holdings). Without a leader (a text dump), the position
// is read from field 999, where the loader keeps positions 5-9 of a leader.
TRecordKind KindOfRecord(const std::vector<TInputField>& fields, std::string_view leader);

// The kind most of a file's first records show, counted as they are read:
// the first limit records (damaged ones among them) vote, the rest are not
// looked at. Unknown on a tie and when none shows a kind.
class TKindVote {
public:
    explicit TKindVote(int limit) : Limit_(limit) {}
    // Counts a record read (fields: nullptr for a damaged one) while fewer
    // than the limit were counted.
    void Add(const std::vector<TInputField>* fields, std::string_view leader = {});
    bool Full() const noexcept { return Seen_ >= Limit_; }
    TRecordKind Kind() const noexcept;

private:
    int Limit_;
    int Seen_ = 0;
    int Votes_[5] = {};  // by TRecordKind
};

// The format of a file: the kind most of its first records (at most
// maxRecords, damaged ones among them) show; Unknown when none shows one.
// False with error set when the file cannot be read.
bool KindOfFile(const std::string& path, int maxRecords, TRecordKind& kind, std::string& error);

}  // namespace tolma_load
