// make_sample_db: creates a small sample catalogue database through the
// library's exported calls: a few dozen bibliographic records in Latin and
// Cyrillic script, some of them updated several times, one logically deleted.
//
//   make_sample_db DATABASE [INDEX]
//
// DATABASE is a path without extension (the folder must exist); INDEX names
// the index definition INDEX.fst and stop words INDEX.stw (default: none).
// Every record is written through TolmaRecUpdateTime with actualization, so
// the inverted file is built as the records are written.
//
// Fields: 10 ISBN (^a), 101 language, 200 title (^a title, ^e subtitle),
// 210 imprint (^a city, ^c publisher, ^d year), 215 extent (^a pages),
// 606 subject heading, 700 first author (^a surname, ^g initials),
// 701 other authors, 903 shelf mark, 907 cataloguing (^c action, ^a date, ^b cataloguer).
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "include/tolma64.h"
#include "tools/common/lock_folder.h"
#include "tools/common/status_words.h"

namespace {

// One catalogue entry as FillSlot writes it. Title, imprint, pages, author and each coauthor
// already carry their own subfield codes and are written as they stand. FillSlot puts "^a" before
// isbn and each subject. language goes into field 101 bare, with no subfield code. An empty
// subjects or coauthors list writes no 606 or 701 field.
struct SampleRecord {
    const char* isbn;
    const char* language;
    const char* title;
    const char* imprint;
    const char* pages;
    std::vector<const char*> subjects;
    const char* author;
    std::vector<const char*> coauthors;
    const char* shelfMark;
};

// The order of entries fixes the record numbers. The editing pass in main reads records 1 up to
// the array's size back by number, so the n-th entry is taken to be record n of the new database.
// The last entry is the one that gets deleted.
const SampleRecord kRecords[] = {
    {"978-5-17-090630-7", "rus", "^aМастер и Маргарита^eроман", "^aМосква^cАСТ^d2015", "^a480",
     {"Русская литература -- Художественная проза"}, "^aБулгаков^gМ. А.", {}, "Р2 Б90"},
    {"978-5-389-01686-6", "rus", "^aПреступление и наказание^eроман", "^aСанкт-Петербург^cАзбука^d2017", "^a608",
     {"Русская литература -- 19 в."}, "^aДостоевский^gФ. М.", {}, "Р1 Д70"},
    {"978-5-699-12014-7", "rus", "^aВойна и мир^eроман-эпопея. Т. 1-2", "^aМосква^cЭксмо^d2014", "^a1280",
     {"Русская литература -- 19 в.", "Исторический роман"}, "^aТолстой^gЛ. Н.", {}, "Р1 Т53"},
    {"978-5-04-116148-3", "rus", "^aАнна Каренина", "^aМосква^cЭксмо^d2021", "^a864",
     {"Русская литература -- 19 в."}, "^aТолстой^gЛ. Н.", {}, "Р1 Т53"},
    {"978-5-17-982452-7", "rus", "^aОтцы и дети", "^aМосква^cАСТ^d2016", "^a288",
     {"Русская литература -- 19 в."}, "^aТургенев^gИ. С.", {}, "Р1 Т87"},
    {"978-5-389-07435-4", "rus", "^aМёртвые души^eпоэма", "^aСанкт-Петербург^cАзбука^d2014", "^a352",
     {"Русская литература -- 19 в.", "Сатира"}, "^aГоголь^gН. В.", {}, "Р1 Г58"},
    {"978-5-4453-0211-0", "rus", "^aЕвгений Онегин^eроман в стихах", "^aМосква^cДетская литература^d2013",
     "^a240", {"Русская поэзия -- 19 в."}, "^aПушкин^gА. С.", {}, "Р1 П91"},
    {"978-5-04-089488-7", "rus", "^aГерой нашего времени", "^aМосква^cЭксмо^d2018", "^a224",
     {"Русская литература -- 19 в."}, "^aЛермонтов^gМ. Ю.", {}, "Р1 Л49"},
    {"978-5-389-10212-5", "rus", "^aДоктор Живаго^eроман", "^aСанкт-Петербург^cАзбука^d2016", "^a704",
     {"Русская литература -- 20 в."}, "^aПастернак^gБ. Л.", {}, "Р2 П19"},
    {"978-5-17-118366-0", "rus", "^aДвенадцать стульев", "^aМосква^cАСТ^d2019", "^a416",
     {"Русская литература -- 20 в.", "Юмористическая проза"}, "^aИльф^gИ. А.", {"^aПетров^gЕ. П."}, "Р2 И46"},
    {"978-5-699-52041-6", "rus", "^aТихий Дон^eроман в 4 кн.", "^aМосква^cЭксмо^d2012", "^a1472",
     {"Русская литература -- 20 в."}, "^aШолохов^gМ. А.", {}, "Р2 Ш78"},
    {"978-5-91045-948-8", "rus", "^aБиблиотечный каталог^eметодическое пособие",
     "^aМосква^cПашков дом^d2017", "^a196", {"Каталогизация", "Библиотечное дело"}, "^aСухоруков^gК. М.",
     {"^aЖлобинская^gО. А."}, "02 С91"},
    {"978-5-85638-205-3", "rus", "^aОрганизация электронного каталога", "^aМосква^cЛиберея^d2019", "^a256",
     {"Электронные каталоги", "Автоматизация библиотек"}, "^aШрайберг^gЯ. Л.", {}, "02 Ш85"},
    {"978-0-14-118776-1", "eng", "^aNineteen Eighty-Four^ea novel", "^aLondon^cPenguin^d2008", "^a355",
     {"English fiction -- 20th century", "Dystopias"}, "^aOrwell^gG.", {}, "E2 O79"},
    {"978-0-7432-7356-5", "eng", "^aThe Great Gatsby", "^aNew York^cScribner^d2004", "^a180",
     {"American fiction -- 20th century"}, "^aFitzgerald^gF. S.", {}, "E2 F55"},
    {"978-0-06-112008-4", "eng", "^aTo Kill a Mockingbird", "^aNew York^cHarper Perennial^d2006", "^a336",
     {"American fiction -- 20th century", "Race relations -- Fiction"}, "^aLee^gH.", {}, "E2 L47"},
    {"978-0-14-143951-8", "eng", "^aPride and Prejudice", "^aLondon^cPenguin Classics^d2003", "^a480",
     {"English fiction -- 19th century"}, "^aAusten^gJ.", {}, "E1 A93"},
    {"978-0-262-03384-8", "eng", "^aIntroduction to Algorithms^ethird edition", "^aCambridge, Mass.^cMIT Press^d2009",
     "^a1292", {"Computer algorithms", "Computer programming"}, "^aCormen^gT. H.",
     {"^aLeiserson^gC. E.", "^aRivest^gR. L.", "^aStein^gC."}, "004 C81"},
    {"978-0-201-63361-0", "eng", "^aDesign Patterns^eelements of reusable object-oriented software",
     "^aReading, Mass.^cAddison-Wesley^d1995", "^a395", {"Object-oriented programming", "Software patterns"},
     "^aGamma^gE.", {"^aHelm^gR.", "^aJohnson^gR.", "^aVlissides^gJ."}, "004 G19"},
    {"978-0-321-56384-2", "eng", "^aThe C++ Programming Language^efourth edition",
     "^aUpper Saddle River^cAddison-Wesley^d2013", "^a1368", {"C++ (Computer program language)"},
     "^aStroustrup^gB.", {}, "004 S92"},
    {"978-0-13-110362-7", "eng", "^aThe C Programming Language", "^aEnglewood Cliffs^cPrentice Hall^d1988",
     "^a272", {"C (Computer program language)"}, "^aKernighan^gB. W.", {"^aRitchie^gD. M."}, "004 K39"},
    {"978-1-59327-584-6", "eng", "^aThe Linux Command Line", "^aSan Francisco^cNo Starch Press^d2019", "^a504",
     {"Linux", "Operating systems (Computers)"}, "^aShotts^gW.", {}, "004 S55"},
    {"978-0-19-953556-9", "eng", "^aThe Oxford Book of English Verse", "^aOxford^cOxford University Press^d1999",
     "^a1092", {"English poetry"}, "^aRicks^gC.", {}, "E0 O98"},
    {"978-3-15-000001-1", "ger", "^aFaust^eDer Tragödie erster Teil", "^aStuttgart^cReclam^d2000", "^a144",
     {"Deutsche Literatur -- Drama"}, "^aGoethe^gJ. W. von", {}, "D1 G59"},
    {"978-2-07-036024-5", "fre", "^aL'Étranger", "^aParis^cGallimard^d1971", "^a186",
     {"Littérature française -- 20e siècle"}, "^aCamus^gA.", {}, "F2 C18"},
    {"978-5-4461-0960-9", "rus", "^aАлгоритмы^eпостроение и анализ", "^aМосква^cВильямс^d2013", "^a1328",
     {"Алгоритмы", "Программирование"}, "^aКормен^gТ.", {"^aЛейзерсон^gЧ.", "^aРивест^gР."}, "004 К66"},
    {"978-5-9775-0617-1", "rus", "^aЯзык программирования C++", "^aМосква^cБином^d2011", "^a1136",
     {"C++ (язык программирования)"}, "^aСтрауструп^gБ.", {}, "004 С83"},
    {"978-5-8459-1930-9", "rus", "^aИскусство программирования^eТ. 1. Основные алгоритмы",
     "^aМосква^cВильямс^d2015", "^a720", {"Программирование", "Алгоритмы"}, "^aКнут^gД. Э.", {}, "004 К53"},
    {"978-5-17-066739-7", "rus", "^aПикник на обочине", "^aМосква^cАСТ^d2010", "^a256",
     {"Научная фантастика"}, "^aСтругацкий^gА. Н.", {"^aСтругацкий^gБ. Н."}, "Р2 С87"},
    {"978-5-699-40637-6", "rus", "^aСолярис", "^aМосква^cЭксмо^d2010", "^a320",
     {"Польская литература -- Научная фантастика"}, "^aЛем^gС.", {}, "И(Пол) Л44"},
    {"978-5-389-04909-3", "rus", "^aСто лет одиночества", "^aСанкт-Петербург^cАзбука^d2013", "^a416",
     {"Колумбийская литература -- 20 в."}, "^aМаркес^gГ. Г.", {}, "И(Кол) М27"},
    {"978-5-17-080115-9", "rus", "^aМаленький принц", "^aМосква^cАСТ^d2014", "^a96",
     {"Французская литература -- Сказки"}, "^aСент-Экзюпери^gА. де", {}, "И(Фр) С31"},
    {"978-5-9268-2385-0", "rus", "^aКраткая история времени", "^aСанкт-Петербург^cАмфора^d2017", "^a232",
     {"Космология", "Научно-популярная литература"}, "^aХокинг^gС.", {}, "22.6 Х70"},
    {"978-5-04-004457-6", "rus", "^aБиблиография^eобщий курс", "^aМосква^cФаир^d2009", "^a560",
     {"Библиография", "Учебные издания"}, "^aКоготков^gД. Я.", {}, "01 К57"},
};

// The answer is main's exit status. code is only turned into words by StatusText for the message.
int32_t Fail(const char* what, int32_t code) {
    std::fprintf(stderr, "make_sample_db: %s failed: %s\n", what, tolma_tools::StatusText(code).c_str());
    return 1;
}

// Empty text adds no field and answers 0, so FillSlot does not count it as a failure.
int32_t AddField(TDbSpace* space, int32_t tag, const std::string& text) {
    return text.empty() ? 0 : Tolmafldadd(space, 0, tag, 0, text.c_str());
}

// Adds the fields in tag order to slot 0, which Tolmanewrec has just cleared. The codes are ORed
// together, so the answer is nonzero when any add failed. When several adds fail, it is their
// bitwise OR rather than one code.
int32_t FillSlot(TDbSpace* space, const SampleRecord& r, int index) {
    int32_t rc = 0;
    // index cycles the month through 1..12, with a leading zero for months below 10. Index 0 gives
    // "^a20240115", index 10 gives "^a20241115", and index 13 gives month 2, "^a20240215".
    const std::string date = "^a2024" + std::string(index % 12 < 9 ? "0" : "") + std::to_string(index % 12 + 1) + "15";
    rc |= AddField(space, 10, std::string("^a") + r.isbn);
    rc |= AddField(space, 101, r.language);
    rc |= AddField(space, 200, r.title);
    rc |= AddField(space, 210, r.imprint);
    rc |= AddField(space, 215, r.pages);
    for (const char* s : r.subjects) rc |= AddField(space, 606, std::string("^a") + s);
    rc |= AddField(space, 700, r.author);
    for (const char* s : r.coauthors) rc |= AddField(space, 701, s);
    rc |= AddField(space, 903, r.shelfMark);
    // The subfields come out in the order ^c, ^a (the date), ^b, for example
    // "^cПК^a20240115^bcataloguer".
    rc |= AddField(space, 907, "^cПК" + date + "^bcataloguer");
    return rc;
}

// Writes slot 0 and actualizes it within one hold of the database's mutex;
// answers the first failing code.
int32_t WriteAndActualize(TDbSpace* space) {
    // Both start at -1, so a call that answers 0 but leaves actualized unfilled is still taken as
    // a failure.
    int32_t written = -1, actualized = -1;
    const int32_t rc = TolmaRecUpdateTime(space, 0, 0, 1, 5, &written, &actualized);
    return rc != 0 ? rc : actualized;
}

}  // namespace

// A wrong argument count exits with 2. Every other failure exits with 1.
int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_sample_db DATABASE [INDEX] (paths without extension)\n");
        return 2;
    }
    const char* path = argv[1];
    // With no INDEX the null pointer goes to TolmaInitInvContext as both names, which means no
    // index definition and no stop words.
    const char* index = argc == 3 ? argv[2] : nullptr;
    // The note is printed whether or not a folder was found. An empty folder means none could be
    // chosen, and the program stops. The chosen folder is given to the library before any database
    // file is created.
    const tolma_tools::TLockFolderChoice locks = tolma_tools::ChooseLockFolder("", path);
    if (!locks.Note.empty()) std::fprintf(stderr, "make_sample_db: %s\n", locks.Note.c_str());
    if (locks.Folder.empty()) return 1;
    tolma_set_host_folders(locks.Folder.c_str(), nullptr);
    // First the database files are created, then they are opened: master file through
    // Tolmainitmst, terms through Tolmainitterm. Each write below goes to the files made here.
    if (TolmainitNewDB(path) != 0) {
        std::fprintf(stderr, "make_sample_db: cannot create the files of %s\n", path);
        return 1;
    }
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitmst(space, path, 2) != 0 || Tolmainitterm(space, path) != 0) {
        std::fprintf(stderr, "make_sample_db: cannot open %s\n", path);
        Tolmaclose(space);
        return 1;
    }
    // Called with every argument null, as make_catalogue does, before the inverted-file context is
    // set up and before any record is actualized.
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    // The one INDEX name serves as both the index definition and the stop-word file. The last
    // argument is 1 here where make_catalogue passes 0.
    TolmaInitInvContext(space, index, index, 0, 0, 1);
    // Counts the records from 0 in table order; FillSlot takes it only to vary the month of the
    // 907 date.
    int serial = 0;
    int32_t rc = 0;
    // Each entry goes through the same three steps: clear slot 0, fill it, then write and
    // actualize it. The first failing step ends the program with its status.
    for (const SampleRecord& r : kRecords) {
        if ((rc = Tolmanewrec(space, 0)) != 0) return Fail("Tolmanewrec", rc);
        if ((rc = FillSlot(space, r, serial++)) != 0) return Fail("Tolmafldadd", rc);
        if ((rc = WriteAndActualize(space)) != 0) return Fail("TolmaRecUpdateTime", rc);
    }
    // Later editing: a few records get more versions (copies bought, a subject
    // corrected, a shelf mark changed), and one is withdrawn.
    const int32_t count = static_cast<int32_t>(std::size(kRecords));
    // Edits records 1, 6, 11, 16, 21, 26 and 31. mfn % 3 + 1 gives each one that many rounds: 2,
    // 1, 3, 2, 1, 3 and 2. Each round writes a new version.
    for (int32_t mfn = 1; mfn <= count; mfn += 5) {
        for (int round = 1; round <= (mfn % 3) + 1; ++round) {
            // The record is reread from the database before every round, so each round changes the
            // version the previous round wrote.
            if ((rc = TolmaRecord(space, 0, mfn)) != 0) return Fail("TolmaRecord", rc);
            const std::string holdings = "^aФБ^b" + std::to_string(round + 1) + "^cвыдача";
            // A positive answer is taken to mean a 910 field is already there. No table entry has
            // one, so a record's first round adds 910 and later rounds replace its first
            // occurrence. Each record keeps one 910, whose ^b is round + 1: 2, then 3, then 4.
            const int32_t at = Tolmafieldn(space, 0, 910, 1);
            rc = at > 0 ? Tolmafldrep(space, 0, at, holdings.c_str()) : Tolmafldadd(space, 0, 910, 0, holdings.c_str());
            if (rc != 0) return Fail("holdings field", rc);
            if ((rc = WriteAndActualize(space)) != 0) return Fail("TolmaRecUpdateTime", rc);
        }
    }
    // The last record written from the table is read back, marked deleted in slot 0 and written
    // again, so it is deleted only logically. Its number, the table size, is never reached by the
    // editing loop, whose last stop is 31.
    if ((rc = TolmaRecord(space, 0, count)) != 0) return Fail("TolmaRecord", rc);
    Tolmarecdel(space, 0);
    if ((rc = WriteAndActualize(space)) != 0) return Fail("TolmaRecUpdateTime (delete)", rc);
    // The total printed is one less than Tolmamaxmfn's answer, counting the deleted record as
    // well.
    std::printf("make_sample_db: %s: %d records written and actualized\n", path, Tolmamaxmfn(space) - 1);
    Tolmaclose(space);
    return 0;
}
