// The bibliographic format of input records: MARC 21 or UNIMARC.
#include "tools/load/record_kind.h"

namespace tolma_load {
namespace {

const TInputField* FieldOf(const std::vector<TInputField>& fields, int32_t tag) {
    for (const TInputField& f : fields) {
        if (f.Tag == tag) return &f;
    }
    return nullptr;
}

bool HasSubfields(const TInputField* field) { return field != nullptr && field->Text.find('^') != std::string::npos; }

// UNIMARC's 100: indicators, "^a", then the date the record was entered (eight digits).
bool IsProcessingData(const TInputField* field) {
    if (field == nullptr) return false;
    const size_t at = field->Text.find("^a");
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
        case TRecordKind::Unknown: break;
    }
    return "unknown";
}

TRecordKind KindOfRecord(const std::vector<TInputField>& fields) {
    int marc21 = 0;
    int unimarc = 0;
    if (HasSubfields(FieldOf(fields, 245))) ++marc21;
    const TInputField* coded = FieldOf(fields, 8);
    if (coded != nullptr && !HasSubfields(coded) && coded->Text.size() >= 38) ++marc21;
    if (HasSubfields(FieldOf(fields, 200))) ++unimarc;
    if (IsProcessingData(FieldOf(fields, 100))) ++unimarc;
    if (marc21 == unimarc) return TRecordKind::Unknown;
    return marc21 > unimarc ? TRecordKind::Marc21 : TRecordKind::Unimarc;
}

void TKindVote::Add(const std::vector<TInputField>* fields) {
    if (Full()) return;
    ++Seen_;
    if (fields == nullptr) return;
    const TRecordKind kind = KindOfRecord(*fields);
    if (kind == TRecordKind::Unimarc) ++Unimarc_;
    if (kind == TRecordKind::Marc21) ++Marc21_;
}

TRecordKind TKindVote::Kind() const noexcept {
    if (Unimarc_ == Marc21_) return TRecordKind::Unknown;
    return Unimarc_ > Marc21_ ? TRecordKind::Unimarc : TRecordKind::Marc21;
}

bool KindOfFile(const std::string& path, int maxRecords, TRecordKind& kind, std::string& error) {
    kind = TRecordKind::Unknown;
    TRecordReader reader;
    if (!reader.Open(path)) {
        error = reader.Error();
        return false;
    }
    TKindVote vote(maxRecords);
    TInputRecord record;
    while (!vote.Full()) {
        const TReadResult got = reader.Next(record);
        if (got == TReadResult::End) break;
        vote.Add(got == TReadResult::Record ? &record.Fields : nullptr);
    }
    if (!reader.Error().empty()) {
        error = reader.Error();
        return false;
    }
    kind = vote.Kind();
    return true;
}

}  // namespace tolma_load
