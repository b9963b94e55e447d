#include "gateway/pages/search_expression.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/letter_forms.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/word_splitter.h"
#include "engine/search/ranked_query_words.h"
#include "engine/search/search_compiler.h"
#include "gateway/core/database_par.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"
#include "gateway/core/request_text.h"
#include "gateway/search/stem_forms.h"
#include "gateway/search/typed_isbn.h"
#include "gateway/templates/template_processor.h"

namespace tolma::gateway {

namespace {

constexpr std::array<const char*, 9> kGroupCodes = {"S21LOG", "S21P01", "S21P02", "S21P03", "S21P04",
                                                   "S21P05", "S21STR", "S21P06", "S21P07"};

// One field group of the form, with the defaults of its values.
struct TGroup {
    std::string Logic = "0", Method = "0", Truncation = "0", Prefix, Qualifier, Text, Low, High;
    bool HaveText = false;
};

// The context that splits the form's words: the requested database's own, so
// that its stop words (which its index leaves out), its letter folding and
// its alphabet shape the query as they shaped the index. The search is built
// before the main context opens the database, so the database is opened here
// for the split (master file and index definition only) and closed after it;
// when it cannot be opened, the main context splits without stop words.
class TFormWords {
public:
    explicit TFormWords(const TRequestState& state) : State(state) {}
    ~TFormWords() {
        if (Own != nullptr) Tolmaclose(Own);
    }
    TFormWords(const TFormWords&) = delete;
    TFormWords& operator=(const TFormWords&) = delete;

    const TDbSpace* Space() {
        if (!Tried) {
            Tried = true;
            Open();
        }
        return Own != nullptr ? Own : State.Main;
    }
    // The database's own context with its inverted file open, for the
    // forms of typed words in its dictionary; null when it cannot be opened.
    TDbSpace* Dictionary() {
        Space();
        if (Own != nullptr && !TermsTried) {
            TermsTried = true;
            TermsOpen = Tolmainitterm(Own, (Folders.InvertedDir + State.DbFileName).c_str()) == 0;
        }
        return TermsOpen ? Own : nullptr;
    }
    // A group's words were all left out as stop words.
    bool OnlyStopWords = false;
    // FT_REQUEST and FT_PREFIX as the groups leave them: read once before
    // them, set by a group of method 4, written back once after them (a
    // look-up or a write for each group would go through every field of the
    // request).
    std::string FullTextRequest, FullTextPrefix;
    bool FullTextSet = false;

private:
    void Open() {
        const std::string& name = State.DbFileName;
        if (name.empty() || !IsPlainName(name) ||
            ReadDatabaseParFile(name, State.DataFolder, State.Server.ReadString("MAIN", "SYSPATH", ""), Folders) != 0)
            return;
        const std::string master = Folders.MasterDir + name;
        Own = Tolmainit();
        if (Own == nullptr) return;
        TolmaInitUACTAB(Own);
        if (Tolmainitmst(Own, master.c_str(), 1) != 0) {
            Tolmaclose(Own);
            Own = nullptr;
            return;
        }
        TolmaInitInvContext(Own, master.c_str(), master.c_str(), 0, 0, 0);
    }

    const TRequestState& State;
    TParFolders Folders;
    TDbSpace* Own = nullptr;
    bool Tried = false, TermsTried = false, TermsOpen = false;
};

std::string NormalizeUtf8(std::string_view text) {
    return IsValidUtf8(text) ? std::string(text) : Utf16ToUtf8(Utf8ToUtf16(text));
}

bool ContainsGroupCode(std::string_view line) {
    return std::any_of(kGroupCodes.begin(), kGroupCodes.end(),
                       [&](const char* code) { return line.find(code) != std::string_view::npos; });
}

bool IsMorphologyStopWord(const TRequestState& state, const std::string& word) {
    if (state.Morphology == nullptr || state.Morphology->StopWords == nullptr) return false;
    int32_t index = 0;
    return state.Morphology->StopWords->Find(word.c_str(), index);
}

// The dictionary word of a "K=" or "KT=" term as the hit-term rules take it;
// empty when the word is to be skipped.
std::string KeywordOf(const TRequestState& state, std::string w) {
    if (!w.empty() && w.front() == '"') w.erase(0, 1);
    if (!w.empty() && w.back() == '"' && w.find('"') == w.size() - 1) w.pop_back();
    const size_t eq = w.find('=');
    w = eq == std::string::npos ? w : w.substr(eq + 1);
    if (w.empty()) return w;
    if (w.back() == '@' || w.back() == '$') w.pop_back();
    if (IsMorphologyStopWord(state, w)) return {};
    return w;
}

bool IsKeywordPrefix(std::string_view upperText) {
    return upperText.find("K=") != std::string_view::npos || upperText.find("KT=") != std::string_view::npos;
}

// Hit terms of a finished expression: its term operands without quotes and
// truncation.
void HitTermsFromExpression(TRequestState& state, const std::string& expression) {
    for (const std::string& operand : ExpressionOperands(expression)) {
        // The term between its enclosing quotes; a qualifier after them is no part of it.
        std::string op = operand;
        if (op.size() >= 2 && op.front() == '"') op = op.substr(1, op.find('"', 1) - 1);
        op = ReplaceMarkupChars(NormalizeUtf8(op), ' ');
        op = op.substr(0, op.find('$'));
        const std::string w = Utf8UpperCase(op);
        if (IsKeywordPrefix(w) && KeywordOf(state, w).empty()) continue;
        state.HitTerms.push_back(op);
    }
}

// The first line of a "Form External" file inside the site's safe folders.
std::string ExternalValue(const TRequestState& state, const std::string& path) {
    bool allowed = false;
    const std::string folders = state.Server.ReadString("WEB", "Safe_File_Paths", "");
    size_t start = 0;
    while (start < folders.size() && !allowed) {
        size_t end = folders.find_first_of(";,", start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = Trim(folders.substr(start, end - start));
        allowed = !folder.empty() && IsPathInside(path, folder);
        start = end + 1;
    }
    std::vector<std::string> lines;
    if (!allowed || !ReadTextLines(path, lines) || lines.empty()) return {};
    return lines.front();
}

std::vector<std::string> GroupLines(const TRequestState& state) {
    std::vector<std::string> lines = state.Web.ReadSectionLines(kFormSection);
    for (const std::string& line : state.Web.ReadSectionLines("Form External")) {
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) {
            lines.emplace_back();
            continue;
        }
        const std::string head = line.substr(0, blank);
        const size_t eq = head.find('=');
        const std::string name = eq == std::string::npos ? head : head.substr(0, eq);
        const std::string path = eq == std::string::npos ? std::string() : head.substr(eq + 1);
        lines.push_back(name + "=" + ExternalValue(state, path));
    }
    std::vector<std::string> kept;
    for (std::string& line : lines)
        if (ContainsGroupCode(line)) kept.push_back(std::move(line));
    std::stable_sort(kept.begin(), kept.end(),
                     [](const std::string& a, const std::string& b) { return AsciiUpperCase(a) < AsciiUpperCase(b); });
    return kept;
}

void TakeValue(TGroup& group, std::string_view code, const std::string& value) {
    if (code == "S21LOG") group.Logic = value;
    else if (code == "S21P01") group.Method = value;
    else if (code == "S21P02") group.Truncation = value;
    else if (code == "S21P03") group.Prefix = value;
    else if (code == "S21P04") group.Qualifier = value;
    else if (code == "S21STR" && !group.HaveText) {
        group.Text = value;
        group.HaveText = true;
    } else if (code == "S21P06") group.Low = value;
    else if (code == "S21P07") group.High = value;
}

bool IsMark(char c) { return c == '"' || c == '|'; }

// A phrase between two marks, trimmed, its runs of blanks made one, upper-cased.
std::string PhraseText(std::string_view text) {
    std::string phrase;
    for (char c : text) {
        const bool blank = static_cast<unsigned char>(c) <= ' ';
        if (!blank) phrase.push_back(c);
        else if (!phrase.empty() && phrase.back() != ' ') phrase.push_back(' ');
    }
    if (!phrase.empty() && phrase.back() == ' ') phrase.pop_back();
    return Utf8UpperCase(phrase);
}

// The words of a form text in order, each once: the engine's word splitting
// (upper case, no stop words) for the text outside marks, and each phrase
// between two marks (double quotes or bars) as one entry with a double quote
// before and after it. At most maxWords entries (0: no bound); false when the
// bound left some out.
bool FormWords(const TDbSpace& space, std::string_view text, size_t maxWords, std::vector<std::string>& out) {
    std::unordered_set<std::string> seen;
    bool whole = true;
    const auto add = [&](std::string word) {
        if (seen.contains(word)) return;
        if (maxWords != 0 && out.size() >= maxWords) {
            whole = false;
            return;
        }
        seen.insert(word);
        out.push_back(std::move(word));
    };
    size_t at = 0;
    for (;;) {
        size_t open = at;
        while (open < text.size() && !IsMark(text[open])) ++open;
        size_t close = open + 1;
        while (close < text.size() && !IsMark(text[close])) ++close;
        const bool phrase = close < text.size();
        TQueryWords words;
        if (!SplitQueryWords(space, text.substr(at, (phrase ? open : text.size()) - at), space.AlphabetTable, words,
                             maxWords))
            whole = false;
        for (TQueryWord& word : words) add(std::move(word.Text));
        if (!phrase) break;
        const std::string inner = PhraseText(text.substr(open + 1, close - open - 1));
        if (!inner.empty()) add("\"" + inner + "\"");
        at = close + 1;
    }
    return whole;
}

// One item of a group: its part of the expression (one operand, or several
// in brackets) and the text whose words become its hit terms.
struct TItem {
    std::string Expression;
    std::string HitText;
    bool WholeWords = false;  // its hit terms are whole words (forms found in the dictionary)
};

// The truncation mark of the group's operands: "@" for the word forms of the
// morphology database (prefix K=), otherwise "$".
std::string_view MarkSymbol(const TRequestState& state, const TGroup& group) {
    return state.Morphology != nullptr && group.Prefix == "K=" ? "@" : "$";
}

// One operand: the term between double quotes, its truncation mark, the
// group's qualifier.
std::string Operand(const TGroup& group, const std::string& term, std::string_view mark) {
    std::string out = "\"" + term;
    out += mark;
    out += group.Qualifier.empty() ? "\"" : "\"/(" + group.Qualifier + ")";
    return out;
}

// The words of a phrase as the index holds them: each word exactly, words
// that stand next to each other in the phrase joined by the adjacency
// operator, words that a left-out stop word parts by "(F)" (one occurrence of
// one field). Empty when the phrase holds nothing but stop words.
std::string PhraseWords(const TDbSpace* space, const TGroup& group, const std::string& phrase) {
    if (space == nullptr) return {};
    TPList words;
    TPList noStopWords;
    const TPList* stop = space->StopWords != nullptr ? space->StopWords : &noStopWords;
    SplitTextIntoWords(phrase.c_str(), stop, &words, space->AlphabetTable, false, kGatewayStemThresholds,
                       space->LetterFolding);
    std::string out;
    for (int32_t k = 0; k < words.Count; ++k) {
        if (k > 0) out += words.GetValue(k) == words.GetValue(k - 1) + 1 ? " . " : " (F) ";
        out += Operand(group, group.Prefix + words.Get(k), "");
    }
    return out;
}

// A phrase between marks: the phrase as one dictionary term (an index that
// holds whole headings), or its words in a row (a word index).
TItem PhraseItem(const TDbSpace* space, const TGroup& group, const std::string& phrase,
                 std::string_view mark) {
    TItem item{Operand(group, group.Prefix + phrase, mark), phrase, false};
    const std::string words = PhraseWords(space, group, phrase);
    if (!words.empty()) item.Expression = "(" + item.Expression + "+" + words + ")";
    return item;
}

// A word searched with its endings in a word index: its forms in the
// database's dictionary, each exactly.
TItem FormsItem(TRequestState& state, TFormWords& split, const TGroup& group, const std::string& word) {
    TDbSpace* dictionary = split.Dictionary();
    const std::vector<std::string> forms = dictionary != nullptr
                                               ? StemForms(state.SearchBuild(), *dictionary, group.Prefix, word)
                                               : std::vector<std::string>{group.Prefix + word};
    TItem item{{}, {}, true};
    for (const std::string& form : forms) {
        if (!item.Expression.empty()) item.Expression += "+";
        item.Expression += Operand(group, form, "");
        item.HitText += form.substr(group.Prefix.size()) + " ";
    }
    if (forms.size() > 1) item.Expression = "(" + item.Expression + ")";
    return item;
}

// The words of a form field that the reader ended with "$" (right
// truncation asked for in the text itself), upper-cased and in the one form
// of their letters, as the word splitter gives them.
std::vector<std::string> TruncatedWords(const std::string& text, uint8_t folding) {
    std::vector<std::string> words;
    for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at + 1)) {
        size_t start = at;
        while (start > 0 && std::string_view(" \t\"()*+^$|,;.").find(text[start - 1]) == std::string_view::npos)
            --start;
        if (start < at) words.push_back(NormalizeLetters(Utf8UpperCase(text.substr(start, at - start)), folding));
    }
    return words;
}

// The text with every phrase between two marks (double quotes or bars)
// blanked: the words typed outside marks.
std::string TextOutsideMarks(std::string_view text) {
    std::string out(text);
    for (size_t open = out.find_first_of("\"|"); open != std::string::npos;) {
        const size_t close = out.find_first_of("\"|", open + 1);
        if (close == std::string::npos) break;
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(open), out.begin() + static_cast<std::ptrdiff_t>(close) + 1, ' ');
        open = out.find_first_of("\"|", close + 1);
    }
    return out;
}

// The words box holds words, not the search language: an index prefix typed
// before a word ("K=GARDEN", "A=DICKENS") is dropped, so that its letters do
// not become a word of their own. A prefix is a run of one to four ASCII
// letters that starts the text or follows a character that is no letter or
// digit, and ends in "=".
std::string WithoutTypedPrefixes(std::string_view text) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto isAlnum = [&](char c) { return isLetter(c) || (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80; };
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (isLetter(text[at]) && (at == 0 || !isAlnum(text[at - 1]))) {
            size_t end = at;
            while (end < text.size() && isLetter(text[end])) ++end;
            if (end - at <= 4 && end < text.size() && text[end] == '=') {
                out.push_back(' ');
                at = end + 1;
                continue;
            }
            out.append(text.substr(at, end - at));
            at = end;
            continue;
        }
        out.push_back(text[at++]);
    }
    return out;
}

// The items of a text split into words (methods 1 and 3). Method 3 under a
// word prefix (K=, KT=), without the morphology database and without
// truncation asked for, searches each word's own forms; otherwise method 3
// searches each word's stem truncated. A word typed with a final "$" is
// truncated there; a word between marks is searched as written; a phrase
// between marks as one term or as its words in a row.
std::vector<TItem> WordItems(TRequestState& state, TFormWords& split, const TGroup& group,
                             const std::string& text) {
    const int32_t method = group.Method[0] - '0';
    const bool keyword = group.Prefix == "K=" || group.Prefix == "KT=";
    const bool mark = group.Truncation == "1" || method == 3;
    const bool forms = method == 3 && keyword && state.Morphology == nullptr && group.Truncation != "1";
    state.AddTrace("Start StringToWords_new2()");
    std::vector<std::string> words;
    const TDbSpace* space = split.Space();
    if (space != nullptr && !FormWords(*space, text, QueryWordBound(state.SearchBuild()), words))
        state.SearchBudget.Cut = true;
    state.AddTrace("End StringToWords_new2()");
    const std::vector<std::string> typed =
        TruncatedWords(TextOutsideMarks(text), space != nullptr ? space->LetterFolding : kFoldNone);
    // A word typed with a truncation mark is never a stop word: "for$" asks
    // for every word that begins so (FORGOTTEN, FORSTER), which the index
    // holds, though FOR alone is left out of it.
    for (const std::string& word : typed)
        if (space != nullptr && !word.empty() && std::find(words.begin(), words.end(), word) == words.end())
            words.push_back(word);
    std::vector<TItem> items;
    for (std::string& word : words) {
        if (word.find_first_not_of('"') == std::string::npos) continue;
        if (keyword && KeywordOf(state, Utf8UpperCase(group.Prefix + word)).empty()) continue;
        if (word.size() >= 3 && word.front() == '"' && word.back() == '"') {
            // Marks ask for the text as written: unstemmed (the quotes would end the operand).
            word = word.substr(1, word.size() - 2);
            const std::string_view symbol = mark && !forms ? MarkSymbol(state, group) : "";
            if (word.find(' ') != std::string::npos) items.push_back(PhraseItem(space, group, word, symbol));
            else items.push_back(TItem{Operand(group, group.Prefix + word, symbol), word});
        } else if (std::find(typed.begin(), typed.end(), word) != typed.end()) {
            items.push_back(TItem{Operand(group, group.Prefix + word, MarkSymbol(state, group)), word});
        } else if (forms) {
            items.push_back(FormsItem(state, split, group, word));
        } else {
            if (method == 3 && state.Morphology == nullptr) word = GatewayStem(word);
            const std::string_view symbol = mark ? MarkSymbol(state, group) : "";
            items.push_back(TItem{Operand(group, group.Prefix + word, symbol), word});
        }
    }
    if (items.empty() && space != nullptr && !SplitSearchWords(text, space->AlphabetTable).empty())
        split.OnlyStopWords = true;
    return items;
}

std::vector<TItem> GroupItems(TRequestState& state, TFormWords& split, TGroup& group, std::string text) {
    const int32_t method = group.Method.empty() ? -1 : group.Method[0] - '0';
    const bool mark = group.Truncation == "1" || group.Method == "3";
    const std::string_view symbol = mark ? MarkSymbol(state, group) : "";
    if (method == 0) {
        text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
        return {TItem{Operand(group, group.Prefix + text, symbol), text}};
    }
    if (method == 1 || method == 3) return WordItems(state, split, group, text);
    if (method == 2) {
        const std::string first = text.substr(0, text.find(' '));
        return {TItem{Operand(group, group.Prefix + first, symbol), first}};
    }
    if (method == 4) {
        split.FullTextRequest = text;
        split.FullTextPrefix = group.Prefix;
        split.FullTextSet = true;
    }
    return {};
}

// Words of an item longer than the highlight length become hit terms; the
// forms of a word are marked only where they stand as whole words.
void AddItemHitTerms(TRequestState& state, const TDbSpace* space, const std::string& prefix,
                     const TItem& item) {
    if (space == nullptr) return;
    TPList words;
    TPList noStopWords;
    const TPList* stop = space->StopWords != nullptr ? space->StopWords : &noStopWords;
    SplitTextIntoWords(item.HitText.c_str(), stop, &words, space->AlphabetTable, false,
                       kGatewayStemThresholds);
    for (int32_t k = 0; k < words.Count; ++k) {
        const std::string word = words.Get(k);
        if (static_cast<int64_t>(Utf16Length(word)) <= state.MinColorCount) continue;
        state.HitTerms.push_back(prefix + word);
        if (item.WholeWords) state.WholeWordHitTerms.push_back(prefix + word);
    }
}

void AppendGroup(TRequestState& state, TFormWords& split, TGroup& group, int32_t logic, std::string& built) {
    if (group.Logic == "4") {
        if (split.FullTextRequest.empty()) group.Method = "4";
        else group.Logic = "1";
    }
    const bool truncate = group.Truncation == "1" || group.Method == "3";
    if (group.Logic == "5" && (!group.Low.empty() || !group.High.empty())) {
        built += built.empty() ? "\"" : "*\"";
        built += group.Prefix + group.Low + (truncate || group.Low.empty() ? "$" : "");
        built += "\"[...]\"" + group.Prefix + group.High + (truncate || group.High.empty() ? "$" : "") + "\"";
    }
    if (group.Text.empty()) return;
    std::string text = Trim(TruncateUtf8(group.Text, 251));
    if (group.Method == "0") {
        const auto dots = std::count(text.begin(), text.end(), '.');
        const size_t dotBlank = text.find(". ");
        const bool initials = (dots == 2 && dotBlank != std::string::npos && dotBlank + 1 > 3) || dots == 1;
        const size_t commaBlank = text.find(", ");
        if (group.Prefix == "A=" && !(commaBlank != std::string::npos && commaBlank + 1 > 2 && initials)) {
            group.Prefix = "K=";
            group.Qualifier = "700";
            group.Method = "1";
            group.Logic = "1";
            group.Truncation = "0";
        }
    }
    if (group.Method == "1" || group.Method == "3") text = WithoutTypedPrefixes(text);
    // The words box holds an ISBN whole: one typed with hyphens is searched so.
    if (group.Prefix == "K=" && (group.Method == "1" || group.Method == "3")) text = JoinTypedIsbns(text);
    const std::vector<TItem> items = GroupItems(state, split, group, text);
    if (items.empty()) return;
    built += built.empty() ? "(" : (logic == 0 ? "+(" : (logic == 3 ? "^(" : "*("));
    const TDbSpace* space = split.Space();
    const char joiner = group.Logic.empty() ? ' ' : group.Logic[0];
    for (size_t k = 0; k < items.size(); ++k) {
        if (k > 0) built += joiner == '0' ? "+" : joiner == '1' ? "*" : joiner == '2' ? " . " : joiner == '3' ? "^" : "";
        AddItemHitTerms(state, space, group.Prefix, items[k]);
        built += items[k].Expression;
    }
    built += ")";
}

void BuildFromGroups(TRequestState& state, TFormWords& split, int32_t logic, std::string& built) {
    const std::vector<std::string> lines = GroupLines(state);
    split.FullTextRequest = state.GetParam("FT_REQUEST", "");
    size_t k = 0;
    while (k < lines.size()) {
        const std::string name = AsciiUpperCase(lines[k].substr(0, lines[k].find("S21")));
        TGroup group;
        for (; k < lines.size(); ++k) {
            const size_t at = lines[k].find("S21");
            if (at == std::string::npos || AsciiUpperCase(lines[k].substr(0, at)) != name) break;
            const size_t eq = lines[k].find('=');
            TakeValue(group, lines[k].substr(at, 6), eq == std::string::npos ? std::string() : lines[k].substr(eq + 1));
        }
        AppendGroup(state, split, group, logic, built);
    }
    if (!split.FullTextSet) return;
    state.SetParam("FT_REQUEST", split.FullTextRequest);
    state.SetParam("FT_PREFIX", split.FullTextPrefix);
}

}  // namespace

std::string DotMarkersToQuotes(std::string_view text) { return ReplaceAllOccurrences(text, "<.>", "\""); }

std::vector<std::string> SplitSearchWords(std::string_view text, const uint8_t* alphabet) {
    std::vector<std::string> words;
    std::string word;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (*p == '"' || *p == '|') {
            const char close = *p;
            const char* stop = std::find(p + 1, end, close);
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            const std::string phrase = Trim(std::string_view(p + 1, static_cast<size_t>(stop - p - 1)));
            if (!phrase.empty()) words.push_back("\"" + phrase + "\"");
            p = stop == end ? end : stop + 1;
            continue;
        }
        const TUtf8Char c = DecodeUtf8(p, end);
        const size_t length = c.Length > 0 ? c.Length : 1;
        if (IsQueryWordCodePoint(alphabet, c.CodePoint)) word.append(p, length);
        else if (!word.empty()) words.push_back(std::move(word)), word.clear();
        p += length;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> ExpressionOperands(std::string_view expression) {
    std::vector<std::string> operands;
    TSearchStepList steps;
    UnpackSearchExpression(expression, steps, 0);
    for (const TSearchStep& step : steps)
        for (const std::string& line : SplitLines(step.Operands))
            if (!line.empty() && line.front() != '#') operands.push_back(line);
    return operands;
}

void GetSearchString(TRequestState& state, std::string& expression, std::string& termText) {
    std::string built;
    try {
        state.AddTrace("Start GetSearchString()");
        std::string all = state.GetParam("S21All", "");
        state.AddTrace("result=" + all);
        int32_t logic = 1;
        if (!ParseIniInteger(state.GetParam("S21LOG", "1"), logic)) logic = 1;
        if (!all.empty()) {
            all = DotMarkersToQuotes(all);
            const std::string given = state.GetParam("S21AllTrm", "");
            state.HitTerms = SplitLines(ReplaceAllOccurrences(given, "|", "\r\n"));
            if (given.empty()) {
                state.AddTrace("Start UnpackSearchExpression()");
                HitTermsFromExpression(state, all);
            }
        }
        state.AddTrace("Start WebIni.ReadSectionValues(Form Literal)");
        TFormWords split(state);
        BuildFromGroups(state, split, logic, built);
        state.OnlyStopWords = split.OnlyStopWords && built.empty() && all.empty();
        termText.clear();
        for (const std::string& term : state.HitTerms) termText += term + "|";
        if (built.empty()) expression = all;
        else expression = all.empty() ? built : "(" + all + ")*(" + built + ")";
        state.Web.DeleteKey(kFormSection, "S21All");
        state.Web.DeleteKey(kFormSection, "S21AllTrm");
        expression = ReplaceMarkupChars(NormalizeUtf8(expression), ' ');
        if (!expression.empty()) state.SetParam("S21All", ReplaceAllOccurrences(expression, "\"", "<.>"));
        if (!termText.empty()) state.SetParam("S21AllTrm", termText);
        state.AddTrace("End GetSearchString()");
    } catch (const std::exception&) {
        state.AddTrace("ERROR GetSearchString");
    }
}

}  // namespace tolma::gateway
