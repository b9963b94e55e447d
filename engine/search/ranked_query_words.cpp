#include "engine/search/ranked_query_words.h"


#include <algorithm>
#include <unordered_set>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/letter_forms.h"
#include "engine/foundation/stemmer.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/word_splitter.h"
#include "engine/search/term_state.h"
#include "engine/foundation/unicode_library.h"

namespace tolma {
namespace {

bool IsMark(char32_t c) noexcept { return c == U'"' || c == U'|'; }

// A letter, a digit, a combining mark (the accent of a decomposed letter
// belongs to its word) or a character the alphabet table marks.
bool IsQueryWordChar(char32_t c, const uint8_t* alphabet) noexcept {
    const auto u = static_cast<UChar32>(c);
    if (IcuIsAlpha(u) || IcuIsDigit(u) || IcuIsMark(u)) return true;
    bool mapped = false;
    const uint8_t ansi = UnicodeToCp1251(c, &mapped);
    return mapped && alphabet != nullptr && IsWordByte(alphabet, ansi);
}

// The words kept so far, by their text upper-cased once more (and length):
// a repeat is found in one look-up instead of a comparison with every word.
struct TWordList {
    TQueryWords& Words;
    size_t MaxWords = 0;  // 0: no bound
    bool Cut = false;
    std::unordered_set<std::string> Seen;
};

// Upper-cases the collected word, drops what is not UTF-8 and stop words, and
// adds it unless present; every word that reaches the list check takes an ordinal.
void AddQueryWord(const TDbSpace& space, std::string& buffer, int32_t& ordinal, TWordList& list) {
    if (buffer.empty() || list.Cut) return;
    std::string upper = buffer;
    upper.push_back('\0');
    UpperCaseUtf8Buffer(upper.data());
    upper.resize(std::char_traits<char>::length(upper.c_str()));
    // The one form of its letters, folded as the database's index terms are.
    std::string word = NormalizeLetters(Utf16ToUtf8(Utf8ToUtf16(upper)), space.LetterFolding);
    if (word.empty()) return;
    int32_t index = -1;
    if (space.StopWords != nullptr && space.StopWords->Find(word.c_str(), index)) return;
    // Two words are the same when they have one length and one upper-case form.
    std::string folded = Utf8UpperCase(word);
    folded.append(1, '\0').append(std::to_string(word.size()));
    if (!list.Seen.contains(folded)) {
        if (list.MaxWords != 0 && list.Words.size() >= list.MaxWords) {
            list.Cut = true;
            return;
        }
        list.Seen.insert(std::move(folded));
        list.Words.push_back(TQueryWord{std::move(word), ordinal});
    }
    ++ordinal;
}

size_t Utf16Units(std::string_view text) noexcept { return Utf16Length(text); }

}  // namespace

bool SplitQueryWords(const TDbSpace& space, std::string_view text, const uint8_t* alphabet, TQueryWords& words,
                     size_t maxWords) {
    words.clear();
    TWordList list{words, maxWords, false, {}};
    int32_t ordinal = 1;
    std::string buffer;
    const std::u16string wide = Utf8ToUtf16(text);
    const size_t end = std::min(wide.find(u'\0'), wide.size());
    for (size_t i = 0; i < end && !list.Cut;) {
        char32_t c = wide[i];
        size_t units = 1;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < end && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            units = 2;
        }
        if (IsQueryWordChar(c, alphabet)) {
            if (buffer.size() < kQueryWordLimit) AppendUtf8(buffer, c);
        } else {
            if (IsMark(c)) {
                // One word directly between two marks keeps a double quote at each end.
                const size_t n = Utf16Units(buffer) + 1;
                if (n <= i && IsMark(wide[i - n])) buffer = "\"" + buffer + "\"";
            }
            AddQueryWord(space, buffer, ordinal, list);
            buffer.clear();
        }
        i += units;
    }
    AddQueryWord(space, buffer, ordinal, list);
    return !list.Cut;
}

std::string MakeTermKey(const TSearchBuild& build, std::string_view ansiWord, std::string& upper, bool morphology) {
    upper = AnsiUpperCase(ansiWord);
    if (morphology) return upper + "@";
    const int32_t cut = StemEndingLength(std::string_view(upper).substr(0, 255), build.Stem);
    return upper.substr(0, upper.size() - std::min<size_t>(static_cast<size_t>(cut), upper.size())) + "$";
}

std::string QueryWordKey(const TSearchBuild& build, const std::string& word, bool morphology) {
    if (word.size() >= 3 && word.front() == '"' && word.back() == '"') return word.substr(1, word.size() - 2);
    const std::string ansi = Utf8ToAnsi(word);
    const int32_t c = static_cast<int32_t>(ansi.size());
    if (c >= build.MinContextStemmedLength) {
        if (ansi.find('?') != std::string::npos) return word + "$";
        if (morphology) return word + "@";
        std::string upper;
        const std::string key = MakeTermKey(build, ansi, upper, false);
        if (key == upper + "$") return word + "$";
        return AnsiToUtf8(key);
    }
    if (c >= 1 && morphology) return word + "@";
    return word;
}

bool LookupRankedWordForms(const TSearchBuild& build, std::string_view key, std::vector<std::string>& forms) {
    TTermEvaluationState& state = SearchState();
    TDbSpace* morphology = state.Morphology();
    forms.clear();
    if (morphology == nullptr) return false;
    const std::string& prefix = state.IndexPrefix();
    std::string entry = "K=" + std::string(key.substr(std::min(prefix.size(), key.size())));
    if (entry.back() != '@') return false;
    entry.pop_back();
    if (entry.size() > 255) return false;
    TTermSource& terms = *build.Terms;
    char buffer[kTermBufferSize];
    std::copy(entry.begin(), entry.end(), buffer);
    buffer[entry.size()] = '\0';
    if (terms.Find(*morphology, buffer) != 0) return false;
    if (NextTermPosting(terms, *morphology) != 0) return true;
    const int32_t mfn = terms.PostingField(*morphology, 1);
    if (terms.ReadRecord(*morphology, 0, mfn) != 0) return true;
    auto add = [&](const char* text) {
        std::string form = Utf8UpperCase(prefix + (text != nullptr ? text : ""));
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
    };
    const int32_t main = terms.FieldIndex(*morphology, 0, 10, 1);
    add(main > 0 ? terms.FieldText(*morphology, 0, main) : nullptr);
    for (int32_t occ = 1;; ++occ) {
        const int32_t index = terms.FieldIndex(*morphology, 0, 20, occ);
        const char* text = index > 0 ? terms.FieldText(*morphology, 0, index) : nullptr;
        if (text == nullptr || *text == '\0') break;
        add(text);
    }
    return true;
}

std::string StemTruncationKey(const TSearchBuild& build, std::string_view key) {
    if (!key.empty() && key.back() == '@') key.remove_suffix(1);
    // The stemmer reads the word only: the index prefix is kept apart.
    const size_t prefix = std::min(SearchState().IndexPrefix().size(), key.size());
    std::string ansi = Utf8ToAnsi(key.substr(prefix));
    const int32_t cut = StemEndingLength(std::string_view(ansi).substr(0, 255), build.Stem);
    ansi.resize(ansi.size() - std::min<size_t>(static_cast<size_t>(cut), ansi.size()));
    return std::string(key.substr(0, prefix)) + AnsiToUtf8(ansi) + "$";
}

}  // namespace tolma
