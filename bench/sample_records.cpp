// Sample bibliographic records: deterministic vocabulary and record shapes.
#include "bench/sample_records.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bench_sample {
namespace {

// xorshift: the same numbers everywhere.
struct TRandom {
    uint32_t State;
    // Seeding is deterministic, so each seed gives the same sequence on every machine.
    explicit TRandom(uint32_t seed) : State(seed * 2654435761u + 0x9E3779B9u) {
        // Xorshift maps zero to zero forever, so a zero state is replaced by 1.
        if (State == 0) State = 1;
        // Four values are drawn and dropped, so the first value a caller sees is already four
        // rounds past the seeded state.
        for (int i = 0; i < 4; ++i) Next();
    }
    uint32_t Next() {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
    // Skewed towards small numbers, as word frequencies are.
    uint32_t Skewed(uint32_t n) {
        // u lies in [0, 1) in steps of one millionth; cubing it crowds results low. For example, u
        // = 0.5 with n = 6000 gives 0.125 * 6000 = 750, so half of all draws fall below 750.
        const double u = (Next() % 1000000) / 1000000.0;
        // The modulo keeps the result within 0 .. n - 1.
        return static_cast<uint32_t>(u * u * u * n) % n;
    }
};

const char* const kLatinSyllables[] = {"ka", "lo", "mer", "tin", "sa", "ro", "ve", "nu", "pol", "dar",
                                       "bi", "ston", "gra", "fe", "lin", "mo", "ter", "cu", "ha", "zen"};
const char* const kCyrillicSyllables[] = {"\xD0\xBA\xD0\xB0", "\xD0\xBB\xD0\xBE", "\xD0\xBC\xD0\xB8",
                                          "\xD1\x80\xD0\xBE", "\xD1\x81\xD1\x82\xD0\xB2",
                                          "\xD0\xBD\xD0\xB0", "\xD0\xB4\xD0\xB5", "\xD0\xB3\xD1\x80\xD0\xB0",
                                          "\xD0\xBF\xD0\xBE", "\xD1\x82\xD0\xB8"};
const char* const kCyrillicEndings[] = {"\xD0\xB0\xD1\x8F", "\xD0\xB8\xD0\xB5", "\xD0\xBE\xD0\xB2",
                                        "\xD0\xB0\xD0\xBC\xD0\xB8", "\xD0\xBE\xD0\xB9", "\xD1\x8B"};

constexpr uint32_t kVocabulary = 6000;
constexpr uint32_t kSurnames = 3000;
constexpr uint32_t kSubjects = 400;

// Word number n of the vocabulary: three quarters Latin, one quarter
// Cyrillic with inflected endings (so stemming has work to do).
std::string Word(uint32_t n, TRandom* inflect) {
    // The generator is seeded from n alone, so word n always has the same syllables; only its
    // ending, drawn from inflect, varies between calls.
    TRandom r(n + 17);
    // Word numbers 3, 7, 11 and so on are Cyrillic; all others are Latin.
    const bool cyrillic = n % 4 == 3;
    std::string w;
    // A word has 2 to 4 syllables.
    const uint32_t syllables = 2 + r.Below(3);
    for (uint32_t i = 0; i < syllables; ++i) {
        w += cyrillic ? kCyrillicSyllables[r.Below(10)] : kLatinSyllables[r.Below(20)];
    }
    // Without an inflect generator, a Cyrillic word always takes the first ending, so surnames and
    // subjects never vary.
    if (cyrillic) w += kCyrillicEndings[inflect != nullptr ? inflect->Below(6) : 0];
    return w;
}

// Only an ASCII lower-case first byte is raised, so a Cyrillic word, whose first byte is above
// 'z', comes back unchanged.
std::string Capitalised(std::string w) {
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
}

std::string Words(TRandom& r, uint32_t count) {
    std::string out;
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += Word(r.Skewed(kVocabulary), &r);
    }
    return out;
}

std::string Author(TRandom& r) {
    // The initials come from the same number as the surname. For example, n = 53 gives 'A' + 53 %
    // 26 = 'B' and 'A' + (53 / 26) % 26 = 'C', so "B. C.".
    const uint32_t n = r.Skewed(kSurnames);
    std::string initials;
    initials += static_cast<char>('A' + n % 26);
    initials += ". ";
    initials += static_cast<char>('A' + (n / 26) % 26);
    initials += '.';
    // The surname is seeded from n + 50000, which keeps it apart from vocabulary words 0 .. 5999
    // while n % 4 still picks its script.
    return "^a" + Capitalised(Word(n + 50000, nullptr)) + "^b" + initials;
}

std::string Subject(uint32_t n) {
    // Subject n always gives the same two words; every subject whose number is divisible by 3 ends
    // in " -- history".
    TRandom r(n + 90000);
    return Capitalised(Word(r.Below(kVocabulary), nullptr)) + " " + Word(r.Below(kVocabulary), nullptr) +
           (n % 3 == 0 ? " -- history" : "");
}

const char* const kCities[] = {"Moscow", "London", "Paris", "Berlin", "Kazan", "Novosibirsk", "New York", "Rome"};

std::string FieldValue(const Fields& fields, int32_t tag, char code) {
    std::string out;
    for (const auto& [t, text] : fields) {
        if (t != tag) continue;
        // Only the first ^code in each matching field counts. Fields lacking it are skipped, and
        // several matches are joined with "; ".
        const size_t at = text.find(std::string("^") + code);
        if (at == std::string::npos) continue;
        // Given "^aSmith^bA. B." and code 'a', at = 0 and end = 7, so the value is "Smith". With
        // no later '^', the rest of the text is taken.
        const size_t end = text.find('^', at + 2);
        if (!out.empty()) out += "; ";
        out += text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    }
    return out;
}

}  // namespace

const char* const kIndexDefinition =
    "1 0 (|A=|v700^a|%|)(|A=|v701^a|%|)\n"
    "2 8 '/K=/'v200^a,' ',v200^e,' ',v300\n"
    "3 0 (|S=|v606^a|%|)\n"
    "4 0 |G=|v210^d\n";

const char* const kStopWords = "A\nAN\nAND\nOF\nON\nTHE\n";

Fields MakeRecord(uint32_t index) {
    // All fields come from one generator in a fixed order of draws. Adding, removing or reordering
    // a draw changes the content of every field that follows.
    TRandom r(index + 1);
    Fields f;
    // The middle group is index % 90000 + 10000, always five digits (10000 .. 99999).
    f.emplace_back(10, "^a978-5-" + std::to_string(10000 + index % 90000) + "-" + std::to_string(index % 97));
    f.emplace_back(700, Author(r));
    // A draw below 3 of 10 adds a second author, about 30% of records. A subtitle follows 40% of
    // the time and notes 60%.
    if (r.Below(10) < 3) f.emplace_back(701, Author(r));
    std::string title = "^a" + Capitalised(Words(r, 3 + r.Below(7)));
    if (r.Below(10) < 4) title += "^e" + Words(r, 2 + r.Below(4));
    f.emplace_back(200, title);
    // The year lies in 1850 .. 2024.
    f.emplace_back(210, std::string("^c") + kCities[r.Below(8)] + "^d" + std::to_string(1850 + r.Below(175)));
    const uint32_t subjects = 1 + r.Below(3);
    for (uint32_t i = 0; i < subjects; ++i) f.emplace_back(606, "^a" + Subject(r.Skewed(kSubjects)));
    if (r.Below(10) < 6) f.emplace_back(300, Capitalised(Words(r, 8 + r.Below(23))) + ".");
    return f;
}

std::vector<std::string> RecordColumns(const Fields& fields) {
    std::string notes;
    for (const auto& [tag, text] : fields) {
        // Tag 300 carries no subfield markers, so its whole text is taken.
        if (tag == 300) notes += text;
    }
    std::string authors = FieldValue(fields, 700, 'a');
    const std::string second = FieldValue(fields, 701, 'a');
    // Several 700 fields are already joined by FieldValue; the 701 value is appended after them.
    if (!second.empty()) authors += "; " + second;
    std::string title = FieldValue(fields, 200, 'a');
    const std::string subtitle = FieldValue(fields, 200, 'e');
    if (!subtitle.empty()) title += " " + subtitle;
    return {authors, title, FieldValue(fields, 606, 'a'), FieldValue(fields, 210, 'd'), notes};
}

TDbSpace* OpenSampleDatabase(const std::string& base, int32_t slots) {
    TDbSpace* space = Tolmainit();
    if (space == nullptr) return nullptr;
    // If either initialisation fails, the space from Tolmainit is closed before nullptr is
    // returned.
    if (Tolmainitmst(space, base.c_str(), slots) != 0 || Tolmainitterm(space, base.c_str()) != 0) {
        Tolmaclose(space);
        return nullptr;
    }
    TolmaInitInvContext(space, base.c_str(), base.c_str(), 0, 0, 1);
    return space;
}

int32_t BuildSampleDatabase(const std::string& base, int32_t count, bool actualize) {
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    if (TolmainitNewDB(base.c_str()) != 0) return -1;
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before OpenSampleDatabase runs.
    std::ofstream(base + ".fst", std::ios::binary | std::ios::trunc) << kIndexDefinition;
    std::ofstream(base + ".stw", std::ios::binary | std::ios::trunc) << kStopWords;
    TDbSpace* space = OpenSampleDatabase(base, 3);
    // -1 means the database could not be created; -400 means it could not be opened.
    if (space == nullptr) return -400;
    int32_t rc = 0;
    // Records are numbered from 0 and the loop stops at the first non-zero code.
    for (int32_t i = 0; i < count && rc == 0; ++i) {
        Tolmanewrec(space, 0);
        for (const auto& [tag, text] : MakeRecord(static_cast<uint32_t>(i))) {
            Tolmafldadd(space, 0, tag, 0, text.c_str());
        }
        int32_t written = 0, actualized = 0;
        rc = TolmaRecUpdateTime(space, 0, 0, actualize ? 1 : 0, 60, &written, &actualized);
        if (rc == 0 && actualize) rc = actualized;
    }
    Tolmaclose(space);
    return rc;
}

int32_t RecordCount() {
    const char* env = std::getenv("TOLMA_BENCH_RECORDS");
    // Text that atoi cannot read gives 0, and zero or a negative count falls back to 100000.
    const int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? n : 100000;
}

TScratch::TScratch(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    // mkdtemp fills in the six X characters in place in the string's buffer.
    const char* made = ::mkdtemp(pattern.data());
    Folder = made != nullptr ? made : "/tmp";
}

TScratch::~TScratch() {
    std::error_code ec;
    // On failure Folder is "/tmp", which is never removed; the error_code overload keeps the
    // destructor from throwing.
    if (Folder != "/tmp") std::filesystem::remove_all(Folder, ec);
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string MakeTempFolder(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // Unlike TScratch, a failure here aborts instead of falling back to /tmp.
    if (::mkdtemp(buf.data()) == nullptr) std::abort();
    return buf.data();
}

std::string MixedText(uint32_t seed, size_t length) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text(length, ' ');
    uint32_t x = seed * 2654435761u + 12345u;
    for (char& c : text) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // sizeof counts the terminating NUL, so the -1 limits picks to the 63 visible characters.
        c = kLetters[x % (sizeof kLetters - 1)];
    }
    return text;
}

}  // namespace bench_sample
