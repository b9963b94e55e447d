// tools/tolma_load end to end: small ISO 2709 and text-dump files loaded per
// record and in bulk into fresh databases, read back through the exports;
// damaged records passed over, retries that add nothing, character sets, the
// leader field, index definitions refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "include/tolma64.h"
#include "tests/load/other_writer.h"

extern char** environ;

namespace {

const char* const kFst =
    "1 0 (|A=|v700^a|%|)\n"
    "2 4 v200^a,' ',v200^e\n"
    "3 0 |Y=|v210^d\n";
// The same terms of MARC 21 records.
const char* const kMarc21Fst =
    "1 0 (|A=|v100^a|%|)\n"
    "2 4 v245^a\n"
    "3 0 |Y=|v260^c\n";

// ISO 2709 with byte 31 subfields (tag, text) and the leader's positions 5-9
// and 17-23 ...
std::string Iso(const std::vector<std::pair<int, std::string>>& fields, const char* status = "nam  ",
                const char* tail = "   450 ") {
    std::string directory, data;
    char entry[16];
    for (const auto& [tag, text] : fields) {
        std::snprintf(entry, sizeof entry, "%03d%04zu%05zu", tag, text.size() + 1, data.size());
        directory += entry;
        data += text + '\x1e';
    }
    directory += '\x1e';
    char leader[32];
    std::snprintf(leader, sizeof leader, "%05zu%.5s22%05zu%.7s", 24 + directory.size() + data.size() + 1, status,
                  24 + directory.size(), tail);
    return std::string(leader, 24) + directory + data + '\x1d';
}

// ... and a text dump with "^" subfields.
const char* const kDump =
    "#200: ^aThe seagull\r\n#700: ^aChekhov\r\n#210: ^d1896\r\n*****\r\n"
    "#200: ^aAnna Karenina\r\n#700: ^aTolstoy\r\n*****\r\n";

class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma_loader_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::filesystem::create_directory(Dir + "/locks");
        std::ofstream(Dir + "/books.fst", std::ios::binary) << kFst;
        std::ofstream(Dir + "/marc21.fst", std::ios::binary) << kMarc21Fst;
        std::ofstream(Dir + "/books.stw", std::ios::binary) << "AND\nTHE\n";
        std::ofstream(Dir + "/one.iso", std::ios::binary)
            << Iso({{200, "\x1f" "aWar\x1f" "eand peace"}, {700, "\x1f" "aTolstoy"}, {210, "\x1f" "d1869"}});
        std::ofstream(Dir + "/two.txt", std::ios::binary) << kDump;
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(Dir);
    }

    // Runs the loader; its standard error is kept in Messages, its standard
    // output in Output.
    int Run(std::vector<std::string> args) { return Finish(Start(std::move(args))); }

    // Starts the loader (-1 when it cannot be started); Finish waits for it
    // and reads what it wrote.
    pid_t Start(std::vector<std::string> args) {
        args.insert(args.begin(), {TOLMA_LOAD_PATH, "--locks", Dir + "/locks"});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string messages = Dir + "/messages.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::string output = Dir + "/output.txt";
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }
    int Finish(pid_t pid) {
        if (pid <= 0) return -1;
        int status = 0;
        waitpid(pid, &status, 0);
        const std::string messages = Dir + "/messages.txt";
        const std::string output = Dir + "/output.txt";
        std::ifstream in(messages, std::ios::binary);
        Messages.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::ifstream out(output, std::ios::binary);
        Output.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The MFNs that a search finds.
    std::vector<int32_t> Search(const std::string& db, const std::string& expression) {
        TDbSpace* r = Tolmainit();
        std::vector<int32_t> mfns;
        if (Tolmainitmst(r, db.c_str(), 1) == 0 && Tolmainitterm(r, db.c_str()) == 0) {
            TIntList* hits = TolmaIntListCreate();
            TolmaFreeTolmaSearch(r, expression.c_str(), hits);
            for (int32_t i = 0; i < TolmaIntListCount(hits); ++i) mfns.push_back(TolmaIntListItem(hits, i));
            TolmaIntListFree(hits);
        }
        Tolmaclose(r);
        return mfns;
    }

    // Tag and text of every field of a record.
    std::vector<std::pair<int, std::string>> Record(const std::string& db, int32_t mfn) {
        std::vector<std::pair<int, std::string>> fields;
        TDbSpace* r = Tolmainit();
        if (Tolmainitmst(r, db.c_str(), 1) == 0 && TolmaRecord(r, 0, mfn) == 0) {
            for (int32_t i = 1; i <= Tolmanfields(r, 0); ++i)
                fields.emplace_back(Tolmafldtag(r, 0, i), Tolmafield(r, 0, i, ""));
        }
        Tolmaclose(r);
        return fields;
    }

    // term -> postings as "mfn/tag/occ/pos", and the records not actualized.
    std::map<std::string, std::vector<std::string>> Index(const std::string& db, int32_t& notActualized,
                                                           int32_t& next) {
        std::map<std::string, std::vector<std::string>> out;
        TDbSpace* r = Tolmainit();
        EXPECT_EQ(Tolmainitmst(r, db.c_str(), 1), 0);
        EXPECT_EQ(Tolmainitterm(r, db.c_str()), 0);
        char key[512] = "";
        int32_t rc = Tolmafind(r, key);
        while (rc != -203 && rc != -401 && key[0] != '\0' && out.count(key) == 0) {
            auto& list = out[key];
            while (Tolmanxtpost(r) == 0) {
                list.push_back(std::to_string(Tolmaposting(r, 1)) + "/" + std::to_string(Tolmaposting(r, 2)) + "/" +
                               std::to_string(Tolmaposting(r, 3)) + "/" + std::to_string(Tolmaposting(r, 4)));
            }
            rc = Tolmanxtterm(r, key);
        }
        TIntList* pending = TolmaIntListCreate();
        TolmaNotActList(r, pending);
        notActualized = TolmaIntListCount(pending);
        TolmaIntListFree(pending);
        next = Tolmamaxmfn(r);
        Tolmaclose(r);
        return out;
    }

    std::string Dir;
    std::string Messages;
    std::string Output;
};

TEST_F(Loader, PerRecordAndBulkGiveTheSameIndexedDatabase) {
    ASSERT_EQ(Run({Dir + "/each", Dir + "/books", Dir + "/one.iso", Dir + "/two.txt"}), 0);
    ASSERT_EQ(Run({"--bulk", "--durability", "none", Dir + "/bulk", Dir + "/books", Dir + "/one.iso", Dir + "/two.txt"}),
              0);
    ASSERT_EQ(Run({"--durability", "full", Dir + "/full", Dir + "/books", Dir + "/one.iso", Dir + "/two.txt"}), 0);
    int32_t pending = -1, next = 0;
    const auto each = Index(Dir + "/each", pending, next);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(next, 4);
    const auto bulk = Index(Dir + "/bulk", pending, next);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(next, 4);
    EXPECT_EQ(each, bulk);
    EXPECT_EQ(each, Index(Dir + "/full", pending, next));
    EXPECT_EQ(pending, 0);
    const std::map<std::string, std::vector<std::string>> expected = {
        {"A=CHEKHOV", {"2/1/1/1"}},       {"A=TOLSTOY", {"1/1/1/1", "3/1/1/1"}},
        {"ANNA", {"3/2/1/1"}},            {"KARENINA", {"3/2/1/2"}},
        {"PEACE", {"1/2/1/3"}},           {"SEAGULL", {"2/2/1/2"}},
        {"WAR", {"1/2/1/1"}},             {"Y=1869", {"1/3/1/1"}},
        {"Y=1896", {"2/3/1/1"}},
    };
    EXPECT_EQ(each, expected);

    TDbSpace* r = Tolmainit();
    ASSERT_EQ(Tolmainitmst(r, (Dir + "/each").c_str(), 1), 0);
    ASSERT_EQ(TolmaRecord(r, 0, 1), 0);
    EXPECT_STREQ(Tolmafield(r, 0, Tolmafieldn(r, 0, 200, 1), ""), "^aWar^eand peace");
    Tolmaclose(r);
}

// A file of 12 records with a damaged directory entry in record 4, a wrong
// record length in record 8 and padding after the last: the ten good records
// are loaded, the two bad ones named, the next file loaded too; loading the
// same files again adds nothing.
TEST_F(Loader, DamagedRecordsArePassedOverAndARetryAddsNothing) {
    std::string bytes;
    std::vector<size_t> offsets;
    for (int i = 1; i <= 12; ++i) {
        std::string record = Iso({{200, "\x1f" "aTitle" + std::string(1, char('a' + i))}, {700, "\x1f" "aAuthor"}});
        if (i == 4) record.replace(24, 3, "2x0");
        if (i == 8) record.replace(0, 5, "00999");
        offsets.push_back(bytes.size());
        bytes += record;
    }
    bytes += std::string("\x1d\x1d\0", 3);
    std::ofstream(Dir + "/damaged.iso", std::ios::binary) << bytes;
    for (const char* mode : {"", "--bulk"}) {
        const std::string db = Dir + "/db" + mode;
        std::vector<std::string> args{db, Dir + "/books", Dir + "/damaged.iso", Dir + "/one.iso"};
        if (mode[0] != '\0') args.insert(args.begin(), mode);
        EXPECT_EQ(Run(args), 1) << mode;
        EXPECT_NE(Messages.find("damaged.iso: record 4 (byte " + std::to_string(offsets[3]) + "): bad directory entry 1"),
                  std::string::npos)
            << Messages;
        EXPECT_NE(Messages.find("damaged.iso: record 8 (byte " + std::to_string(offsets[7]) +
                                "): the record length in the leader (999)"),
                  std::string::npos)
            << Messages;
        EXPECT_EQ(Messages.find("record 13"), std::string::npos) << Messages;
        EXPECT_NE(Messages.find("13 records read, 11 written, 0 already in the database, 2 passed over; 0 with bytes "
                                "not valid in their character set; 0 files not read"),
                  std::string::npos)
            << Messages;
        EXPECT_NE(Messages.find("synced once at the end"), std::string::npos) << Messages;
        int32_t pending = -1, next = 0;
        auto index = Index(db, pending, next);
        EXPECT_EQ(next, 12);
        EXPECT_EQ(pending, 0);
        EXPECT_EQ(index["A=AUTHOR"].size(), 10u);
        EXPECT_EQ(index.count("TITLED"), 1u);
        EXPECT_EQ(index.count("TITLEE"), 0u);  // records 4 (e) and 8 (i) are the bad ones
        EXPECT_EQ(index.count("TITLEH"), 1u);
        EXPECT_EQ(index.count("TITLEI"), 0u);
        EXPECT_EQ(index.count("TITLEM"), 1u);
        EXPECT_EQ(Search(db, "A=TOLSTOY"), std::vector<int32_t>{11});

        EXPECT_EQ(Run(args), 1) << mode;
        EXPECT_NE(Messages.find("13 records read, 0 written, 11 already in the database, 2 passed over"),
                  std::string::npos)
            << Messages;
        EXPECT_EQ(Index(db, pending, next), index);
        EXPECT_EQ(next, 12);
    }
}

// A retry after a load that stopped part way writes the records that are not
// there yet, and only those.
TEST_F(Loader, RetryFinishesALoadThatStopped) {
    std::string first, whole;
    for (int i = 1; i <= 6; ++i) {
        const std::string record = Iso({{200, "\x1f" "aPart" + std::string(1, char('a' + i))}});
        if (i <= 3) first += record;
        whole += record;
    }
    // The progress record of the whole file, as a load of it into another
    // database writes it (its first record got MFN 1 there too).
    std::ofstream(Dir + "/whole.iso", std::ios::binary) << whole;
    ASSERT_EQ(Run({Dir + "/db2", Dir + "/books", Dir + "/whole.iso"}), 0) << Messages;
    // A load of the whole file that stopped after three records: the first
    // three in the database, the progress record naming the whole file.
    std::ofstream(Dir + "/part.iso", std::ios::binary) << first;
    ASSERT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/part.iso"}), 0) << Messages;
    std::filesystem::copy_file(Dir + "/db2.loaded", Dir + "/db.loaded", std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/whole.iso"}), 0) << Messages;
    EXPECT_NE(Messages.find("6 records read, 3 written, 3 already in the database"), std::string::npos) << Messages;
    int32_t pending = -1, next = 0;
    const auto index = Index(Dir + "/db", pending, next);
    EXPECT_EQ(next, 7);
    EXPECT_EQ(index, Index(Dir + "/db2", pending, next));

    // Where the progress record's MFNs hold other records (the database was
    // written by others in between), nothing is taken as loaded.
    ASSERT_EQ(Run({Dir + "/db3", Dir + "/books", Dir + "/one.iso", Dir + "/two.txt"}), 0) << Messages;
    std::filesystem::copy_file(Dir + "/db2.loaded", Dir + "/db3.loaded", std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(Run({Dir + "/db3", Dir + "/books", Dir + "/whole.iso"}), 0) << Messages;
    EXPECT_NE(Messages.find("6 records read, 6 written, 0 already in the database"), std::string::npos) << Messages;
}

// A load of six records stopped right after writing its fourth, which
// another writer's record had pushed one MFN on, before the progress record
// could say so: the retry finds the fourth where it lies, writes the other
// two once, and says so. Later, records rewritten or deleted by others since
// are still the file's: a third load adds nothing.
TEST_F(Loader, RecordsPushedOnByAnotherWriterAreFoundAgain) {
    std::string first, fourth, whole;
    for (int i = 1; i <= 6; ++i) {
        const std::string record = Iso({{200, "\x1f" "aPart" + std::string(1, char('a' + i))}, {700, "\x1f" "aLoaded"}});
        if (i <= 3) first += record;
        if (i == 4) fourth = record;
        whole += record;
    }
    std::ofstream(Dir + "/whole.iso", std::ios::binary) << whole;
    std::ofstream(Dir + "/first.iso", std::ios::binary) << first;
    std::ofstream(Dir + "/fourth.iso", std::ios::binary) << fourth;
    // The progress record of the whole file as its load noted it before its
    // first write (the database's next MFN then: 1), nothing after.
    ASSERT_EQ(Run({Dir + "/db2", Dir + "/books", Dir + "/whole.iso"}), 0) << Messages;
    std::string line;
    std::getline(std::ifstream(Dir + "/db2.loaded"), line);
    // MFNs 1-3: records 1-3; MFN 4: another writer's; MFN 5: record 4.
    const std::string db = Dir + "/db";
    ASSERT_EQ(Run({db, Dir + "/books", Dir + "/first.iso"}), 0) << Messages;
    TDbSpace* w = Tolmainit();
    ASSERT_EQ(Tolmainitmst(w, db.c_str(), 1), 0);
    ASSERT_EQ(Tolmainitterm(w, db.c_str()), 0);
    TolmaInitInvContext(w, (Dir + "/books").c_str(), nullptr, 0, 0, 0);
    const auto write = [&](int32_t mfn, const char* title) {
        if (mfn == 0) Tolmanewrec(w, 0);
        else EXPECT_EQ(TolmaRecord(w, 0, mfn), 0);
        Tolmafldempty(w, 0);
        Tolmafldadd(w, 0, 200, 0, title);
        int32_t written = -1, actualized = -1;
        EXPECT_EQ(TolmaRecUpdateTime(w, 0, 0, 1, 5, &written, &actualized), 0);
        EXPECT_EQ(actualized, 0);
    };
    write(0, "^aA record of another writer");
    Tolmaclose(w);
    ASSERT_EQ(Run({db, Dir + "/books", Dir + "/fourth.iso"}), 0) << Messages;
    std::ofstream(db + ".loaded", std::ios::binary) << line << "\n";

    ASSERT_EQ(Run({db, Dir + "/books", Dir + "/whole.iso"}), 0) << Messages;
    EXPECT_NE(Messages.find("6 records read, 2 written, 4 already in the database"), std::string::npos) << Messages;
    EXPECT_EQ(Search(db, "A=LOADED"), (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));
    // Where the records lie now is noted: another writer's records beside
    // them mislead no later load.
    std::ifstream loaded(db + ".loaded", std::ios::binary);
    const std::string noted((std::istreambuf_iterator<char>(loaded)), std::istreambuf_iterator<char>());
    EXPECT_NE(noted.find("\nrecord 4 at 5 of "), std::string::npos) << noted;

    // Record 2 rewritten by another writer, record 3 deleted: still there.
    w = Tolmainit();
    ASSERT_EQ(Tolmainitmst(w, db.c_str(), 1), 0);
    ASSERT_EQ(Tolmainitterm(w, db.c_str()), 0);
    TolmaInitInvContext(w, (Dir + "/books").c_str(), nullptr, 0, 0, 0);
    write(2, "^aPart b, corrected");
    ASSERT_EQ(TolmaRecord(w, 0, 3), 0);
    Tolmarecdel(w, 0);
    int32_t written = -1;
    EXPECT_EQ(TolmaRecUpdateTime(w, 0, 0, 1, 5, &written, nullptr), 0);
    Tolmaclose(w);
    ASSERT_EQ(Run({db, Dir + "/books", Dir + "/whole.iso"}), 0) << Messages;
    EXPECT_NE(Messages.find("6 records read, 0 written, 6 already in the database"), std::string::npos) << Messages;
    int32_t pending = -1, next = 0;
    Index(db, pending, next);
    EXPECT_EQ(next, 8);
}

// A file of six records loaded while another writer took MFN 3 (so record 3
// lies at MFN 4, noted), then changed in one record and loaded again: the
// changed record is passed over and named, wherever the earlier load's
// records tell where it lies; no record is written twice.
TEST_F(Loader, ARecordChangedSinceAnEarlierLoadIsPassedOver) {
    const auto record = [](int i, const char* title) {
        return Iso({{200, "\x1f" "a" + std::string(title) + std::string(1, char('a' + i))}, {700, "\x1f" "aLoaded"}});
    };
    const struct {
        int Changed;  // the record changed in the file
        const char* Named;
    } cases[] = {
        // The next record lies right after it: the MFN between holds what the
        // earlier load wrote for it.
        {5, "differs from the database's record 6, which the earlier load"},
        // Noted where it lies.
        {3, "differs from the database's record 4, which the earlier load"},
        // The next record is noted two MFNs on: the earlier load wrote this one
        // at the first of them, or another writer took both.
        {2, "is found nowhere the earlier load of this file would have written it, but may be one of MFNs 2-3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("record " + std::to_string(c.Changed) + " changed");
        const std::string db = Dir + "/db" + std::to_string(c.Changed);
        std::string first, rest, changed;
        for (int i = 1; i <= 6; ++i) {
            (i <= 2 ? first : rest) += record(i, "Part");
            changed += record(i, i == c.Changed ? "Fart" : "Part");
        }
        std::ofstream(Dir + "/first.iso", std::ios::binary) << first;
        std::ofstream(Dir + "/rest.iso", std::ios::binary) << rest;
        std::ofstream(Dir + "/changed.iso", std::ios::binary) << changed;
        // MFNs 1-2: records 1-2; 3: another writer's; 4-7: records 3-6.
        ASSERT_EQ(Run({db, Dir + "/books", Dir + "/first.iso"}), 0) << Messages;
        TDbSpace* w = Tolmainit();
        ASSERT_EQ(Tolmainitmst(w, db.c_str(), 1), 0);
        Tolmanewrec(w, 0);
        Tolmafldadd(w, 0, 200, 0, "^aA record of another writer");
        int32_t written = -1;
        ASSERT_EQ(TolmaRecUpdateTime(w, 0, 0, 0, 5, &written, nullptr), 0);
        Tolmaclose(w);
        ASSERT_EQ(Run({db, Dir + "/books", Dir + "/rest.iso"}), 0) << Messages;
        // The progress record of that load, as if the file had been changed
        // in place afterwards without changing its identity (its size and its
        // hash, taken from a load of the changed file elsewhere).
        ASSERT_EQ(Run({Dir + "/other" + std::to_string(c.Changed), Dir + "/books", Dir + "/changed.iso"}), 0);
        std::string line;
        std::getline(std::ifstream(Dir + "/other" + std::to_string(c.Changed) + ".loaded"), line);
        std::istringstream words(line);
        std::string mfn, size, hash;
        words >> mfn >> size >> hash;
        std::ofstream(db + ".loaded", std::ios::binary) << line << "\nrecord 3 at 4 of " << size << " " << hash << "\n";

        EXPECT_EQ(Run({db, Dir + "/books", Dir + "/changed.iso"}), 1) << Messages;
        const size_t at = (c.Changed - 1) * record(1, "Part").size();
        EXPECT_NE(Messages.find("changed.iso: record " + std::to_string(c.Changed) + " (byte " + std::to_string(at) +
                                ") " + c.Named),
                  std::string::npos)
            << Messages;
        EXPECT_NE(Messages.find("6 records read, 0 written, 5 already in the database, 1 passed over"),
                  std::string::npos)
            << Messages;
        int32_t pending = -1, next = 0;
        Index(db, pending, next);
        EXPECT_EQ(next, 8);
        // Run again, it says the same.
        EXPECT_EQ(Run({db, Dir + "/books", Dir + "/changed.iso"}), 1) << Messages;
        EXPECT_NE(Messages.find("6 records read, 0 written, 5 already in the database, 1 passed over"),
                  std::string::npos)
            << Messages;
    }
}

// Texts in Windows-1251 and Latin-1 named by --encoding are held in UTF-8 and
// found by their words; without it they are warned about and counted.
TEST_F(Loader, EncodingsNamedOnTheCommandLine) {
    std::ofstream(Dir + "/cyr.iso", std::ios::binary)
        << Iso({{200, "\x1f" "a\xc2\xee\xe9\xed\xe0 \xe8 \xec\xe8\xf0"}, {700, "\x1f" "a\xd2\xee\xeb\xf1\xf2\xee\xe9"}});
    std::ofstream(Dir + "/lat.iso", std::ios::binary)
        << Iso({{200, "\x1f" "aCaf\xe9 cr\xe8" "me"}, {700, "\x1f" "aJos\xe9"}});
    ASSERT_EQ(Run({"--encoding", "windows-1251", Dir + "/db", Dir + "/books", Dir + "/cyr.iso"}), 0) << Messages;
    ASSERT_EQ(Run({"--encoding", "latin1", Dir + "/db", Dir + "/books", Dir + "/lat.iso"}), 0) << Messages;
    EXPECT_EQ(Search(Dir + "/db", "A=ТОЛСТОЙ"), std::vector<int32_t>{1});
    EXPECT_EQ(Search(Dir + "/db", "ВОЙНА"), std::vector<int32_t>{1});
    EXPECT_EQ(Search(Dir + "/db", "A=JOSÉ"), std::vector<int32_t>{2});
    EXPECT_EQ(Search(Dir + "/db", "CRÈME"), std::vector<int32_t>{2});
    EXPECT_EQ(Record(Dir + "/db", 1)[0], (std::pair<int, std::string>{200, "^aВойна и мир"}));

    // Without --encoding the bytes are not UTF-8: warned about, counted, exit 1.
    // The warning says the set the record was read in and why, and the set
    // its bytes fit.
    EXPECT_EQ(Run({Dir + "/raw", Dir + "/books", Dir + "/cyr.iso"}), 1);
    EXPECT_NE(Messages.find("cyr.iso: record 1 (byte 0): bytes not valid in its character set became U+FFFD: read "
                            "as MARC-8 (its leader's position 9 is blank, which marks MARC-8 in a MARC 21 record; a "
                            "UNIMARC record leaves it blank whatever its set); its bytes fit Windows-1251 "
                            "(\"Война\"): load the file with --encoding windows-1251"),
              std::string::npos)
        << Messages;
    EXPECT_NE(Messages.find("1 written, 0 already in the database, 0 passed over; 1 with bytes not valid"),
              std::string::npos)
        << Messages;
    EXPECT_EQ(Run({"--encoding", "koi8", Dir + "/raw", Dir + "/books", Dir + "/cyr.iso"}), 2);
}

// A record whose leader marks MARC-8 (position 9 blank) but whose bytes are
// Latin-1 decodes without a byte MARC-8 leaves undefined, into other letters:
// it is named and counted, and the load says it is not whole. MARC-8 itself
// loads quietly, and so does the record when its set is named.
TEST_F(Loader, RecordsTakenForMarc8ThatAreNotAreNamed) {
    std::ofstream(Dir + "/latin.iso", std::ios::binary)
        << Iso({{200, "\x1f" "aOne"}}) << Iso({{200, "\x1f" "aStr\xe6k\xf8velser"}, {700, "\x1f" "aHansen"}});
    std::ofstream(Dir + "/marc8.iso", std::ios::binary)
        << Iso({{200, "\x1f" "aCaf\xe2" "e \xb1\xe2" "od\xe2" "z"}, {700, "\x1f" "aDvo\xe9" "r\xe2" "ak"}});
    EXPECT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/latin.iso"}), 1);
    EXPECT_NE(Messages.find("latin.iso: record 2 (byte 44): read as MARC-8 (its leader's position 9 is blank, which "
                            "marks MARC-8 in a MARC 21 record; a UNIMARC record leaves it blank whatever its set), but "
                            "it holds the diacritic 0xE6 on \"k\", which MARC-8 does not use: its text may be in "
                            "another set and garbled; "
                            "its bytes fit Latin-1 (\"Strækøvelser\"): load the file with --encoding latin1"),
              std::string::npos)
        << Messages;
    EXPECT_EQ(Messages.find("record 1 "), std::string::npos) << Messages;
    EXPECT_NE(Messages.find("0 with bytes not valid in their character set, 1 read as MARC-8 that MARC-8 does not "
                            "write;"),
              std::string::npos)
        << Messages;
    EXPECT_EQ(Run({Dir + "/m8", Dir + "/books", Dir + "/marc8.iso"}), 0) << Messages;
    EXPECT_EQ(Messages.find("MARC-8 does not"), std::string::npos) << Messages;
    EXPECT_EQ(Record(Dir + "/m8", 1)[0], (std::pair<int, std::string>{200, "^aCafé łódź"}));
    // The set named: Latin-1 read as such, or MARC-8 kept as asked.
    EXPECT_EQ(Run({"--encoding", "latin1", Dir + "/l1", Dir + "/books", Dir + "/latin.iso"}), 0) << Messages;
    EXPECT_EQ(Record(Dir + "/l1", 2)[0], (std::pair<int, std::string>{200, "^aStrækøvelser"}));
    EXPECT_EQ(Run({"--encoding", "marc8", Dir + "/asked", Dir + "/books", Dir + "/latin.iso"}), 0) << Messages;
    // A load shorter than a second shows only its final progress line, with
    // no time left: no rate was measured before it.
    EXPECT_EQ(Messages.find("s left"), std::string::npos) << Messages;
    EXPECT_NE(Messages.find("2 records, "), std::string::npos) << Messages;
}

// An index definition that folds letters beside a database that does not:
// the load says that searches of the database alone will not fold.
TEST_F(Loader, FoldingOfTheIndexAndOfTheDatabaseCompared) {
    std::filesystem::create_directory(Dir + "/idx");
    std::ofstream(Dir + "/idx/books.fst", std::ios::binary) << kFst;
    std::ofstream(Dir + "/idx/books.fold", std::ios::binary) << "ACCENTS\n";
    std::ofstream(Dir + "/aida.txt", std::ios::binary) << "#200: ^aA\xc3\xad" "da\n*****\n";
    const std::string warning = "folding file of the index definition (" + Dir + "/idx/books.fold) and the "
                                "database's own (" + Dir + "/db.fold) differ";
    EXPECT_EQ(Run({Dir + "/db", Dir + "/idx/books", Dir + "/aida.txt"}), 0) << Messages;
    EXPECT_NE(Messages.find(warning), std::string::npos) << Messages;
    EXPECT_TRUE(Search(Dir + "/db", "AÍDA").empty());  // indexed as AIDA, searched as written
    std::filesystem::copy_file(Dir + "/idx/books.fold", Dir + "/db.fold");
    EXPECT_EQ(Search(Dir + "/db", "AÍDA"), std::vector<int32_t>{1});
    std::ofstream(Dir + "/verdi.txt", std::ios::binary) << "#200: ^aVerdi\n*****\n";
    EXPECT_EQ(Run({Dir + "/db", Dir + "/idx/books", Dir + "/verdi.txt"}), 0) << Messages;
    EXPECT_EQ(Messages.find("folding file"), std::string::npos) << Messages;
}

// Word terms are cut by the alphabet table named: the site's table counts
// digits as letters, as the gateway splits a search by it; the built-in one
// does not. A table that cannot be read is refused before anything is written.
TEST_F(Loader, WordsAreCutByTheAlphabetTableNamed) {
    std::ofstream(Dir + "/catch.txt", std::ios::binary) << "#200: ^aCatch-22^e3rd edition\n*****\n";
    std::ofstream(Dir + "/site.tab", std::ios::binary)
        << "048 049 050 051 052 053 054 055 056 057 065 066 067 068 069 070 071 072 073 074 075 076 077 078 079 080\n"
           "081 082 083 084 085 086 087 088 089 090 097 098 099 100 101 102 103 104 105 106 107 108 109 110 111 112\n"
           "113 114 115 116 117 118 119 120 121 122\n";
    ASSERT_EQ(Run({"--alphabet", Dir + "/site.tab", Dir + "/site", Dir + "/books", Dir + "/catch.txt"}), 0) << Messages;
    for (const char* word : {"CATCH", "22", "3RD", "EDITION"}) EXPECT_EQ(Search(Dir + "/site", word), std::vector<int32_t>{1}) << word;
    ASSERT_EQ(Run({Dir + "/builtin", Dir + "/books", Dir + "/catch.txt"}), 0) << Messages;
    EXPECT_EQ(Search(Dir + "/builtin", "RD"), std::vector<int32_t>{1});
    EXPECT_TRUE(Search(Dir + "/builtin", "22").empty());
    EXPECT_EQ(Run({"--alphabet", Dir + "/missing.tab", Dir + "/none", Dir + "/books", Dir + "/catch.txt"}), 1);
    EXPECT_NE(Messages.find("the alphabet table " + Dir + "/missing.tab cannot be read"), std::string::npos) << Messages;
    EXPECT_FALSE(std::filesystem::exists(Dir + "/none.mst"));
}

// The leader's positions 5-9 and 17-19 are kept in field 999 (before any 999
// of the file's own); the export's defaults "00000" and "000" give none.
TEST_F(Loader, LeaderPositionsGoToField999) {
    std::ofstream(Dir + "/marc.iso", std::ios::binary)
        << Iso({{200, "\x1f" "aOne"}}, "cam a", "1  4500") << Iso({{200, "\x1f" "aTwo"}, {999, "local"}}, "nas a", "7i 4500")
        << Iso({{200, "\x1f" "aThree"}}, "00000", "0004500");
    ASSERT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/marc.iso"}), 0) << Messages;
    using F = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(Record(Dir + "/db", 1), (F{{200, "^aOne"}, {999, "cam a1  "}}));
    EXPECT_EQ(Record(Dir + "/db", 2), (F{{200, "^aTwo"}, {999, "nas a7i "}, {999, "local"}}));
    EXPECT_EQ(Record(Dir + "/db", 3), (F{{200, "^aThree"}}));
}

// A definition with a bad line is refused with the line, before anything is
// made; so is a load whose input holds no record. INDEX may end in ".fst".
TEST_F(Loader, NothingIsLeftBehindWhenTheLoadCannotStart) {
    struct Case {
        const char* fst;
        const char* message;
    } cases[] = {
        {"1 0 v200^a\n2 0 (v700^a)|x|)\n", "bad.fst: line 2: the format does not parse"},
        {"1 0 v200^a\n2 x garbage\n", "bad.fst: line 2: the method \"x\" is not a number from 0 to 9"},
    };
    for (const Case& c : cases) {
        std::ofstream(Dir + "/bad.fst", std::ios::binary) << c.fst;
        EXPECT_EQ(Run({Dir + "/db", Dir + "/bad", Dir + "/one.iso"}), 1);
        EXPECT_NE(Messages.find(c.message), std::string::npos) << Messages;
    }
    EXPECT_EQ(Run({Dir + "/db", Dir + "/nofst", Dir + "/one.iso"}), 1);
    EXPECT_NE(Messages.find("no index definition"), std::string::npos) << Messages;
    std::ofstream(Dir + "/binary.iso", std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10);
    EXPECT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/binary.iso"}), 1);
    EXPECT_NE(Messages.find("binary.iso: neither ISO 2709 nor a text dump"), std::string::npos) << Messages;
    std::ofstream(Dir + "/allbad.iso", std::ios::binary) << "00030nam  22000250004500xyz\x1d";
    EXPECT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/allbad.iso"}), 1);
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
        EXPECT_NE(entry.path().filename().string().rfind("db", 0), 0u) << entry.path();
    // The definition named with its extension.
    EXPECT_EQ(Run({Dir + "/db", Dir + "/books.fst", Dir + "/one.iso"}), 0) << Messages;
    int32_t pending = -1, next = 0;
    EXPECT_EQ(Index(Dir + "/db", pending, next).count("A=TOLSTOY"), 1u);
}

// A load that makes a database and writes none of its records (every one is
// passed over) removes it at its end, unless another program wrote in it
// meanwhile: then its records stay, and the load says why. The load is held
// before its end by a FIFO named as its last input file (opened, it is passed
// over as not a file), while the other program writes.
TEST_F(Loader, ADatabaseMadeAndLeftEmptyIsRemovedOnlyWhileNobodyWroteInIt) {
    std::ofstream(Dir + "/empty.txt", std::ios::binary) << "#200: \r\n*****\r\n#200: \r\n*****\r\n";
    const std::string fifo = Dir + "/hold";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const int32_t others : {0, 30}) {
        SCOPED_TRACE(std::to_string(others) + " records of another program");
        const std::string db = Dir + "/made" + std::to_string(others);
        const pid_t load = Start({db, Dir + "/books", Dir + "/empty.txt", fifo});
        ASSERT_GT(load, 0);
        // The load makes the database at its first record (its inverted file
        // last), then waits at the FIFO for a writer.
        bool ended = false;
        while (!std::filesystem::exists(db + ".ifp") && !(ended = ::waitpid(load, nullptr, WNOHANG) == load))
            ::usleep(1000);
        ASSERT_FALSE(ended) << "the load ended before it made its database";
        if (others > 0) {
            TDbSpace* w = Tolmainit();
            ASSERT_EQ(Tolmainitmst(w, db.c_str(), 1), 0);
            EXPECT_TRUE(load_test::WriteOtherRecords(w, 200, "^aWritten beside the load ", others));
            Tolmaclose(w);
        }
        // Let the load go on to its end: the FIFO opened as soon as it waits there.
        int hold = -1;
        while ((hold = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
               ::waitpid(load, nullptr, WNOHANG) == 0) {
            ::usleep(1000);
        }
        ASSERT_GE(hold, 0) << std::strerror(errno);
        ::close(hold);
        EXPECT_EQ(Finish(load), 1) << Messages;
        EXPECT_NE(Messages.find("2 records read, 0 written"), std::string::npos) << Messages;
        if (others == 0) {
            for (const char* extension : {".mst", ".xrf", ".l01", ".n01", ".ifp", ".loaded"})
                EXPECT_FALSE(std::filesystem::exists(db + extension)) << extension << "\n" << Messages;
            continue;
        }
        EXPECT_NE(Messages.find(db + ": the database this load made holds none of its records, but is left: another "
                                     "program wrote 30 records in it meanwhile"),
                  std::string::npos)
            << Messages;
        TDbSpace* r = Tolmainit();
        ASSERT_EQ(Tolmainitmst(r, db.c_str(), 1), 0);
        EXPECT_EQ(Tolmamaxmfn(r), others + 1);
        for (int32_t mfn = 1; mfn <= others; ++mfn) {
            ASSERT_EQ(TolmaRecord(r, 0, mfn), 0) << mfn;
            EXPECT_EQ(std::string(Tolmafield(r, 0, 1, "")), "^aWritten beside the load " + std::to_string(mfn));
        }
        Tolmaclose(r);
    }
}

TEST_F(Loader, UsageAndMissingFilesAreReported) {
    EXPECT_EQ(Run({Dir + "/db", Dir + "/books"}), 2);
    EXPECT_EQ(Run({"--fast", Dir + "/db", Dir + "/books", Dir + "/one.iso"}), 2);
    EXPECT_EQ(Run({"--durability", "fast", Dir + "/db", Dir + "/books", Dir + "/one.iso"}), 2);
    EXPECT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/missing.iso", Dir + "/one.iso"}), 1);
    EXPECT_NE(Messages.find("missing.iso: cannot be opened: No such file or directory; the file is passed over"),
              std::string::npos)
        << Messages;
    EXPECT_NE(Messages.find("1 records read, 1 written"), std::string::npos) << Messages;
}

// A MARC 21 file as a library exports it: control fields 001-008, coded
// fields 020-040, indicators before the first subfield; its leaders mark
// MARC-8 (position 9 blank), and record 4 was written in Latin-1.
std::string Marc21File() {
    const auto book = [](const std::string& id, const std::string& title, const std::string& name) {
        return Iso({{1, id},
                    {3, "DLC"},
                    {5, "20190314120000.0"},
                    {8, "990101s1999    enk           000 1 eng d"},
                    {20, "  \x1f" "a0140439447"},
                    {35, "  \x1f" "a(OCoLC)" + id},
                    {40, "  \x1f" "aDLC\x1f" "beng\x1f" "cDLC"},
                    {100, "1 \x1f" "a" + name + ","},
                    {245, "10\x1f" "a" + title + " /\x1f" "c" + name + "."},
                    {260, "  \x1f" "aLondon :\x1f" "bPenguin,\x1f" "c1999."},
                    {650, " 0\x1f" "aGardens."}},
                   "nam  ", "   4500");
    };
    return book("1001", "The silent garden", "Dickens, Charles") + book("1002", "Northern river", "Hardy, Thomas") +
           book("1003", "Golden harbour", "Woolf, Virginia") + book("1004", "Str\xe6k\xf8velser", "Hansen, Ole");
}

// The loader names a record that its leader takes for MARC-8 and that is not:
// its advice (name the set of the whole file, load into a new database) never
// leaves a record twice; the same command with the set named, run into the
// database that holds the file already, refuses the file instead of adding
// its records again.
TEST_F(Loader, AdviceOnACharacterSetNeverLeavesARecordTwice) {
    std::ofstream(Dir + "/books.mrc", std::ios::binary) << Marc21File();
    EXPECT_EQ(Run({Dir + "/db", Dir + "/marc21", Dir + "/books.mrc"}), 1);
    EXPECT_NE(Messages.find("books.mrc: record 4 (byte "), std::string::npos) << Messages;
    EXPECT_NE(Messages.find("read as MARC-8 (its leader's position 9 is blank, MARC 21's mark of MARC-8), but it holds "
                            "the diacritic 0xE6 on \"k\""),
              std::string::npos)
        << Messages;
    EXPECT_NE(Messages.find("its bytes fit Latin-1 (\"Strækøvelser\"): load the file with --encoding latin1"),
              std::string::npos)
        << Messages;
    for (const char* advice : {"--encoding names the set of every record of the file", "load it into a new database"})
        EXPECT_NE(Messages.find(advice), std::string::npos) << advice << "\n" << Messages;
    EXPECT_NE(Messages.find("4 records read, 4 written"), std::string::npos) << Messages;

    // The advice followed: a new database, the set named.
    EXPECT_EQ(Run({"--encoding", "latin1", Dir + "/new", Dir + "/marc21", Dir + "/books.mrc"}), 0) << Messages;
    const auto title = [&](const std::string& db, int32_t mfn) {
        for (const auto& [tag, text] : Record(db, mfn))
            if (tag == 245) return text;
        return std::string();
    };
    EXPECT_EQ(title(Dir + "/new", 4), "10^aStrækøvelser /^cHansen, Ole.");
    int32_t pending = -1, next = 0;
    Index(Dir + "/new", pending, next);
    EXPECT_EQ(next, 5);

    // The same command into the database that holds the file: refused from
    // the record that differs on, nothing added.
    const std::string before = title(Dir + "/db", 4);
    EXPECT_NE(before.find("^aStr"), std::string::npos);
    EXPECT_EQ(Run({"--encoding", "latin1", Dir + "/db", Dir + "/marc21", Dir + "/books.mrc"}), 1);
    EXPECT_NE(Messages.find("books.mrc: record 4 (byte "), std::string::npos) << Messages;
    for (const char* advice : {"is not record 4 as the earlier load of this file wrote it (without --encoding; now "
                               "with --encoding latin1)",
                               "would stand in the database twice", "load it into a new database"})
        EXPECT_NE(Messages.find(advice), std::string::npos) << advice << "\n" << Messages;
    EXPECT_NE(Messages.find("4 records read, 0 written, 3 already in the database, 0 passed over; 0 with bytes not "
                            "valid in their character set; 1 files not read"),
              std::string::npos)
        << Messages;
    Index(Dir + "/db", pending, next);
    EXPECT_EQ(next, 5);
    EXPECT_EQ(title(Dir + "/db", 4), before);

    // A progress record written before the set was noted still knows the
    // file: a retry adds nothing.
    std::string loaded;
    std::getline(std::ifstream(Dir + "/db.loaded"), loaded);
    EXPECT_NE(loaded.find(" set=auto " + Dir + "/books.mrc"), std::string::npos) << loaded;
    loaded.erase(loaded.find("set=auto "), 9);
    std::ofstream(Dir + "/db.loaded", std::ios::binary) << loaded << "\n";
    EXPECT_EQ(Run({Dir + "/db", Dir + "/marc21", Dir + "/books.mrc"}), 1);
    EXPECT_NE(Messages.find("4 records read, 0 written, 4 already in the database"), std::string::npos) << Messages;
}

// A UTF-8 file read in another set named: the first record of each file is
// named with a word as UTF-8 reads it and as the set named does (and with
// the leader's mark of UTF-8 when it has one), the others counted; the load
// is not whole. Loaded as the advice says, the names are found as written.
TEST_F(Loader, SetNamedForUtf8TextIsContradicted) {
    const std::string unimarc = Iso({{200, "1 \x1f" "aЛесная сторона"}, {700, " 1\x1f" "aMüller"}}) +
                                Iso({{200, "1 \x1f" "aДом"}, {700, " 1\x1f" "aДостоевский"}});
    std::ofstream(Dir + "/utf8.iso", std::ios::binary) << unimarc;
    EXPECT_EQ(Run({"--encoding", "windows-1251", Dir + "/db", Dir + "/books", Dir + "/utf8.iso"}), 1);
    for (const std::string& said :
         {std::string("utf8.iso: record 1 (byte 0): read as Windows-1251 (--encoding windows-1251), but its text is "
                      "valid UTF-8 (\"Лесная\" in UTF-8, \"Р›РµСЃРЅР°СЏ\" as Windows-1251): its letters are garbled. "
                      "Load the file without --encoding"),
          std::string("utf8.iso: 2 records in all are UTF-8 read in another set"),
          std::string("2 records read, 2 written, 0 already in the database, 0 passed over; 0 with bytes not valid in "
                      "their character set, 2 in UTF-8 read as Windows-1251; 0 files not read;"),
          std::string("load their files without --encoding into a new database")})
        EXPECT_NE(Messages.find(said), std::string::npos) << said << "\n" << Messages;
    EXPECT_EQ(Messages.find("record 2 (byte"), std::string::npos) << Messages;
    // The advice followed.
    EXPECT_EQ(Run({Dir + "/new", Dir + "/books", Dir + "/utf8.iso"}), 0) << Messages;
    EXPECT_EQ(Search(Dir + "/new", "A=MÜLLER"), std::vector<int32_t>{1});

    // MARC 21 whose leader marks UTF-8, its accent decomposed, read as Latin-1.
    std::ofstream(Dir + "/marc.mrc", std::ios::binary)
        << Iso({{8, "990101s1999    sp            000 1 spa d"}, {100, "1 \x1f" "aGarci\xcc\x81" "a Naranjo, Jose\xcc\x81"},
                {245, "10\x1f" "aCien an\xcc\x83os"}},
               "cam a", " a 4500");
    EXPECT_EQ(Run({"--encoding", "latin1", Dir + "/m", Dir + "/marc21", Dir + "/marc.mrc"}), 1);
    EXPECT_NE(Messages.find("marc.mrc: record 1 (byte 0): read as Latin-1 (--encoding latin1), but its text is valid "
                            "UTF-8 (\"Garci\xcc\x81" "a\" in UTF-8, \"Garci\xc3\x8c?a\" as Latin-1) and its leader marks "
                            "UTF-8 (position 9 \"a\")"),
              std::string::npos)
        << Messages;
    EXPECT_EQ(Messages.find("in all are UTF-8"), std::string::npos) << Messages;
    // Text of the set named, or ASCII under a leader of UTF-8, says nothing.
    std::ofstream(Dir + "/ascii.mrc", std::ios::binary)
        << Iso({{100, "1 \x1f" "aGarcia"}, {245, "10\x1f" "aCien anos"}}, "cam a", " a 4500");
    std::ofstream(Dir + "/latin.mrc", std::ios::binary)
        << Iso({{100, "1 \x1f" "aGarc\xed" "a"}, {245, "10\x1f" "aCien a\xf1" "os"}}, "cam a", " a 4500");
    EXPECT_EQ(Run({"--encoding", "latin1", Dir + "/l", Dir + "/marc21", Dir + "/ascii.mrc", Dir + "/latin.mrc"}), 0)
        << Messages;
    EXPECT_EQ(Messages.find("UTF-8"), std::string::npos) << Messages;
    EXPECT_EQ(Search(Dir + "/l", "A=GARCÍA"), std::vector<int32_t>{2});
}

// Records of one format indexed by a definition made for the other: each
// such file is named once, with the format its records are and the
// definition's line that reads the other title field; the records are loaded
// all the same and the load is not whole. A definition that fits says
// nothing.
TEST_F(Loader, ADefinitionForTheOtherFormatIsNamed) {
    std::string marc;
    for (const char* title : {"The silent garden", "Northern river", "Golden harbour"})
        marc += Iso({{8, "990101s1999    enk           000 1 eng d"}, {100, "1 \x1f" "aDickens, Charles"},
                     {245, std::string("10\x1f" "a") + title}, {260, "  \x1f" "c1999"}},
                    "cam a", " a 4500");
    std::ofstream(Dir + "/marc.mrc", std::ios::binary) << marc;
    EXPECT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/one.iso", Dir + "/marc.mrc"}), 1);
    const std::string misfit = Dir + "/marc.mrc: its records are MARC 21 (title 245, coded data 008; tolma_load "
                                     "--detect " + Dir + "/marc.mrc answers marc21), but the index definition is "
                                     "made for UNIMARC records: it reads UNIMARC's title field 200 (" + Dir +
                               "/books.fst line 2) and not MARC 21's 245";
    const size_t at = Messages.find(misfit);
    EXPECT_NE(at, std::string::npos) << Messages;
    EXPECT_EQ(Messages.find(misfit, at + 1), std::string::npos) << Messages;
    EXPECT_EQ(Messages.find("one.iso: its records"), std::string::npos) << Messages;
    EXPECT_NE(Messages.find("4 records read, 4 written, 0 already in the database, 0 passed over; 0 with bytes not "
                            "valid in their character set; 0 files not read, 1 whose records the index definition "
                            "does not fit;"),
              std::string::npos)
        << Messages;
    int32_t pending = -1, next = 0;
    EXPECT_EQ(Index(Dir + "/db", pending, next).count("SILENT"), 0u);

    // The definition that fits: the titles indexed, nothing said.
    EXPECT_EQ(Run({Dir + "/fit", Dir + "/marc21", Dir + "/marc.mrc"}), 0) << Messages;
    EXPECT_EQ(Messages.find("its records are"), std::string::npos) << Messages;
    EXPECT_EQ(Search(Dir + "/fit", "SILENT"), std::vector<int32_t>{1});
    // The other way round: UNIMARC records, a definition for MARC 21.
    EXPECT_EQ(Run({Dir + "/u", Dir + "/marc21", Dir + "/one.iso"}), 1);
    EXPECT_NE(Messages.find("one.iso: its records are UNIMARC"), std::string::npos) << Messages;
}

// --detect tells a file's format by its records' fields, for every form of
// input the loader reads; files of two formats, or of neither, are named.
TEST_F(Loader, DetectTellsMarc21FromUnimarc) {
    std::ofstream(Dir + "/marc21.mrc", std::ios::binary) << Marc21File();
    std::ofstream(Dir + "/unimarc.iso", std::ios::binary)
        << Iso({{1, "RU/1001"}, {5, "20190314120000.0"}, {10, "  \x1f" "a5-02-012345-6"},
                {100, "  \x1f" "a20190314d1985    k  y0rusy50      ca"}, {101, "0 \x1f" "arus"},
                {200, "1 \x1f" "aЛесная сторона"}, {700, " 1\x1f" "aДостоевский"}},
               "nam0 ", "   450 ");
    std::ofstream(Dir + "/unimarc.txt", std::ios::binary)
        << "#100: ^a20190314d1999    k  y0engy50      ba\n#200: 1 ^aThe seagull\n*****\n";
    std::ofstream(Dir + "/marc21.txt", std::ios::binary)
        << "#8: 990101s1999    enk           000 1 eng d\n#100: 1 ^aChekhov, Anton\n#245: 14^aThe seagull\n*****\n";
    std::ofstream(Dir + "/neither.txt", std::ios::binary) << "#30: LIB1\n#10: Librarian\n*****\n";
    // Authority records: a name heading of each format.
    std::ofstream(Dir + "/names.mrc", std::ios::binary)
        << Iso({{1, "n79021164"}, {8, "860211n| acannaabn          |a aaa      "},
                {100, "1 \x1f" "aDickens, Charles,\x1f" "d1812-1870"}, {400, "1 \x1f" "aBoz"}},
               "nz  a", "n  4500");
    std::ofstream(Dir + "/names.iso", std::ios::binary)
        << Iso({{100, "  \x1f" "a20190314aruy50      ca"}, {200, " 1\x1f" "aТолстой\x1f" "bЛ. Н."}}, "cx  a", "   450 ");
    struct Case {
        std::vector<std::string> files;
        int status;
        const char* out;      // standard output
        const char* message;  // in standard error
    } cases[] = {
        {{"marc21.mrc"}, 0, "marc21\n", ""},
        {{"marc21.txt", "marc21.mrc"}, 0, "marc21\n", ""},
        {{"unimarc.iso"}, 0, "unimarc\n", ""},
        {{"unimarc.txt", "unimarc.iso"}, 0, "unimarc\n", ""},
        {{"marc21.mrc", "unimarc.iso"}, 1, "", "unimarc.iso holds unimarc records, " },
        {{"marc21.mrc", "unimarc.iso"}, 1, "", "load the files of each format into a catalogue of its own (one "
                                               "site serves several)"},
        {{"neither.txt"}, 1, "", "neither.txt: its records show neither MARC 21's"},
        {{"missing.mrc"}, 1, "", "missing.mrc: cannot be opened"},
        {{"names.mrc"}, 0, "marc21-authority\n", "the files hold authority records (headings, their leaders' "
                                                 "position 6 \"z\"), not bibliographic ones"},
        {{"names.iso"}, 0, "unimarc-authority\n", "the sites' index definitions and formats read bibliographic "
                                                  "records and fit none of them"},
        {{"marc21.mrc", "names.mrc"}, 1, "", "names.mrc holds marc21-authority records, "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--detect"};
        for (const std::string& file : c.files) args.push_back(Dir + "/" + file);
        EXPECT_EQ(Run(args), c.status) << c.files[0];
        EXPECT_EQ(Output, c.out) << c.files[0];
        EXPECT_NE(Messages.find(c.message), std::string::npos) << c.files[0] << "\n" << Messages;
    }
    // It loads nothing.
    EXPECT_FALSE(std::filesystem::exists(Dir + "/marc21.mst"));

    // Loaded by a definition for bibliographic records, authority records are named.
    EXPECT_EQ(Run({Dir + "/names", Dir + "/marc21", Dir + "/names.mrc"}), 1);
    EXPECT_NE(Messages.find("names.mrc: its records are authority records (tolma_load --detect " + Dir +
                            "/names.mrc answers marc21-authority), but the index definition is made for "
                            "bibliographic records (it reads the title field 245"),
              std::string::npos)
        << Messages;
}

// Input the loader cannot read but another tool converts says how to convert
// it; a database named by its master file is that database.
TEST_F(Loader, MarcXmlAndMasterFileNamesAreTakenAsMeant) {
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<collection xmlns=\"http://www.loc.gov/MARC21/slim\"><record><leader>00000nam a2200000   4500</leader>"
        "<controlfield tag=\"001\">1001</controlfield>"
        "<datafield tag=\"245\" ind1=\"1\" ind2=\"0\"><subfield code=\"a\">The silent garden</subfield></datafield>"
        "<datafield tag=\"700\" ind1=\"1\" ind2=\" \"><subfield code=\"a\">Tolstoy</subfield></datafield>"
        "</record></collection>\n";
    std::ofstream(Dir + "/books.xml", std::ios::binary) << xml;
    std::ofstream(Dir + "/marked.xml", std::ios::binary) << "\xEF\xBB\xBF" << xml;
    for (const char* name : {"books", "marked"}) {
        EXPECT_EQ(Run({Dir + "/db", Dir + "/books", Dir + "/" + name + ".xml"}), 1);
        const std::string command =
            "yaz-marcdump -i marcxml -o marc " + Dir + "/" + name + ".xml >" + Dir + "/" + name + ".iso";
        EXPECT_NE(Messages.find(std::string(name) + ".xml: an XML file (MARCXML?), neither ISO 2709 nor a text dump: "
                                "convert it to ISO 2709 first, for example with " + command),
                  std::string::npos)
            << Messages;
    }
    EXPECT_FALSE(std::filesystem::exists(Dir + "/db.mst"));

    // The database named with its extension: db.mst, not db.mst.mst.
    ASSERT_EQ(Run({Dir + "/db.mst", Dir + "/books", Dir + "/one.iso"}), 0) << Messages;
    EXPECT_FALSE(std::filesystem::exists(Dir + "/db.mst.mst"));
    EXPECT_EQ(Search(Dir + "/db", "A=TOLSTOY"), std::vector<int32_t>{1});
    ASSERT_EQ(Run({Dir + "/db.MST", Dir + "/books", Dir + "/one.iso"}), 0) << Messages;
    EXPECT_NE(Messages.find("1 records read, 0 written, 1 already in the database"), std::string::npos) << Messages;

    // The advised conversion, where the converter is installed, gives a file
    // the loader reads.
    if (std::system("command -v yaz-marcdump >/dev/null 2>&1") != 0) GTEST_SKIP() << "yaz-marcdump is not installed";
    ASSERT_EQ(std::system(("yaz-marcdump -i marcxml -o marc " + Dir + "/books.xml >" + Dir + "/books.iso").c_str()), 0);
    EXPECT_EQ(Run({Dir + "/xml", Dir + "/marc21", Dir + "/books.iso"}), 0) << Messages;
    EXPECT_EQ(Search(Dir + "/xml", "SILENT"), std::vector<int32_t>{1});
}

}  // namespace
