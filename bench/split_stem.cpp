// Words split and stemmed per second: SplitTextIntoWords with stemming on a
// generated Russian and an English catalogue-like text, and StemEndingLength
// alone on Windows-1251 words. Each workload prints a checksum of its output
// (FNV-1a over words and ordinals) and checks it against a plain reference
// route (UTF-8 upper-casing, Utf8ToAnsi, StemEndingLength, AnsiToUtf8), so a
// fast build cannot be silently wrong.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/stemmer.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/word_splitter.h"

namespace {

using namespace tolma;

const std::vector<const char*> kRussianWords = {
    "история", "библиотеки", "книгами", "издательство", "научной", "литературы", "статьями",
    "читателей", "государственного", "университета", "исследования", "развития", "образования",
    "экономики", "материалов", "конференции", "сборник", "трудов", "учебное", "пособие", "для",
    "студентов", "высших", "учебных", "заведений", "Москва", "Санкт-Петербург", "в", "и", "на",
    "по", "с", "о", "из", "русского", "языка", "методы", "анализа", "данных", "информационных",
    "систем", "каталогизации", "документов", "электронных", "ресурсов", "отечественной",
    "зарубежной", "практики", "вопросы", "теории", "проблемы", "современного", "общества",
    "культуры", "искусства", "века", "годы", "России", "народов", "здания", "зданий", "аллей",
    "агроному", "батареями", "статьи", "читаются", "собрание", "сочинений", "томах", "том",
    "редакцией", "под", "общей", "авторов", "коллектив", "издание", "второе", "переработанное",
    "дополненное", "ёлками", "1998", "XX"};

const std::vector<const char*> kEnglishWords = {
    "the", "history", "of", "libraries", "and", "catalogues", "in", "modern", "information",
    "systems", "research", "methods", "for", "digital", "collections", "university", "press",
    "studies", "reading", "readers", "books", "edited", "by", "second", "edition", "revised",
    "proceedings", "conference", "on", "data", "analysis", "language", "Russian", "literature",
    "science", "technology", "management", "services", "public", "national", "2004", "vol"};

const char* const kStopWords[] = {"AND", "BY", "FOR", "IN", "OF", "ON", "THE", "В", "ДЛЯ",
                                  "И", "ИЗ", "НА", "О", "ПО", "ПОД", "С"};

constexpr int kTextWords = 20000;

// Sentences of 6..14 words drawn by a fixed linear congruential generator.
std::string MakeText(const std::vector<const char*>& vocabulary) {
    // A fixed seed makes every run build the same text, so the reference checksum and the printed
    // label stay the same from run to run.
    uint32_t seed = 12345;
    // A 32-bit linear congruential step, returning bits 16 to 31 of the new state.
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    std::string text;
    int inSentence = 0;
    // next() % 9 gives 0 to 8, so sentences have 6 to 14 words.
    int sentenceLength = 6 + static_cast<int>(next() % 9);
    for (int i = 0; i < kTextWords; ++i) {
        std::string word = vocabulary[next() % vocabulary.size()];
        // The first word of each sentence gets a capital letter. A first byte with the high bit
        // set is taken as a two-byte UTF-8 letter, as Cyrillic ones are, and any other first byte
        // as one byte: "история" becomes "И" + "стория", and "1998" stays as it is.
        if (inSentence == 0) word = Utf8UpperCase(word.substr(0, word[0] & 0x80 ? 2 : 1)) +
                                    word.substr(word[0] & 0x80 ? 2 : 1);
        text += word;
        if (++inSentence == sentenceLength) {
            text += ". ";
            inSentence = 0;
            sentenceLength = 6 + static_cast<int>(next() % 9);
        } else {
            // About one separator in seven is a comma, so the splitter also meets punctuation
            // inside sentences.
            text += next() % 7 == 0 ? ", " : " ";
        }
    }
    return text;
}

// The table is indexed by byte value minus one, so byte 0 has no slot. Digits, Latin letters, the
// hyphen and every byte 0x80 to 0xFF count as word bytes: each byte of a multibyte UTF-8 letter is
// kept, and "Санкт-Петербург" stays one word.
std::array<uint8_t, 256> MakeAlphabet() {
    std::array<uint8_t, 256> table{};
    auto mark = [&table](int from, int to) {
        for (int c = from; c <= to; ++c) table[c - 1] = 1;
    };
    mark('0', '9');
    mark('A', 'Z');
    mark('a', 'z');
    mark(0x80, 0xFF);
    table['-' - 1] = 1;
    return table;
}

// 64-bit FNV-1a, seeded with the offset basis. Add hashes the word's bytes and then the ordinal's
// four bytes, low byte first, so the same term at another position changes the sum.
struct Checksum {
    uint64_t hash = 1469598103934665603ull;
    void Add(const std::string& word, int32_t ordinal) {
        for (unsigned char c : word) hash = (hash ^ c) * 1099511628211ull;
        for (int k = 0; k < 4; ++k) hash = (hash ^ ((ordinal >> (8 * k)) & 0xFF)) * 1099511628211ull;
    }
};

// The plain route of the word splitter, without any shortcut.
uint64_t ReferenceChecksum(const std::string& text, const std::array<uint8_t, 256>& alphabet,
                           const TStemThresholds& thresholds) {
    const std::set<std::string> stops(std::begin(kStopWords), std::end(kStopWords));
    Checksum sum;
    // The ordinal counts every word, stop words included, from 1. In "the history", THE takes
    // ordinal 1 and is dropped, and HISTORY is added with ordinal 2.
    int32_t ordinal = 1;
    std::string word;
    auto emit = [&]() {
        std::string upper = Utf8UpperCase(word);
        const std::string ansi = Utf8ToAnsi(upper);
        // Only words longer than four bytes in Windows-1251 are stemmed. cut is the number of
        // bytes taken off the end, and the shortened form goes back to UTF-8 before the stop-word
        // check.
        if (ansi.size() > 4) {
            const int32_t cut = StemEndingLength(ansi, thresholds);
            if (cut > 0) upper = AnsiToUtf8(ansi.substr(0, ansi.size() - cut));
        }
        if (stops.count(upper) == 0) sum.Add(upper, ordinal);
        ++ordinal;
        word.clear();
    };
    for (char c : text) {
        const auto b = static_cast<uint8_t>(c);
        // A zero byte is never looked up, because the table has no slot for it (index b - 1).
        if (b != 0 && alphabet[b - 1] == 1)
            word.push_back(c);
        else if (!word.empty())
            emit();
    }
    // Flushes a word that reaches the end of the text without a separator after it.
    if (!word.empty()) emit();
    return sum.hash;
}

void SplitAndStem(benchmark::State& state, const std::vector<const char*>& vocabulary,
                  const TStemThresholds& thresholds) {
    // The text, the alphabet, the stop list and the reference checksum are all built before the
    // timed loop, so only SplitTextIntoWords is measured.
    const std::string text = MakeText(vocabulary);
    const auto alphabet = MakeAlphabet();
    TPList stops;
    for (const char* w : kStopWords) stops.Add(w);
    stops.Sort();
    const uint64_t expected = ReferenceChecksum(text, alphabet, thresholds);

    TPList out;
    uint64_t words = 0;
    uint64_t checksum = 0;
    for (auto _ : state) {
        // The list is cleared on each run, so after the loop it holds only the last run's terms,
        // which the checksum then checks.
        out.Clear();
        if (SplitTextIntoWords(text.c_str(), &stops, &out, alphabet.data(), true, thresholds) != 0) {
            state.SkipWithError("SplitTextIntoWords failed");
            return;
        }
        // Each run counts all kTextWords words, stop words included, even though stop words leave
        // no term.
        words += kTextWords;
        benchmark::DoNotOptimize(out.Count);
    }
    Checksum sum;
    // Each term is hashed with its value, which must match the ordinal the reference route gave
    // that word.
    for (int32_t i = 0; i < out.Count; ++i) sum.Add(out.Get(i), out.GetValue(i));
    checksum = sum.hash;
    if (checksum != expected) {
        state.SkipWithError("checksum differs from the reference route");
        return;
    }
    // kIsRate divides the word count by the measured time, giving words per second.
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(words), benchmark::Counter::kIsRate);
    char label[64];
    std::snprintf(label, sizeof label, "checksum %016llx, %d terms",
                  static_cast<unsigned long long>(checksum), out.Count);
    state.SetLabel(label);
}

void BM_SplitStemRussian(benchmark::State& state) {
    SplitAndStem(state, kRussianWords, kEngineStemThresholds);
}
// The same Russian text with the gateway thresholds, so this benchmark and the one above differ
// only in where a word's ending is cut.
void BM_SplitStemRussianGateway(benchmark::State& state) {
    SplitAndStem(state, kRussianWords, kGatewayStemThresholds);
}
void BM_SplitStemEnglish(benchmark::State& state) {
    SplitAndStem(state, kEnglishWords, kEngineStemThresholds);
}

// StemEndingLength alone over the upper-case Windows-1251 forms of the Russian words.
void BM_StemEndingLength(benchmark::State& state) {
    std::vector<std::string> words;
    // Words are converted to Windows-1251 and upper-cased once, outside the timed loop.
    for (const char* w : kRussianWords) words.push_back(AnsiUpperCase(Utf8ToAnsi(w)));
    uint64_t count = 0;
    int64_t total = 0;
    for (auto _ : state) {
        // total is reset on each pass, so after the loop it holds one pass's sum and can be
        // compared with check.
        total = 0;
        for (const std::string& w : words) total += StemEndingLength(w);
        benchmark::DoNotOptimize(total);
        count += words.size();
    }
    int64_t check = 0;  // the same sum through the lower-case forms, which the stemmer upper-cases
    for (const char* w : kRussianWords) check += StemEndingLength(Utf8ToAnsi(w));
    if (check != total) {
        state.SkipWithError("stem lengths differ between upper and lower case");
        return;
    }
    // count adds the number of words on each pass, so the rate counts stems, not passes.
    state.counters["words/s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsRate);
    state.SetLabel("sum of cuts " + std::to_string(total));
}

BENCHMARK(BM_SplitStemRussian)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitStemRussianGateway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitStemEnglish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StemEndingLength);

}  // namespace

BENCHMARK_MAIN();
