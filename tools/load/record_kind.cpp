// The bibliographic format of input records: MARC 21 or UNIMARC.
#include "tools/load/record_kind.h"

namespace tolma_load {
namespace {

// Returns the first field with the tag; later repeats are not looked at.
const TInputField* FieldOf(const std::vector<TInputField>& fields, int32_t tag) {
    for (const TInputField& f : fields) {
        if (f.Tag == tag) return &f;
    }
    return nullptr;
}

// A field counts as having subfields when its text holds a "^", which the reader writes for each
// subfield mark.
bool HasSubfields(const TInputField* field) { return field != nullptr && field->Text.find('^') != std::string::npos; }

// UNIMARC's 100: indicators, "^a", then the date the record was entered (eight digits).
bool IsProcessingData(const TInputField* field) {
    if (field == nullptr) return false;
    const size_t at = field->Text.find("^a");
    // at + 10 covers the two bytes of "^a" and eight digits. Example: "  ^a20041231..." passes,
    // while "^a2004" does not.
    if (at == std::string::npos || at + 10 > field->Text.size()) return false;
    for (size_t i = at + 2; i < at + 10; ++i) {
        if (field->Text[i] < '0' || field->Text[i] > '9') return false;
    }
    return true;
}

}  // namespace

const char* RecordKindName(TRecordKind kind) {
    switch (kind) {
        case TRecordKind::Unimarc: return "unimarc";
        case TRecordKind::Marc21: return "marc21";
        case TRecordKind::UnimarcAuthority: return "unimarc-authority";
        case TRecordKind::Marc21Authority: return "marc21-authority";
        case TRecordKind::Unknown: break;
    }
    return "unknown";
}

bool IsAuthority(TRecordKind kind) {
    return kind == TRecordKind::UnimarcAuthority || kind == TRecordKind::Marc21Authority;
}

// Each side can score 0 to 2. A record with 245 "^aTitle" and a 40-character 008 scores 2 to 0 and
// is Marc21. One with both 245 and 200 carrying subfields, and nothing else, ties 1 to 1 and is
// Unknown.
TRecordKind KindOfRecord(const std::vector<TInputField>& fields) {
    int marc21 = 0;
    int unimarc = 0;
    if (HasSubfields(FieldOf(fields, 245))) ++marc21;
    const TInputField* coded = FieldOf(fields, 8);
    // 008 must look like a control field: no "^" and at least 38 characters.
    if (coded != nullptr && !HasSubfields(coded) && coded->Text.size() >= 38) ++marc21;
    if (HasSubfields(FieldOf(fields, 200))) ++unimarc;
    if (IsProcessingData(FieldOf(fields, 100))) ++unimarc;
    if (marc21 == unimarc) return TRecordKind::Unknown;
    return marc21 > unimarc ? TRecordKind::Marc21 : TRecordKind::Unimarc;
}

TRecordKind KindOfRecord(const std::vector<TInputField>& fields, std::string_view leader) {
    const TRecordKind kind = KindOfRecord(fields);
    char type = leader.size() > 6 ? leader[6] : '\0';
    // Index 1 of the 999 text is leader position 6, since LeaderFieldText starts that text at
    // position 5.
    if (leader.empty()) {
        const TInputField* kept = FieldOf(fields, kLeaderFieldTag);
        if (kept != nullptr && kept->Text.size() > 1) type = kept->Text[1];
    }
    // Only a record already judged MARC 21 or UNIMARC by its fields can become an authority.
    // Unknown stays Unknown whatever position 6 holds.
    if (kind == TRecordKind::Marc21 && type == 'z') return TRecordKind::Marc21Authority;
    if (kind == TRecordKind::Unimarc && (type == 'x' || type == 'y' || type == 'z')) return TRecordKind::UnimarcAuthority;
    return kind;
}

void TKindVote::Add(const std::vector<TInputField>* fields, std::string_view leader) {
    // Records past the limit are ignored, not counted.
    if (Full()) return;
    ++Seen_;
    // A damaged record uses up one place of the limit but casts no vote.
    if (fields == nullptr) return;
    const TRecordKind kind = KindOfRecord(*fields, leader);
    // Votes_ is indexed by the enum's value, 1 to 4 for the kinds that vote, so it has five slots.
    if (kind != TRecordKind::Unknown) ++Votes_[static_cast<int>(kind)];
}

TRecordKind TKindVote::Kind() const noexcept {
    // The kind with the most votes; Unknown when two share the most.
    TRecordKind best = TRecordKind::Unknown;
    int most = 0;
    bool tie = false;
    // Slot 0 (Unknown) never receives votes, so the scan starts at 1. Votes 3, 3, 1 end in a tie
    // and give Unknown; votes 2, 3 give Marc21, because a later higher count clears the tie.
    for (int k = 1; k < 5; ++k) {
        if (Votes_[k] > most) {
            most = Votes_[k];
            best = static_cast<TRecordKind>(k);
            tie = false;
        } else if (Votes_[k] == most && most > 0) {
            tie = true;
        }
    }
    // With no votes at all, best stays Unknown.
    return tie ? TRecordKind::Unknown : best;
}

bool KindOfFile(const std::string& path, int maxRecords, TRecordKind& kind, std::string& error) {
    kind = TRecordKind::Unknown;
    TRecordReader reader;
    // When Open fails, the error goes out through error and kind stays Unknown.
    if (!reader.Open(path)) {
        error = reader.Error();
        return false;
    }
    TKindVote vote(maxRecords);
    TInputRecord record;
    while (!vote.Full()) {
        const TReadResult got = reader.Next(record);
        if (got == TReadResult::End) break;
        // Bad records pass nullptr, so they still count toward maxRecords.
        vote.Add(got == TReadResult::Record ? &record.Fields : nullptr, record.Leader);
    }
    // A read error during the vote fails the whole call rather than return a kind from part of the
    // records.
    if (!reader.Error().empty()) {
        error = reader.Error();
        return false;
    }
    kind = vote.Kind();
    return true;
}

}  // namespace tolma_load
