// make_catalogue: creates the demonstration catalogue: a few hundred
// bibliographic records in Latin and Cyrillic script, each written and
// actualized through TolmaRecUpdateTime by the index definition INDEX.fst
// and the stop words INDEX.stw (tools/sample/sample describes the fields).
// Words are indexed as written, not cut to stems: the dictionary shows them
// as a reader reads them, the gateway's own writes index them so too, and
// the search form finds a typed word's forms among them.
//
//   make_catalogue DATABASE INDEX [COUNT [TITLE...]]   (paths without extension; default 300 records)
//
// Each TITLE adds one more record with that title (^a of field 200), as the
// pages must show any title a cataloguer writes (quotes and markup included).
//
// The records are shaped as a UNIMARC file loaded by tolma_load keeps them:
// the indicators before the first subfield, and the control and coded fields
// of real records, which the pages must never take for anything else: 001
// record identifier, 005 time of the last change, 010 ISBN (^a), 011 ISSN
// (^a, every fifth record), 100 general processing data, 101 language (^a
// code), 102 country, 200 title (^a title, ^e other title information), 210
// imprint (^a city, ^c publisher, ^d year), 215 extent (^a pages), 606
// subject heading (a second one in every seventh record), 700 author (^a
// surname, ^g initials), 903 shelf mark.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/foundation/unicode_case.h"
#include "include/tolma64.h"
#include "tools/common/lock_folder.h"
#include "tools/common/status_words.h"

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

using TRecord = std::vector<std::pair<int32_t, std::string>>;

TRecord MakeRecord(int32_t mfn) {
    const TScript& s = mfn % 2 == 0 ? kCyrillic : kLatin;
    const int i = mfn / 2;
    const auto& [surname, initials] = Pick(s.Authors, i, 7);
    std::string title = std::string(Pick(s.Adjectives, i, 5)) + " " + Pick(s.Nouns, i, 3);
    if (mfn % 3 == 0) title += std::string(mfn % 2 == 0 ? " и " : " and ") + tolma::Utf8LowerCase(Pick(s.Nouns, i + 6, 3));
    const std::string subtitle = mfn % 4 == 1 ? Pick(s.Subtitles, i, 1) : "";
    const std::string subject = Pick(s.Subjects, i, 3);
    const std::string year = std::to_string(1880 + (mfn * 37) % 140);
    const std::string publisher = Pick(s.Publishers, i, 1);
    const bool russian = mfn % 2 == 0;
    const std::string number = std::to_string(100000 + mfn);
    char changed[32];
    std::snprintf(changed, sizeof changed, "20%02d0314%02d%02d%02d.0", 10 + mfn % 15, mfn % 24, mfn % 60, mfn * 7 % 60);
    TRecord record = {
        {1, std::string(russian ? "RU/DEMO/" : "GB/DEMO/") + number},
        {5, changed},
        {10, "  ^a" + std::string(russian ? "5-02-" : "0-14-") + number.substr(1) + "-" + std::to_string(mfn % 10)},
        {100, "  ^a20190314d" + year + "    k  y0" + s.Language + "y50      ca"},
        {101, std::string("0 ^a") + s.Language},
        {102, std::string("  ^a") + (russian ? "RU" : "GB")},
        {200, "1 ^a" + title + (subtitle.empty() ? "" : "^e" + subtitle)},
        {210, "  ^a" + std::string(Pick(s.Cities, i, 1)) + "^c" + publisher + "^d" + year},
        {215, "  ^a" + std::to_string(96 + (mfn * 53) % 700)},
        {606, "0 ^a" + subject},
        {700, " 1^a" + std::string(surname) + "^g" + initials},
        {903, std::string(russian ? "Р2 " : "E1 ") + std::to_string(100 + mfn)}};
    if (mfn % 5 == 0) record.insert(record.begin() + 3, {11, "  ^a0134-" + std::to_string(5000 + mfn % 1000)});
    if (mfn % 7 == 0) {
        const auto at = std::find_if(record.begin(), record.end(), [](const auto& f) { return f.first == 700; });
        record.insert(at, {606, "0 ^a" + std::string(Pick(s.Subjects, i + 1, 3))});
    }
    return record;
}

int Fail(const char* what, const char* path) {
    std::fprintf(stderr, "make_catalogue: %s %s\n", what, path);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_catalogue DATABASE INDEX [COUNT [TITLE...]]\n");
        return 2;
    }
    const char* path = argv[1];
    const char* index = argv[2];
    const int count = argc >= 4 ? std::atoi(argv[3]) : 300;
    const int titles = argc > 4 ? argc - 4 : 0;
    if (count < 1 || count > 100000) return Fail("record count must lie in 1..100000:", argv[3]);
    const tolma_tools::TLockFolderChoice locks = tolma_tools::ChooseLockFolder("", path);
    if (!locks.Note.empty()) std::fprintf(stderr, "make_catalogue: %s\n", locks.Note.c_str());
    if (locks.Folder.empty()) return 1;
    tolma_set_host_folders(locks.Folder.c_str(), nullptr);
    if (TolmainitNewDB(path) != 0) return Fail("cannot create the files of", path);
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitmst(space, path, 2) != 0 || Tolmainitterm(space, path) != 0)
        return Fail("cannot open", path);
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);  // the built-in character tables
    TolmaInitInvContext(space, index, index, 0, 0, 0);
    for (int32_t mfn = 1; mfn <= count + titles; ++mfn) {
        Tolmanewrec(space, 0);
        TRecord record = MakeRecord(mfn);
        if (mfn > count) {
            for (auto& [tag, text] : record)
                if (tag == 200) text = std::string("1 ^a") + argv[3 + mfn - count];
        }
        for (const auto& [tag, text] : record) Tolmafldadd(space, 0, tag, 0, text.c_str());
        int32_t written = 0, actualized = 0;
        const int32_t rc = TolmaRecUpdateTime(space, 0, 0, 1, 5, &written, &actualized);
        if (rc != 0 || actualized != 0) {
            std::fprintf(stderr, "make_catalogue: record %d: the %s failed: %s\n", mfn, rc != 0 ? "write" : "actualization",
                         tolma_tools::StatusText(rc != 0 ? rc : actualized).c_str());
            Tolmaclose(space);
            return 1;
        }
        if (mfn % 100 == 0) std::printf("make_catalogue: %d records written and actualized\n", mfn);
    }
    std::printf("make_catalogue: %s: %d records\n", path, Tolmamaxmfn(space) - 1);
    Tolmaclose(space);
    return 0;
}
