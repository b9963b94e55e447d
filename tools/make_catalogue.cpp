// make_catalogue: creates the demonstration catalogue: a few hundred
// bibliographic records in Latin and Cyrillic script, written through the
// library's record calls, and the inverted file of their terms.
//
//   make_catalogue DATABASE [COUNT]   (path without extension; default 300 records)
//
// Fields as in make_sample_db: 101 language, 200 title (^a title, ^e other
// title information), 210 imprint (^a city, ^c publisher, ^d year), 215
// extent (^a pages), 606 subject heading, 700 author (^a surname, ^g
// initials), 903 shelf mark. Terms: A= author, T= title, K= words of title,
// subtitle and subjects, S= subject, G= year, P= publisher, I= shelf mark.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/term_insertion.h"
#include "include/tolma64.h"

namespace {

struct TScript {
    const char* Language;
    std::vector<std::pair<const char*, const char*>> Authors;  // surname, initials
    std::vector<const char*> Adjectives, Nouns, Subtitles, Subjects, Cities, Publishers;
};

const TScript kLatin = {
    "eng",
    {{"Austen", "J."}, {"Dickens", "C."}, {"Hardy", "T."}, {"Woolf", "V."}, {"Orwell", "G."}, {"Wilde", "O."},
     {"Conrad", "J."}, {"Eliot", "G."}, {"Bronte", "C."}, {"Kipling", "R."}, {"Stevenson", "R. L."}, {"Twain", "M."},
     {"Melville", "H."}, {"Joyce", "J."}, {"Forster", "E. M."}},
    {"Silent", "Distant", "Northern", "Forgotten", "Golden", "Hidden", "Winter", "Little", "Bright", "Lost", "Last",
     "Old"},
    {"Garden", "River", "Harbour", "Library", "Island", "Journey", "Country", "House", "Voyage", "Letters", "Mountain",
     "Empire", "Lighthouse"},
    {"a novel", "stories", "essays", "a memoir", "poems"},
    {"English fiction", "Travel", "History of England", "Sea stories", "Poetry", "Children's literature",
     "Social conditions"},
    {"London", "Oxford", "New York", "Edinburgh"},
    {"Penguin", "Macmillan", "Vintage", "Faber"},
};

const TScript kCyrillic = {
    "rus",
    {{"Толстой", "Л. Н."}, {"Достоевский", "Ф. М."}, {"Чехов", "А. П."}, {"Тургенев", "И. С."}, {"Гоголь", "Н. В."},
     {"Пушкин", "А. С."}, {"Лермонтов", "М. Ю."}, {"Бунин", "И. А."}, {"Куприн", "А. И."}, {"Булгаков", "М. А."},
     {"Паустовский", "К. Г."}, {"Платонов", "А. П."}, {"Гончаров", "И. А."}, {"Лесков", "Н. С."}, {"Пришвин", "М. М."}},
    {"Тихий", "Дальний", "Северный", "Забытый", "Золотой", "Тайный", "Зимний", "Старый", "Светлый", "Последний",
     "Летний", "Новый"},
    {"сад", "берег", "дом", "город", "остров", "путь", "лес", "мост", "вечер", "край", "ветер", "колокол", "маяк"},
    {"роман", "рассказы", "повесть", "очерки", "стихотворения"},
    {"Русская литература", "Путешествия", "История России", "Природа", "Поэзия", "Детская литература",
     "Быт и нравы"},
    {"Москва", "Санкт-Петербург", "Казань", "Новосибирск"},
    {"Эксмо", "АСТ", "Азбука", "Наука"},
};

template <typename T>
const T& Pick(const std::vector<T>& list, int index, int step) {
    return list[static_cast<size_t>(index * step) % list.size()];
}

struct TRecord {
    std::vector<std::pair<int32_t, std::string>> Fields;
    std::vector<std::pair<std::string, tolma::TPosting>> Terms;
};

// Words of text: runs of letters and digits.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const tolma::TUtf8Char c = tolma::DecodeUtf8(p, end);
        const size_t length = c.Length > 0 ? c.Length : 1;
        const bool letter = (c.CodePoint >= '0' && c.CodePoint <= '9') ||
                            tolma::UnicodeUpper(c.CodePoint) != tolma::UnicodeLower(c.CodePoint);
        if (letter) word.append(p, length);
        else if (!word.empty()) words.push_back(std::move(word)), word.clear();
        p += length;
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

void AddTerm(TRecord& record, int32_t mfn, const std::string& term, uint32_t tag, uint32_t position) {
    record.Terms.push_back({tolma::Utf8UpperCase(term), {static_cast<uint32_t>(mfn), tag, 1, position}});
}

void AddWordTerms(TRecord& record, int32_t mfn, const std::string& text, uint32_t tag) {
    static const std::vector<std::string> kStop = {"A", "AND", "OF", "THE", "И", "В", "НА"};
    uint32_t position = 0;
    for (const std::string& word : Words(text)) {
        ++position;
        const std::string upper = tolma::Utf8UpperCase(word);
        bool stop = false;
        for (const std::string& s : kStop) stop = stop || s == upper;
        if (!stop) AddTerm(record, mfn, "K=" + word, tag, position);
    }
}

TRecord MakeRecord(int32_t mfn) {
    const TScript& s = mfn % 2 == 0 ? kCyrillic : kLatin;
    const int i = mfn / 2;
    TRecord r;
    const auto& [surname, initials] = Pick(s.Authors, i, 7);
    std::string title = std::string(Pick(s.Adjectives, i, 5)) + " " + Pick(s.Nouns, i, 3);
    if (mfn % 3 == 0) title += std::string(mfn % 2 == 0 ? " и " : " and ") + tolma::Utf8LowerCase(Pick(s.Nouns, i + 6, 3));
    const std::string subtitle = mfn % 4 == 1 ? Pick(s.Subtitles, i, 1) : "";
    const std::string subject = Pick(s.Subjects, i, 3);
    const std::string year = std::to_string(1880 + (mfn * 37) % 140);
    const std::string publisher = Pick(s.Publishers, i, 1);
    r.Fields = {{101, s.Language},
                {200, "^a" + title + (subtitle.empty() ? "" : "^e" + subtitle)},
                {210, "^a" + std::string(Pick(s.Cities, i, 1)) + "^c" + publisher + "^d" + year},
                {215, "^a" + std::to_string(96 + (mfn * 53) % 700)},
                {606, "^a" + subject},
                {700, "^a" + std::string(surname) + "^g" + initials},
                {903, std::string(mfn % 2 == 0 ? "Р2 " : "E1 ") + std::to_string(100 + mfn)}};
    AddTerm(r, mfn, "A=" + std::string(surname), 700, 1);
    AddTerm(r, mfn, "T=" + title, 200, 1);
    AddWordTerms(r, mfn, title + " " + subtitle, 200);
    AddWordTerms(r, mfn, subject, 606);
    AddTerm(r, mfn, "S=" + subject, 606, 1);
    AddTerm(r, mfn, "G=" + year, 210, 1);
    AddTerm(r, mfn, "P=" + publisher, 210, 1);
    return r;
}

int Fail(const char* what, const char* path) {
    std::fprintf(stderr, "make_catalogue: %s %s\n", what, path);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: make_catalogue DATABASE [COUNT]\n");
        return 2;
    }
    const char* path = argv[1];
    const int count = argc == 3 ? std::atoi(argv[2]) : 300;
    if (count < 1 || count > 100000) return Fail("record count must lie in 1..100000:", argv[argc - 1]);
    if (TolmainitNewDB(path) != 0) return Fail("cannot create the files of", path);
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitmst(space, path, 1) != 0) return Fail("cannot open", path);
    std::vector<TRecord> records;
    for (int32_t mfn = 1; mfn <= count; ++mfn) {
        records.push_back(MakeRecord(mfn));
        Tolmanewrec(space, 0);
        for (const auto& [tag, text] : records.back().Fields) Tolmafldadd(space, 0, tag, 0, text.c_str());
        if (TolmaRecUpdate0(space, 0, 0) != 0) return Fail("cannot write a record into", path);
        if (mfn % 100 == 0) std::printf("make_catalogue: %d records written\n", mfn);
    }
    if (tolma::OpenInvertedFileForUpdate(*space, path) != 0) return Fail("cannot open the inverted file of", path);
    int32_t terms = 0;
    for (const TRecord& record : records)
        for (const auto& [term, posting] : record.Terms) {
            if (tolma::InsertTermPosting(*space, term.c_str(), posting) != 0)
                return Fail(("cannot insert the term " + term + " into").c_str(), path);
            ++terms;
        }
    std::printf("make_catalogue: %s: %d records, %d postings\n", path, Tolmamaxmfn(space) - 1, terms);
    Tolmaclose(space);
    return 0;
}
