// Whether an index definition fits the format of the records it indexes.
#include "tools/load/definition_fit.h"

#include <algorithm>

namespace tolma_load {
namespace {

// The two title tags that decide a definition's kind: 245 for MARC 21 and 200 for UNIMARC.
constexpr int32_t kMarc21Title = 245;
constexpr int32_t kUnimarcTitle = 200;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsWordChar(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// A field selector's letter: v (the field), d (present), n (absent).
bool IsSelectorLetter(char c) {
    // Setting bit 0x20 folds an upper-case ASCII letter to lower case, so "V200" counts like
    // "v200". Only V, v, D, d, N and n land on the three letters.
    c = static_cast<char>(c | 0x20);
    return c == 'v' || c == 'd' || c == 'n';
}

// The format name, the title field and the format's marks of each kind, for
// the messages.
struct TKindWords {
    const char* Name;
    const char* Marks;
    const char* SiteDefinition;
};

// Any kind but Marc21 gets UNIMARC's words, which is why DefinitionMisfit handles authority
// records before it calls this.
TKindWords WordsOf(TRecordKind kind) {
    if (kind == TRecordKind::Marc21)
        return {"MARC 21", "title 245, coded data 008", "tools/site/marc21/catalogue.fst"};
    return {"UNIMARC", "title 200, processing data 100", "tools/site/catalogue.fst"};
}

// Marc21 gives 245, and every other kind gives 200.
int32_t TitleTagOf(TRecordKind kind) { return kind == TRecordKind::Marc21 ? kMarc21Title : kUnimarcTitle; }

}  // namespace

std::vector<int32_t> FieldsRead(std::string_view format) {
    std::vector<int32_t> tags;
    for (size_t i = 0; i < format.size();) {
        const char c = format[i];
        // A quote or bar opens a literal that runs to the next identical character, so the "v245"
        // inside 'by v245' is not counted. A literal left open ends the scan, and nothing after it
        // is read.
        if (c == '\'' || c == '"' || c == '|') {
            const size_t close = format.find(c, i + 1);
            if (close == std::string_view::npos) break;
            i = close + 1;
            continue;
        }
        // The letter must start a word and have a digit right after it. "xv245" yields nothing,
        // while ",v245" yields 245.
        if (IsSelectorLetter(c) && (i == 0 || !IsWordChar(format[i - 1])) && i + 1 < format.size() &&
            IsDigit(format[i + 1])) {
            int32_t tag = 0;
            size_t k = i + 1;
            // Digits stop accumulating once the tag reaches 100000. "v1234567" gives 123456, and
            // the leftover "7" is then passed over as a plain character.
            for (; k < format.size() && IsDigit(format[k]) && tag < 100000; ++k) tag = tag * 10 + (format[k] - '0');
            tags.push_back(tag);
            i = k;
            continue;
        }
        ++i;
    }
    return tags;
}

TDefinitionKind KindOfDefinition(const std::vector<TDefinitionLine>& lines) {
    std::string marc21Where, unimarcWhere;
    for (const TDefinitionLine& line : lines) {
        const std::vector<int32_t> tags = FieldsRead(line.Format);
        const std::string where = line.File + " line " + std::to_string(line.Line);
        // Only the first line that reads each title tag is kept for the message.
        if (marc21Where.empty() && std::count(tags.begin(), tags.end(), kMarc21Title) > 0) marc21Where = where;
        if (unimarcWhere.empty() && std::count(tags.begin(), tags.end(), kUnimarcTitle) > 0) unimarcWhere = where;
    }
    // Both tags read, or neither, gives the default: Unknown, tag 0, empty Where.
    if (marc21Where.empty() == unimarcWhere.empty()) return {};
    if (!marc21Where.empty()) return {TRecordKind::Marc21, kMarc21Title, marc21Where};
    return {TRecordKind::Unimarc, kUnimarcTitle, unimarcWhere};
}

std::string DefinitionMisfit(const std::string& file, TRecordKind records, const TDefinitionKind& definition) {
    // An unknown kind on either side gives no warning, because the fit cannot be judged.
    if (records == TRecordKind::Unknown || definition.Kind == TRecordKind::Unknown || records == definition.Kind)
        return {};
    if (IsAuthority(records)) {
        return file + ": its records are authority records (tolma_load --detect " + file + " answers " +
               RecordKindName(records) + "), but the index definition is made for bibliographic records (it reads " +
               "the title field " + std::to_string(definition.TitleTag) + ", " + definition.Where +
               "), which they do not have: they get no title terms. Authority records need an index definition " +
               "of their own";
    }
    // With MARC 21 records and a definition whose TitleTag is 200, the message says it reads
    // UNIMARC's 200 and not MARC 21's 245, and it points to the MARC 21 site definition.
    const TKindWords own = WordsOf(records);
    const TKindWords other = WordsOf(definition.Kind);
    return file + ": its records are " + own.Name + " (" + own.Marks + "; tolma_load --detect " + file +
           " answers " + RecordKindName(records) + "), but the index definition is made for " + other.Name +
           " records: it reads " + other.Name + "'s title field " + std::to_string(definition.TitleTag) + " (" +
           definition.Where + ") and not " + own.Name + "'s " + std::to_string(TitleTagOf(records)) +
           ", so these records get no title terms, nor any from the other " + other.Name +
           " fields it reads. Load the file into a new database with an index definition for " +
           own.Name + " records (the site's " + own.SiteDefinition + ")";
}

}  // namespace tolma_load
