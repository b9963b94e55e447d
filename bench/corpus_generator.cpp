// The loading benchmark's corpus generator.
#include "bench/corpus_generator.h"

#include <cmath>
#include <cstdio>
#include <string_view>

namespace bench_corpus {
namespace {

// xorshift64*: the same sequence everywhere.
struct TRandom {
    uint64_t State;
    // Seed 0 starts from state 1, not 0; a zero state would stay zero under the three shifts.
    explicit TRandom(uint64_t seed) : State(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        State ^= State >> 12;
        State ^= State << 25;
        State ^= State >> 27;
        return State * 0x2545F4914F6CDD1Dull;
    }
    // Answers 0 .. n - 1 by remainder, so n must be at least 1.
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    // Zipf-like: small ranks far more often than large ones.
    uint32_t Skewed(uint32_t n) {
        // The top 53 bits of a draw, divided by 2^53, give u in [0, 1).
        const double u = static_cast<double>(Next() >> 11) / 9007199254740992.0;
        // n^u lies in [1, n), so the result is 0 .. n - 1, evenly spread on a log scale. For n =
        // 20000, rank 0 comes when n^u < 2, that is when u < ln 2 / ln 20000, about 0.07, so about
        // 7% of draws.
        return static_cast<uint32_t>(std::pow(static_cast<double>(n), u)) - 1;
    }
};

// Each syllable table has 36 entries, matching v % 36 in Word.
const char* const kLatinSyllables[] = {"ba", "con", "de", "ex", "fi", "gra", "hel", "in", "ju", "ka", "lo", "mer",
                                       "no", "or", "pa", "qua", "ri", "st", "tra", "un", "ve", "wo", "xy", "zen",
                                       "al", "ber", "cy", "dor", "el", "fan", "gen", "hol", "ist", "lan", "mo", "net"};
const char* const kCyrillicSyllables[] = {"ба", "вер", "го", "да", "ер", "жи", "за", "ис", "ка", "ло", "ми", "но",
                                          "об", "пра", "ро", "сто", "ти", "ус", "фи", "хо", "це", "чи", "ша", "щу",
                                          "эк", "юр", "ян", "ал", "бо", "вед", "гра", "дом", "ель", "жур", "кни", "лес"};
// Each common-word table has 24 entries, matching common in Word and the 24 that Author adds to
// skip them.
const char* const kEnglishCommon[] = {"the", "of", "and", "in", "on", "a", "to", "with", "for", "history",
                                      "theory", "methods", "study", "analysis", "library", "science", "new",
                                      "modern", "early", "development", "systems", "culture", "language", "world"};
const char* const kRussianCommon[] = {"и", "в", "на", "о", "с", "по", "для", "история", "теория", "методы",
                                      "исследование", "анализ", "библиотека", "наука", "новый", "современный",
                                      "развитие", "системы", "культура", "язык", "мир", "очерки", "вопросы", "труды"};
// Seven cities, matching Below(7) in MakeRecord.
const char* const kCities[] = {"Moscow", "London", "New York", "Санкт-Петербург", "Berlin", "Новосибирск", "Paris"};

constexpr uint32_t kVocabulary = 20000;

// Word number n of a language: the common words first, then made of syllables.
std::string Word(uint32_t n, bool russian) {
    const uint32_t common = 24;
    if (n < common) return russian ? kRussianCommon[n] : kEnglishCommon[n];
    const char* const* syllables = russian ? kCyrillicSyllables : kLatinSyllables;
    std::string w;
    // Word n is the same on every call. It has 2 + n % 3 syllables (2 to 4), and each syllable is
    // picked by the low digits of v in base 36. For n = 25, that is three syllables.
    uint32_t v = n * 2654435761u;
    const int count = 2 + static_cast<int>(n % 3);
    for (int i = 0; i < count; ++i) {
        w += syllables[v % 36];
        v = v / 36 + n;
    }
    return w;
}

std::string Words(TRandom& r, bool russian, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        text += Word(r.Skewed(kVocabulary), russian);
    }
    return text;
}

std::string Capitalised(std::string text) {
    // Only an ASCII first letter is raised by 32, so Cyrillic words keep their lowercase first
    // letter.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
    return text;
}

std::string Author(TRandom& r, bool russian) {
    // Surnames start from word 24, so they are always made of syllables and never a common word.
    // Initials are Latin letters even in Russian records.
    const std::string surname = Capitalised(Word(24 + r.Below(5000), russian)) + (russian ? "ов" : "son");
    const char initial = static_cast<char>('A' + r.Below(26));
    return "^a" + surname + "^b" + initial + ". " + static_cast<char>('A' + r.Below(26)) + ".";
}

}  // namespace

const char* const kCorpusIndexDefinition =
    "1 0 (|A=|v700^a|%|)(|A=|v701^a|%|)\n"
    "2 8 '/K=/'v200^a,' ',v200^e,' ',v330\n"
    "3 0 (|S=|v606^a|%|)\n"
    "4 0 |G=|v210^d\n";

const char* const kCorpusStopWords = "A\nAND\nFOR\nIN\nOF\nON\nTHE\nTO\nWITH\nВ\nДЛЯ\nИ\nНА\nО\nПО\nС\n";

Fields MakeRecord(uint32_t index) {
    // Every field draws from the one generator in turn. Adding, removing or reordering a draw
    // changes every later value of the record and so the whole corpus.
    TRandom r(index + 7);
    // Odd record numbers are Russian and even ones English.
    const bool russian = index % 2 == 1;
    Fields f;
    f.emplace_back(700, Author(r, russian));
    if (r.Below(3) == 0) f.emplace_back(701, Author(r, russian));
    std::string title = "^a" + Capitalised(Words(r, russian, 4 + static_cast<int>(r.Below(5))));
    if (r.Below(2) == 0) title += "^e" + Words(r, russian, 2 + static_cast<int>(r.Below(4)));
    f.emplace_back(200, title);
    // Year is 1950 + 0 .. 74, so 1950 to 2024.
    f.emplace_back(210, std::string("^c") + kCities[r.Below(7)] + "^d" + std::to_string(1950 + r.Below(75)));
    const int subjects = 1 + static_cast<int>(r.Below(3));
    for (int i = 0; i < subjects; ++i) {
        f.emplace_back(606, "^a" + Capitalised(Words(r, russian, 1 + static_cast<int>(r.Below(2)))));
    }
    std::string abstract = Capitalised(Words(r, russian, 40 + static_cast<int>(r.Below(20))));
    f.emplace_back(330, abstract + ".");
    return f;
}

std::vector<std::string> RecordColumns(const Fields& fields) {
    std::vector<std::string> columns(4);
    // Each "^" is dropped together with the code letter after it, and a space takes their place
    // unless it comes first. "^aSmithson^bK. L." becomes "Smithson K. L.". A "^" in the last
    // position is kept.
    auto plain = [](std::string_view text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '^' && i + 1 < text.size()) {
                if (!out.empty()) out += ' ';
                ++i;
                continue;
            }
            out += text[i];
        }
        return out;
    };
    for (const auto& [tag, text] : fields) {
        // Tag 210 and any other tag map to 4 and are skipped. Repeated tags join in one column
        // with "; ".
        const size_t column = tag == 700 || tag == 701 ? 0 : tag == 200 ? 1 : tag == 606 ? 2 : tag == 330 ? 3 : 4;
        if (column > 3) continue;
        if (!columns[column].empty()) columns[column] += "; ";
        columns[column] += plain(text);
    }
    return columns;
}

std::string IsoRecord(const Fields& fields) {
    std::string directory;
    std::string data;
    char entry[16];
    // Each field becomes its text with "^" as byte 31, closed by byte 30. Its 12-character
    // directory entry is tag (3 digits), length (4) and offset in the data (5).
    for (const auto& [tag, text] : fields) {
        std::string field = text;
        for (char& c : field) {
            if (c == '^') c = 31;
        }
        field += static_cast<char>(30);
        std::snprintf(entry, sizeof entry, "%03d%04zu%05zu", tag, field.size(), data.size());
        directory += entry;
        data += field;
    }
    directory += static_cast<char>(30);
    // The data starts after the 24-byte leader and the directory with its closing byte 30. The
    // total adds the closing byte 29. For one 10-byte field, the entry is 11 bytes, base is 24 +
    // 13 = 37 and length is 37 + 11 + 1 = 49.
    const size_t base = 24 + directory.size();
    const size_t length = base + data.size() + 1;
    char leader[32];
    std::snprintf(leader, sizeof leader, "%05zunam  22%05zu   450 ", length, base);
    return std::string(leader, 24) + directory + data + static_cast<char>(29);
}

// Stops at the first short write but still closes the file. It answers false when opening, writing
// or closing fails. A count of 0 or less leaves an empty file.
bool WriteCorpus(const std::string& path, int32_t count) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i) {
        const std::string record = IsoRecord(MakeRecord(static_cast<uint32_t>(i)));
        ok = std::fwrite(record.data(), 1, record.size(), out) == record.size();
    }
    return std::fclose(out) == 0 && ok;
}

}  // namespace bench_corpus
