// tolma_load: writes the records of ISO 2709 or text-dump files into a
// database and indexes them, through the library's exported calls only.
//
//   tolma_load [--bulk] [--stem] [--encoding SET] [--alphabet TABLE] [--locks DIR] [--durability LEVEL]
//              DB INDEX FILE...
//   tolma_load --detect FILE...
//     DB         the database (path without extension; "books.mst" names
//                "books" too); created when it has no master file yet (at
//                the first record written); its inverted file is DB too
//     INDEX      the index definition: INDEX.ifs or INDEX.fst ("idx/marc21"
//                and "idx/marc21.fst" alike) and its stop words (INDEX.stw,
//                when present); a definition with a line that is not
//                "IDENTIFIER METHOD FORMAT" or whose format does not parse is
//                refused with the line's number, before anything is written
//     FILE       ISO 2709 (subfields marked by byte 31 or "^") or a text dump
//                ("#tag: text" lines, "*****" after each record)
//     --bulk     write the records first and actualize them in lists of
//                20000 (TolmaRecIfUpdateListTime: one pass over the inverted
//                file for each list) instead of one guarded write with
//                actualization per record (TolmaRecUpdateTime)
//     --stem     cut word terms to their stems
//     --encoding the character set of every record of the input files:
//                utf-8, windows-1251, latin1 or marc8 (MARC-8 through
//                libyaz); without it, an ISO
//                2709 record is UTF-8 when its leader's position 9 is "a" or
//                its bytes are valid UTF-8, else MARC-8 when position 9 is
//                blank; a text dump is UTF-8. Records with bytes not valid in
//                their set are loaded with U+FFFD in their place, warned
//                about and counted; so are records taken for MARC-8 by their
//                leader that hold sequences MARC-8 does not use (text in
//                another set), loaded as decoded; and records read in a set
//                named other than UTF-8 whose text is valid UTF-8 beyond
//                ASCII (garbled by the set named), the first of each file
//                named with the word it garbles
//     --alphabet the alphabet table (a ".tab" file of the character codes
//                that are letters) by which word terms are cut: the table
//                that the site's gateway names in [MAIN] ACTABPATH, so that
//                a word is cut alike when it is indexed and when it is
//                searched (the site's table counts digits as letters: 3rd,
//                1935 and 951 become words). Without it, the library's
//                built-in table: the Latin letters and every code from 128 up
//     --locks    the lock folder (default /run/lock/tolma; when this user
//                cannot use it, "tolma_locks" beside the database, and the
//                tool says so); the database's writer lock lies on its
//                journal, so other writers are excluded whatever folder
//                they use
//     --durability  none, ordered or full: how far each record's writes are
//                forced to disk (TolmaDurability). Without it no record is
//                synced on its own (none). Either way every file of the
//                database is synced once at the end (and after each list
//                with --bulk)
//     --detect   writes which format the files' records follow, "marc21" or
//                "unimarc" (judged by their first records: MARC 21's 245 and
//                008, UNIMARC's 200 and 100), and loads nothing; exit status 1
//                when the files are of neither or not of one format
// A file whose first records are of the other format than the index
// definition is made for (MARC 21 records, a definition that reads UNIMARC's
// title 200 and not 245, or the reverse) is named: its records get no title
// terms. Bad records are reported (file, record number, byte offset, fault) and
// passed over; the load goes on, also to the next files. Each record's
// leader positions 5-9 and 17-19 are kept in field 999, from where the
// export's MARC mode restores them. The progress record DB.loaded
// (load_progress.h) names the files loaded and where each one's records were
// written, whatever other writers wrote between them: loading a file again
// writes only the records that are not in the database yet (each is compared
// with the record stored where the progress record puts it, else with those
// stored since), so that a load that stopped, was killed or a machine that
// went down in the middle is finished by running the same command again, each
// record written once. A record that the earlier load wrote and that differs
// now (the file edited in place) is passed over and named rather than written
// twice.
// A file loaded again in another character set than the first time, whose
// records therefore differ from those written then, is refused from its first
// such record on: its records would stand twice (advice: load it into a new
// database).
// A progress line on standard error shows the records written, records per
// second and the time left; a summary ends the load. Exit status 0 when every
// record was loaded (or was there already) with valid text; 1 when a record
// was passed over, a file could not be read, a record held bytes not valid in
// its character set, was taken for MARC-8 without being it or was UTF-8 read
// in another set, a file's records did not fit the index definition, or the
// load could not start or finish (the message says which; a database the load
// made and wrote nothing to is removed, unless another program wrote in it
// meanwhile: then it stays, and the load says so); 2 on a usage error.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "include/tolma64.h"
#include "tools/common/lock_folder.h"
#include "tools/common/status_words.h"
#include "tools/load/definition_fit.h"
#include "tools/load/earlier_records.h"
#include "tools/load/index_definition_check.h"
#include "tools/load/load_progress.h"
#include "tools/load/progress_line.h"
#include "tools/load/record_input.h"
#include "tools/load/record_kind.h"
#include "tools/load/text_decoding.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolma_load::TInputField;
using tolma_load::TInputRecord;
using tolma_tools::StatusText;

constexpr int32_t kWaitSeconds = 60;
constexpr int32_t kBulkList = 20000;
constexpr int32_t kWriteSlot = 0;
constexpr int32_t kCompareSlot = 1;
// The first records of a file by which its format is judged.
constexpr int kRecordsJudged = 50;
// The records of a file that a load holds at most while it cannot tell
// whether an earlier load wrote them.
constexpr int32_t kHeldRecords = 1000;

struct TOptions {
    bool Detect = false;
    bool Bulk = false;
    bool Stem = false;
    std::string Locks;
    std::string Alphabet;  // the alphabet table file, empty for the built-in one
    int32_t Durability = -1;
    tolma_load::TEncoding Encoding = tolma_load::TEncoding::Auto;
    std::string Db;
    std::string Index;
    std::vector<std::string> Files;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: tolma_load [--bulk] [--stem] [--encoding utf-8|windows-1251|latin1|marc8] [--alphabet TABLE] "
                 "[--locks DIR] [--durability none|ordered|full] DB INDEX FILE...\n"
                 "       tolma_load --detect FILE...\n");
    return 2;
}

// The database's path without the master file's extension, which the
// library adds itself.
std::string DatabasePath(std::string path) {
    constexpr std::string_view kExtension = ".mst";
    if (path.size() > kExtension.size()) {
        std::string tail = path.substr(path.size() - kExtension.size());
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == kExtension) path.resize(path.size() - kExtension.size());
    }
    return path;
}

// The level TolmaDurability takes for a name; -1 for an unknown name.
int32_t DurabilityLevel(const std::string& name) {
    if (name == "none") return 0;
    if (name == "ordered") return 1;
    if (name == "full") return 2;
    return -1;
}

bool ParseOptions(int argc, char** argv, TOptions& o) {
    std::vector<std::string> plain;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--detect") {
            o.Detect = true;
        } else if (a == "--bulk") {
            o.Bulk = true;
        } else if (a == "--stem") {
            o.Stem = true;
        } else if (a == "--alphabet" && i + 1 < argc) {
            o.Alphabet = argv[++i];
        } else if (a == "--locks" && i + 1 < argc) {
            o.Locks = argv[++i];
        } else if (a == "--durability" && i + 1 < argc) {
            o.Durability = DurabilityLevel(argv[++i]);
            if (o.Durability < 0) return false;
        } else if (a == "--encoding" && i + 1 < argc) {
            if (!tolma_load::ParseEncoding(argv[++i], o.Encoding)) return false;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            plain.push_back(a);
        }
    }
    if (o.Detect) {
        o.Files = plain;
        return !plain.empty();
    }
    if (plain.size() < 3) return false;
    o.Db = DatabasePath(plain[0]);
    o.Index = tolma_load::IndexDefinitionBase(plain[1]);
    o.Files.assign(plain.begin() + 2, plain.end());
    return true;
}

// The progress line (ProgressLine): records, records per second and the time
// left, judged by the share of the input's bytes read; shown twice a second
// once the first second of the load lies behind, and at the end.
class TProgress {
public:
    explicit TProgress(int64_t totalBytes) : Total_(totalBytes) {}
    void Update(int64_t records, int64_t bytesDone, bool last = false) {
        const auto now = Clock::now();
        if (!last && (Seconds() < tolma_load::kMeasuredSeconds || now - Shown_ < std::chrono::milliseconds(500))) {
            return;
        }
        Shown_ = now;
        const double share = Total_ > 0 ? static_cast<double>(bytesDone) / static_cast<double>(Total_) : 1;
        std::fprintf(stderr, "\r%s   ", tolma_load::ProgressLine(records, Seconds(), share, last).c_str());
        Open_ = !last;
        if (last) std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }
    // Ends the progress line before a message.
    void Break() {
        if (Open_) std::fprintf(stderr, "\n");
        Open_ = false;
    }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - Start_).count(); }

private:
    int64_t Total_;
    Clock::time_point Start_ = Clock::now();
    Clock::time_point Shown_{};
    bool Open_ = false;
};

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs every file of the database (the files whose names begin with its
// name) and its folder; empty, or the first failure.
std::string SyncDatabaseFiles(const std::string& db) {
    const std::string folder = FolderOf(db);
    const size_t slash = db.find_last_of('/');
    const std::string name = slash == std::string::npos ? db : db.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return folder + ": " + std::strerror(errno);
    std::string failure;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, name.c_str(), name.size()) != 0) continue;
        const std::string path = folder + "/" + entry->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (failure.empty()) failure = path + ": " + std::strerror(errno);
        }
        if (fd >= 0) ::close(fd);
    }
    ::closedir(dir);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (::fsync(fd) != 0 && failure.empty()) failure = folder + ": " + std::strerror(errno);
        ::close(fd);
    }
    return failure;
}

// The character tables: the built-in ones, or the alphabet table of the file
// named (the library takes its path without ".tab"). A file that cannot be
// read is refused, since the library would fall back to its built-in table
// and cut the words otherwise than the site searches them.
bool LoadAlphabet(const std::string& file) {
    if (file.empty()) {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        return true;
    }
    constexpr std::string_view kExtension = ".tab";
    const std::string base = file.size() > kExtension.size() && file.ends_with(kExtension)
                                 ? file.substr(0, file.size() - kExtension.size())
                                 : file;
    const int fd = ::open((base + std::string(kExtension)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "tolma_load: the alphabet table %s%s cannot be read: %s\n", base.c_str(),
                     std::string(kExtension).c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    tolma_uatab_init(nullptr, nullptr, base.c_str(), nullptr, nullptr);
    return true;
}

// The index definition is checked with the library's own format loader: each
// line's format, loaded as actualization loads it, must run over an empty
// record without a format error ("&" call-outs are not run). kind receives
// the record format the definition is made for.
bool CheckDefinition(const std::string& index, tolma_load::TDefinitionKind& kind) {
    TDbSpace* space = Tolmainit();
    if (space == nullptr) return false;
    TolmaInitSpaceDummy(space);
    const auto checkFormat = [space](const std::string& format) -> std::string {
        Tolma_InitPFT(space, format.c_str());
        Tolmanewrec(space, 0);
        const int32_t rc = Tolma_Format(space, 0, 1, 0, 0, nullptr);
        if (rc == 0) return {};
        if (rc > 0 && rc < TOLMA_FORMAT_INTERNAL_FAILURE) return "the format does not parse (format error " + std::to_string(rc) + ")";
        return "the format cannot be run (" + std::to_string(rc) + ")";
    };
    std::vector<tolma_load::TDefinitionLine> lines;
    std::string error;
    const bool ok = tolma_load::CheckIndexDefinition(index, checkFormat, lines, error);
    Tolmaclose(space);
    if (!ok) std::fprintf(stderr, "tolma_load: the index definition is refused: %s\n", error.c_str());
    kind = tolma_load::KindOfDefinition(lines);
    return ok;
}

struct TCounts {
    int64_t Read = 0;
    int64_t Written = 0;
    int64_t AlreadyLoaded = 0;
    int64_t Skipped = 0;
    int64_t BadText = 0;
    int64_t NotMarc8 = 0;  // read as MARC-8, holding sequences MARC-8 does not use
    int64_t Utf8ReadOtherwise = 0;  // valid UTF-8 beyond ASCII, read in another set named
    int64_t FilesMisfit = 0;  // files whose records are of another format than the definition's
    int64_t FilesNotRead = 0;
};

class TLoader {
public:
    TLoader(const TOptions& o, TProgress& progress) : O_(o), Progress_(progress), LoadProgress_(o.Db) {}
    ~TLoader() {
        if (Pending_ != nullptr) TolmaIntListFree(Pending_);
        if (Space_ != nullptr) Tolmaclose(Space_);
    }

    // Opens the database when it exists (a load that writes nothing creates
    // nothing).
    bool OpenExisting() { return !FileExists(O_.Db + ".mst") || Open(); }

    // A file begins: where its records were written by an earlier load.
    void BeginFile(const std::string& path) {
        File_ = tolma_load::IdentifyFile(path);
        FilePath_ = path;
        Next_ = File_.Size >= 0 ? LoadProgress_.FirstMfn(File_, NotedSet_) : 0;
        Places_ = Next_ > 0 ? LoadProgress_.Places(File_) : std::unordered_map<int64_t, int32_t>{};
        Noted_ = Next_ > 0;
        Resuming_ = Noted_;
        Begun_ = false;
        Held_.clear();
        Refused_ = false;
    }

    // True once the file's records are refused (read in another character
    // set than its earlier load, they would stand twice); the rest of the
    // file is not read.
    bool Refused() const noexcept { return Refused_; }

    // Writes (and indexes) one record, the file's record `number`, unless it
    // is in the database already. False when the load cannot go on
    // (reported); a record that cannot be made is counted as skipped.
    bool Write(const std::vector<TInputField>& fields, int64_t number, const std::string& where, TCounts& counts) {
        if (Space_ == nullptr && !Open()) return false;
        if (!MakeRecord(fields, where, counts)) return true;
        if (Resuming_) return Resume(fields, number, where, counts);
        return WriteNew(number, where, counts);
    }

    // The file ends: records held while it could not be told whether an
    // earlier load wrote them are written (that load wrote none of them that
    // is still as it was, and no record of the file after them). False when
    // the load cannot go on.
    bool EndFile(TCounts& counts) {
        if (Refused_) Held_.clear();
        return WriteHeld(counts);
    }

    // Actualizes the records written in bulk so far.
    bool Flush() {
        if (Pending_ == nullptr || TolmaIntListCount(Pending_) == 0) return true;
        const int32_t rc = TolmaRecIfUpdateListTime(Space_, kWriteSlot, Pending_, 300);
        TolmaIntListFree(Pending_);
        Pending_ = TolmaIntListCreate();
        if (rc != 0) {
            Progress_.Break();
            std::fprintf(stderr, "tolma_load: the actualization of the written records failed: %s\n",
                         StatusText(rc).c_str());
            return false;
        }
        return Pending_ != nullptr;
    }

    // Syncs the database's files (the default's one sync per file).
    bool Sync() {
        if (Space_ == nullptr) return true;
        const std::string failure = SyncDatabaseFiles(O_.Db);
        if (failure.empty()) return true;
        Progress_.Break();
        std::fprintf(stderr, "tolma_load: the database's files cannot be synced: %s\n", failure.c_str());
        return false;
    }

    // Removes the database this load made and wrote nothing to, while it is
    // as the load made it: the same master file, and (checked by the library
    // under the database's writer lock) nothing written in it by anyone.
    // Otherwise it stays, and the load says why.
    void RemoveIfUnwritten(const TCounts& counts) {
        if (!Created_ || counts.Written > 0) return;
        Tolmaclose(Space_);
        Space_ = nullptr;
        struct stat st {};
        std::string why;
        if (::stat((O_.Db + ".mst").c_str(), &st) != 0 || st.st_dev != Made_.st_dev || st.st_ino != Made_.st_ino) {
            why = "its master file is not the one this load made (it was removed or replaced since)";
        } else if (const int32_t rc = TolmaRemoveNewDB(O_.Db.c_str()); rc == 0) {
            // The progress record goes too when this load made it.
            if (!ProgressExisted_) ::unlink(LoadProgress_.Path().c_str());
            return;
        } else if (rc == 1) {
            why = WrittenMeanwhile();
        } else {
            why = "it could not be removed: " + StatusText(rc);
        }
        Progress_.Break();
        std::fprintf(stderr, "tolma_load: %s: the database this load made holds none of its records, but is left: %s\n",
                     O_.Db.c_str(), why.c_str());
    }

private:
    // What another writer did to the database this load made: the records
    // it holds, else that it was changed otherwise.
    std::string WrittenMeanwhile() const {
        TDbSpace* space = Tolmainit();
        const int32_t records =
            space != nullptr && Tolmainitmst(space, O_.Db.c_str(), 0) == 0 ? Tolmamaxmfn(space) - 1 : 0;
        Tolmaclose(space);
        if (records > 0) return "another program wrote " + std::to_string(records) + " records in it meanwhile";
        return "another program changed it meanwhile (a term, a lock or a commit of its journal)";
    }

    bool Open() {
        if (!FileExists(O_.Db + ".mst")) {
            ProgressExisted_ = FileExists(LoadProgress_.Path());
            if (TolmainitNewDB(O_.Db.c_str()) != 0 || ::stat((O_.Db + ".mst").c_str(), &Made_) != 0) {
                const std::string folder = FolderOf(O_.Db);
                const char* why = ::access(folder.c_str(), W_OK | X_OK) != 0 ? std::strerror(errno)
                                                                              : "its files cannot be made";
                Progress_.Break();
                std::fprintf(stderr, "tolma_load: %s: the database cannot be created: %s\n", O_.Db.c_str(), why);
                return false;
            }
            Created_ = true;
        }
        Space_ = Tolmainit();
        int32_t rc = Space_ == nullptr ? -1 : Tolmainitmst(Space_, O_.Db.c_str(), 3);
        if (rc == 0) rc = Tolmainitterm(Space_, O_.Db.c_str());
        if (rc != 0) {
            Progress_.Break();
            std::fprintf(stderr, "tolma_load: %s: the database cannot be opened: %s\n", O_.Db.c_str(),
                         StatusText(rc).c_str());
            return false;
        }
        // Opened alone, the database folds letters by its own folding file;
        // its records are indexed by the index definition's.
        const uint8_t ownFolding = Space_->LetterFolding;
        const std::string stw = O_.Index + ".stw";
        TolmaInitInvContext(Space_, O_.Index.c_str(), FileExists(stw) ? O_.Index.c_str() : nullptr, 0, 0,
                            O_.Stem ? 1 : 0);
        if (Space_->LetterFolding != ownFolding) {
            Progress_.Break();
            std::fprintf(stderr,
                         "tolma_load: the folding file of the index definition (%s.fold) and the database's own "
                         "(%s.fold) differ: the records are indexed by the first, while searches that open the "
                         "database alone (the library's calls, the tools, the format language's selectors) fold "
                         "by the second; make %s.fold a copy of %s.fold\n",
                         O_.Index.c_str(), O_.Db.c_str(), O_.Db.c_str(), O_.Index.c_str());
        }
        Pending_ = TolmaIntListCreate();
        if (Pending_ == nullptr) return false;
        // The writer lock taken once, with nothing to index: a commit that a
        // killed load left half made is finished by this take (or by the
        // writer holding the lock now, whose take came after the kill), so
        // that the records compared with the file's below include it and it
        // is not written twice.
        TIntList* unindexed = TolmaIntListCreate();
        rc = TolmaRecIfUpdateListTime(Space_, kWriteSlot, unindexed, 300);
        if (rc != 0) {
            TolmaIntListFree(unindexed);
            Progress_.Break();
            std::fprintf(stderr, "tolma_load: %s: the database's writer lock cannot be had: %s\n", O_.Db.c_str(),
                         StatusText(rc).c_str());
            return false;
        }
        // Records an earlier load wrote but did not index (it stopped between
        // the two) are indexed now.
        TolmaNotActList(Space_, unindexed);
        const int32_t n = TolmaIntListCount(unindexed);
        rc = n > 0 ? TolmaRecIfUpdateListTime(Space_, kWriteSlot, unindexed, 300) : 0;
        TolmaIntListFree(unindexed);
        if (n > 0) {
            Progress_.Break();
            std::fprintf(stderr, "tolma_load: %d records written earlier but not yet indexed %s\n", n,
                         rc == 0 ? "are indexed now" : ("cannot be indexed: " + StatusText(rc)).c_str());
            if (rc != 0) return false;
        }
        return true;
    }

    // Builds the record in the write slot; false (reported, counted as
    // skipped) when a field cannot be added.
    bool MakeRecord(const std::vector<TInputField>& fields, const std::string& where, TCounts& counts) {
        Tolmanewrec(Space_, kWriteSlot);
        for (const auto& f : fields) {
            const int32_t rc = Tolmafldadd(Space_, kWriteSlot, f.Tag, 0, f.Text.c_str());
            if (rc != 0) {
                Progress_.Break();
                std::fprintf(stderr, "tolma_load: %s: field %d cannot be added: %s; the record is passed over\n",
                             where.c_str(), f.Tag, StatusText(rc).c_str());
                ++counts.Skipped;
                return false;
            }
        }
        return true;
    }

    // Writes the record built in the write slot as a new record.
    bool WriteNew(int64_t number, const std::string& where, TCounts& counts) {
        if (!Noted_) {
            // Every record of the file gets this MFN or a later one.
            const int32_t from = Tolmamaxmfn(Space_);
            std::string error;
            if (File_.Size >= 0 && !LoadProgress_.Note(File_, FilePath_, from, Set(), error)) {
                Progress_.Break();
                std::fprintf(stderr, "tolma_load: %s\n", error.c_str());
                return false;
            }
            Noted_ = true;
            Next_ = from;
        }
        int32_t written = -1;
        int32_t actualized = 0;
        TolmaRecUpdateTime(Space_, kWriteSlot, 0, O_.Bulk ? 0 : 1, kWaitSeconds, &written, &actualized);
        if (written != 0) {
            Progress_.Break();
            std::fprintf(stderr, "tolma_load: %s: the write failed: %s; the load stops\n", where.c_str(),
                         StatusText(written).c_str());
            return false;
        }
        ++counts.Written;
        const int32_t mfn = Tolmamfn(Space_, kWriteSlot);
        if (!Placed(number, mfn)) return false;
        if (actualized != 0) {
            Progress_.Break();
            std::fprintf(stderr, "tolma_load: %s: the actualization failed: %s; the load stops\n", where.c_str(),
                         StatusText(actualized).c_str());
            return false;
        }
        if (O_.Bulk) {
            TolmaIntListAdd(Pending_, mfn);
            if (TolmaIntListCount(Pending_) >= kBulkList) return Flush() && Sync();
        }
        return true;
    }

    // A record of a file that an earlier load began: found where that load
    // put it (noted, else after the record before, else among the records
    // stored since), it is not written again. A record not found while that
    // load may still have written it (MFNs are left that its records may
    // hold) is held until the next record found tells: when that one lies
    // right after the last found, the held ones were never written and are
    // written now; when it lies as many MFNs on as records are held, those
    // MFNs hold what that load wrote for them, changed since in the file or
    // in the database, and they are passed over (written again they would
    // stand twice); other gaps cannot be told apart and are passed over too.
    // A record whose noted place holds another record is passed over the
    // same way. Not found once no MFN is left (or after kHeldRecords), the
    // held records and it are written.
    bool Resume(const std::vector<TInputField>& fields, int64_t number, const std::string& where, TCounts& counts) {
        if (!Begun_) {
            Earlier_.Begin(Space_, kCompareSlot, Next_, Places_, Tolmamaxmfn(Space_));
            Begun_ = true;
        }
        const int32_t noted = Earlier_.Noted(number);
        const int32_t held = static_cast<int32_t>(Held_.size());
        const int32_t direct = noted > 0 ? noted : Earlier_.Expected() + held;
        const tolma_load::TStoredMatch match = Earlier_.Match(fields, direct);
        int32_t found = match == tolma_load::TStoredMatch::Same ? direct : 0;
        if (found == 0 && match == tolma_load::TStoredMatch::Other && !NotedSet_.empty() && NotedSet_ != Set()) {
            Progress_.Break();
            std::fprintf(stderr,
                         "tolma_load: %s is not record %d as the earlier load of this file wrote it (%s; now %s): "
                         "read in another character set, the file's records would stand in the database twice, "
                         "so the rest of the file is passed over. --encoding applies to every record of a file: "
                         "to read it so, load it into a new database\n",
                         where.c_str(), direct, SetWords(NotedSet_).c_str(), SetWords(Set()).c_str());
            Refused_ = true;
            return true;
        }
        if (found == 0 && noted == 0) found = Earlier_.Find(fields, Earlier_.Expected());
        if (found > 0 || noted > 0) {
            const int32_t at = found > 0 ? found : noted;
            if (!ResolveHeld(at, noted > 0, counts)) return false;
            Earlier_.Found(at);
            if (found > 0) ++counts.AlreadyLoaded;
            else PassOverChanged(where, at, counts);
            return Placed(number, at);
        }
        if (held + 1 <= Earlier_.Room() && held < kHeldRecords) {
            Held_.push_back({fields, number, where});
            return true;
        }
        if (Held_.empty()) return WriteNew(number, where, counts);
        // The held records are built in the write slot in their turn.
        return WriteHeld(counts) && MakeRecord(fields, where, counts) && WriteNew(number, where, counts);
    }

    // The records held, once the next record of the file was found at mfn
    // (noted: by its noted place) after the last one found.
    bool ResolveHeld(int32_t mfn, bool noted, TCounts& counts) {
        if (Held_.empty()) return true;
        const int32_t from = Earlier_.Expected();
        const int32_t gap = mfn - from;
        const int32_t held = static_cast<int32_t>(Held_.size());
        // Right after the last found, or beyond where the earlier load could
        // have written them (a record of the same text written by another,
        // or the last one a killed load wrote): never written.
        if (gap <= 0 || (!noted && gap > held)) return WriteHeld(counts);
        for (int32_t i = 0; i < held; ++i) {
            const THeldRecord& h = Held_[static_cast<size_t>(i)];
            if (!noted && gap == held) {
                PassOverChanged(h.Where, from + i, counts);
                if (!Placed(h.Number, from + i)) return false;
                continue;
            }
            Progress_.Break();
            std::fprintf(stderr,
                         "tolma_load: %s is found nowhere the earlier load of this file would have written it, but "
                         "may be one of MFNs %d-%d, written by that load and changed since: passed over, so that it "
                         "does not stand twice (if it is not there, load it from a file of its own)\n",
                         h.Where.c_str(), from, mfn - 1);
            ++counts.Skipped;
        }
        Held_.clear();
        return true;
    }

    // A record that an earlier load of the file wrote at mfn, which holds
    // another text now.
    void PassOverChanged(const std::string& where, int32_t mfn, TCounts& counts) {
        Progress_.Break();
        std::fprintf(stderr,
                     "tolma_load: %s differs from the database's record %d, which the earlier load of this file "
                     "wrote for it (the file or that record changed since): passed over, so that it does not stand "
                     "twice (to take the file's text, edit record %d)\n",
                     where.c_str(), mfn, mfn);
        ++counts.Skipped;
    }

    // Writes the records held, in their order.
    bool WriteHeld(TCounts& counts) {
        std::vector<THeldRecord> held;
        held.swap(Held_);
        for (const THeldRecord& h : held) {
            if (!MakeRecord(h.Fields, h.Where, counts) || !WriteNew(h.Number, h.Where, counts)) return false;
        }
        return true;
    }

    // The file's record `number` lies at mfn: where the next one is looked
    // for. A place that the progress record cannot tell from the record
    // before (another writer took the MFNs between, or the first record did
    // not get the file's first MFN) is noted there. False when the line
    // cannot be written (reported).
    bool Placed(int64_t number, int32_t mfn) {
        const bool follows = mfn == Next_;
        Next_ = mfn + 1;
        if (follows || File_.Size < 0) return true;
        const auto noted = Places_.find(number);
        if (noted != Places_.end() && noted->second == mfn) return true;
        std::string error;
        if (!LoadProgress_.NotePlace(File_, number, mfn, error)) {
            Progress_.Break();
            std::fprintf(stderr, "tolma_load: %s\n", error.c_str());
            return false;
        }
        Places_[number] = mfn;
        return true;
    }

    std::string Set() const { return tolma_load::EncodingOption(O_.Encoding); }

    static std::string SetWords(const std::string& set) {
        return set == "auto" ? "without --encoding" : "with --encoding " + set;
    }

    const TOptions& O_;
    TProgress& Progress_;
    tolma_load::TLoadProgress LoadProgress_;
    TDbSpace* Space_ = nullptr;
    TIntList* Pending_ = nullptr;
    // Whether this load made the database, and its master file as made; the
    // progress record was there before.
    bool Created_ = false;
    struct stat Made_ {};
    bool ProgressExisted_ = false;
    tolma_load::TFileIdentity File_;
    std::string FilePath_;
    bool Noted_ = false;
    std::string NotedSet_;
    bool Refused_ = false;
    // Where the file's next record lies when it follows the one before; the
    // places noted for the file's records.
    int32_t Next_ = 0;
    std::unordered_map<int64_t, int32_t> Places_;
    // Whether an earlier load wrote the file's records, and where they lie
    // (begun at the file's first record written or found); the records held
    // meanwhile.
    bool Resuming_ = false;
    bool Begun_ = false;
    tolma_load::TEarlierRecords Earlier_;
    struct THeldRecord {
        std::vector<TInputField> Fields;
        int64_t Number = 0;
        std::string Where;
    };
    std::vector<THeldRecord> Held_;
};

// What a record's own text says of its character set, judged before it is
// decoded.
struct TTextFindings {
    std::string NotMarc8;  // the first sequence MARC-8 does not use, taken for MARC-8 by the leader alone
    std::string Utf8;      // valid UTF-8 beyond ASCII, though another set was named: what was found
    // When the record's text is not valid in the set it was read in, or not
    // MARC-8 though read so: the set and why it was read so, the sets its
    // bytes fit (empty when none) and the --encoding word of the first.
    std::string ReadIn, Fits, FitOption;
};

// Decodes a record's texts into UTF-8 and adds the leader field; false when
// some bytes were not valid in the record's character set. findings
// receives what contradicts the set the record was read in.
bool PrepareRecord(TInputRecord& record, tolma_load::TEncoding chosen, tolma_load::TTextDecoder& decoder,
                   TTextFindings& findings) {
    bool allUtf8 = true;
    const TInputField* beyondAscii = nullptr;
    if (chosen != tolma_load::TEncoding::Utf8) {
        for (const TInputField& f : record.Fields) {
            allUtf8 = allUtf8 && tolma_load::IsValidUtf8(f.Text);
            if (beyondAscii == nullptr && !tolma_load::IsAscii(f.Text)) beyondAscii = &f;
        }
    }
    findings.Utf8.clear();
    if (allUtf8 && beyondAscii != nullptr)
        findings.Utf8 = decoder.Utf8Contradiction(chosen, record.Leader, beyondAscii->Text);
    const tolma_load::TEncoding encoding = tolma_load::RecordEncoding(chosen, record.Leader, allUtf8);
    // The bytes of the texts beyond ASCII as read, for the sets they fit when
    // the set they are read in does not.
    std::vector<std::string> raw;
    if (encoding != tolma_load::TEncoding::Utf8) {
        for (const TInputField& f : record.Fields)
            if (!tolma_load::IsAscii(f.Text)) raw.push_back(f.Text);
    }
    bool valid = true;
    findings.NotMarc8.clear();
    for (TInputField& f : record.Fields) {
        valid = decoder.Decode(encoding, f.Text) && valid;
        if (chosen == tolma_load::TEncoding::Auto && findings.NotMarc8.empty()) findings.NotMarc8 = decoder.Unused();
    }
    findings.ReadIn.clear();
    findings.Fits.clear();
    findings.FitOption.clear();
    if (!valid || !findings.NotMarc8.empty()) {
        const bool unimarc = tolma_load::KindOfRecord(record.Fields) == tolma_load::TRecordKind::Unimarc;
        findings.ReadIn = std::string("read as ") + tolma_load::EncodingName(encoding) + " (" +
                          tolma_load::EncodingReason(chosen, record.Leader, allUtf8, unimarc) + ")";
        findings.Fits = decoder.FittingSets(encoding, raw, findings.FitOption);
    }
    std::string leader = tolma_load::LeaderFieldText(record.Leader, encoding == tolma_load::TEncoding::Marc8);
    if (!leader.empty()) {
        // Before any 999 the file holds itself, so that it is the first one.
        auto at = record.Fields.begin();
        while (at != record.Fields.end() && at->Tag != tolma_load::kLeaderFieldTag) ++at;
        record.Fields.insert(at, TInputField{tolma_load::kLeaderFieldTag, std::move(leader)});
    }
    return valid;
}

// The sets a record's bytes fit, for its warning: "its bytes fit
// Windows-1251 ("Война"): load the file with --encoding windows-1251".
std::string FitsAdvice(const TTextFindings& findings) {
    if (findings.Fits.empty())
        return "its bytes fit none of the other sets the loader reads (MARC-8, Windows-1251, Latin-1; UTF-8 when "
               "valid)";
    return "its bytes fit " + findings.Fits + ": load the file with --encoding " + findings.FitOption;
}

// The summary's counts of records that may be in another set than read in,
// when there are any.
std::string OtherSetNote(const TCounts& counts, tolma_load::TEncoding chosen) {
    std::string note;
    if (counts.NotMarc8 > 0)
        note += ", " + std::to_string(counts.NotMarc8) + " read as MARC-8 that MARC-8 does not write";
    if (counts.Utf8ReadOtherwise > 0) {
        note += ", " + std::to_string(counts.Utf8ReadOtherwise) + " in UTF-8 read as " +
                tolma_load::EncodingName(chosen);
    }
    return note;
}

// The summary's count of files whose records the index definition does not
// fit, when there are any.
std::string MisfitNote(int64_t files) {
    if (files == 0) return {};
    return ", " + std::to_string(files) + " whose records the index definition does not fit";
}

std::string Where(const std::string& file, const TInputRecord& record) {
    return file + ": record " + std::to_string(record.Number) + " (byte " + std::to_string(record.Offset) + ")";
}

// What the loader checks of a file's records besides loading them: the
// format its first records show, against the one the index definition is
// made for; and records in UTF-8 read in another set that was named, the
// first one named and the others counted.
class TFileChecks {
public:
    TFileChecks(const std::string& file, const tolma_load::TDefinitionKind& definition)
        : File_(file), Definition_(definition) {}

    // A record read (nullptr for a damaged one) while the file's first
    // records are judged; once they are, a definition that does not fit them
    // is named.
    void Judge(const std::vector<TInputField>* fields, std::string_view leader, TProgress& progress,
               TCounts& counts) {
        if (Judged_) return;
        Vote_.Add(fields, leader);
        if (Vote_.Full()) Decide(progress, counts);
    }

    // A record whose text is valid UTF-8 was read in the set named (found:
    // what shows it).
    void Utf8ReadOtherwise(const std::string& where, const std::string& found, tolma_load::TEncoding chosen,
                           TProgress& progress, TCounts& counts) {
        ++counts.Utf8ReadOtherwise;
        if (Utf8Records_++ > 0) return;
        progress.Break();
        std::fprintf(stderr,
                     "tolma_load: %s: read as %s (--encoding %s), but %s: its letters are garbled. Load the file "
                     "without --encoding, which reads such records as UTF-8, into a new database (this one keeps "
                     "them as read now)\n",
                     where.c_str(), tolma_load::EncodingName(chosen), tolma_load::EncodingOption(chosen),
                     found.c_str());
    }

    // The file ends.
    void End(TProgress& progress, TCounts& counts) {
        if (!Judged_) Decide(progress, counts);
        if (Utf8Records_ > 1) {
            progress.Break();
            std::fprintf(stderr, "tolma_load: %s: %lld records in all are UTF-8 read in another set\n", File_.c_str(),
                         static_cast<long long>(Utf8Records_));
        }
    }

private:
    void Decide(TProgress& progress, TCounts& counts) {
        Judged_ = true;
        const std::string misfit = tolma_load::DefinitionMisfit(File_, Vote_.Kind(), Definition_);
        if (misfit.empty()) return;
        ++counts.FilesMisfit;
        progress.Break();
        std::fprintf(stderr, "tolma_load: %s\n", misfit.c_str());
    }

    const std::string& File_;
    const tolma_load::TDefinitionKind& Definition_;
    tolma_load::TKindVote Vote_{kRecordsJudged};
    bool Judged_ = false;
    int64_t Utf8Records_ = 0;
};

// --detect: the one format of the files' records, written to standard
// output ("marc21-authority" and "unimarc-authority" for authority records,
// with a note that no site's definition reads them); 1 (and a message) when
// a file cannot be read, shows neither format or differs from the others.
int DetectFormat(const std::vector<std::string>& files) {
    tolma_load::TRecordKind found = tolma_load::TRecordKind::Unknown;
    for (size_t i = 0; i < files.size(); ++i) {
        tolma_load::TRecordKind kind;
        std::string error;
        if (!tolma_load::KindOfFile(files[i], kRecordsJudged, kind, error)) {
            std::fprintf(stderr, "tolma_load: %s\n", error.c_str());
            return 1;
        }
        if (kind == tolma_load::TRecordKind::Unknown) {
            std::fprintf(stderr,
                         "tolma_load: %s: its records show neither MARC 21's title and coded fields (245, 008) nor "
                         "UNIMARC's (200, 100)\n",
                         files[i].c_str());
            return 1;
        }
        if (i > 0 && kind != found) {
            std::fprintf(stderr,
                         "tolma_load: %s holds %s records, %s %s records: a catalogue's index definition reads one "
                         "format, so load the files of each format into a catalogue of its own (one site serves "
                         "several)\n",
                         files[i].c_str(), tolma_load::RecordKindName(kind), files[0].c_str(),
                         tolma_load::RecordKindName(found));
            return 1;
        }
        found = kind;
    }
    if (tolma_load::IsAuthority(found)) {
        std::fprintf(stderr,
                     "tolma_load: the files hold authority records (headings, their leaders' position 6 \"%s\"), "
                     "not bibliographic ones: the sites' index definitions and formats read bibliographic records "
                     "and fit none of them\n",
                     found == tolma_load::TRecordKind::Marc21Authority ? "z" : "x, y or z");
    }
    std::printf("%s\n", tolma_load::RecordKindName(found));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) return Usage();
    if (options.Detect) return DetectFormat(options.Files);
    if (!LoadAlphabet(options.Alphabet)) return 1;
    tolma_load::TDefinitionKind definitionKind;
    if (!CheckDefinition(options.Index, definitionKind)) return 1;
    const tolma_tools::TLockFolderChoice locks = tolma_tools::ChooseLockFolder(options.Locks, options.Db);
    if (!locks.Note.empty()) std::fprintf(stderr, "tolma_load: %s\n", locks.Note.c_str());
    if (locks.Folder.empty()) return 1;
    tolma_set_host_folders(locks.Folder.c_str(), nullptr);
    if (options.Durability >= 0) {
        TolmaDurability(options.Durability);
    } else {
        TolmaDurability(0);
        std::fprintf(stderr,
                     "tolma_load: records are not synced one by one; every file of the database is synced once at the "
                     "end%s (a load cut short is finished by running it again)\n",
                     options.Bulk ? " and after each list of 20000" : "");
    }
    int64_t totalBytes = 0;
    for (const std::string& file : options.Files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) totalBytes += st.st_size;
    }
    TProgress progress(totalBytes);
    TLoader loader(options, progress);
    TCounts counts;
    bool stopped = !loader.OpenExisting();
    int64_t bytesBefore = 0;
    TInputRecord record;
    tolma_load::TTextDecoder decoder;
    bool decoderWarned = false;
    for (size_t i = 0; i < options.Files.size() && !stopped; ++i) {
        const std::string& file = options.Files[i];
        tolma_load::TRecordReader reader;
        if (!reader.Open(file)) {
            progress.Break();
            std::fprintf(stderr, "tolma_load: %s; the file is passed over\n", reader.Error().c_str());
            ++counts.FilesNotRead;
            continue;
        }
        loader.BeginFile(file);
        TFileChecks checks(file, definitionKind);
        for (;;) {
            const tolma_load::TReadResult got = reader.Next(record);
            if (got == tolma_load::TReadResult::End) break;
            ++counts.Read;
            if (got == tolma_load::TReadResult::Bad) {
                progress.Break();
                std::fprintf(stderr, "tolma_load: %s: %s; the record is passed over\n", Where(file, record).c_str(),
                             record.Fault.c_str());
                ++counts.Skipped;
                checks.Judge(nullptr, {}, progress, counts);
                continue;
            }
            checks.Judge(&record.Fields, record.Leader, progress, counts);
            TTextFindings findings;
            if (!PrepareRecord(record, options.Encoding, decoder, findings)) {
                ++counts.BadText;
                progress.Break();
                if (!decoder.Error().empty() && !decoderWarned) {
                    std::fprintf(stderr, "tolma_load: %s\n", decoder.Error().c_str());
                    decoderWarned = true;
                }
                std::fprintf(stderr, "tolma_load: %s: bytes not valid in its character set became U+FFFD: %s; %s "
                             "(--encoding names the set of every record of the file; to read the file so, load it "
                             "into a new database)\n", Where(file, record).c_str(), findings.ReadIn.c_str(),
                             FitsAdvice(findings).c_str());
            } else if (!findings.NotMarc8.empty()) {
                ++counts.NotMarc8;
                progress.Break();
                std::fprintf(stderr, "tolma_load: %s: %s, but it holds %s, which MARC-8 does not use: its text "
                             "may be in another set and garbled; %s (--encoding names the set of every record of the "
                             "file: latin1, windows-1251, or marc8 to keep it as read; to read the file so, load it "
                             "into a new database)\n",
                             Where(file, record).c_str(), findings.ReadIn.c_str(), findings.NotMarc8.c_str(),
                             FitsAdvice(findings).c_str());
            }
            if (!findings.Utf8.empty())
                checks.Utf8ReadOtherwise(Where(file, record), findings.Utf8, options.Encoding, progress, counts);
            if (!loader.Write(record.Fields, record.Number, Where(file, record), counts)) {
                stopped = true;
                break;
            }
            if (loader.Refused()) {
                ++counts.FilesNotRead;
                break;
            }
            progress.Update(counts.Written, bytesBefore + reader.Consumed());
        }
        if (!stopped && !loader.EndFile(counts)) stopped = true;
        checks.End(progress, counts);
        if (!reader.Error().empty()) {
            progress.Break();
            std::fprintf(stderr, "tolma_load: %s; the rest of the file is passed over\n", reader.Error().c_str());
            ++counts.FilesNotRead;
        }
        bytesBefore += reader.Size();
    }
    if (!loader.Flush() || !loader.Sync()) stopped = true;
    loader.RemoveIfUnwritten(counts);
    progress.Update(counts.Written, totalBytes, true);
    std::fprintf(stderr,
                 "tolma_load: %lld records read, %lld written, %lld already in the database, %lld passed over; "
                 "%lld with bytes not valid in their character set%s; %lld files not read%s; %s s%s\n",
                 static_cast<long long>(counts.Read), static_cast<long long>(counts.Written),
                 static_cast<long long>(counts.AlreadyLoaded), static_cast<long long>(counts.Skipped),
                 static_cast<long long>(counts.BadText), OtherSetNote(counts, options.Encoding).c_str(),
                 static_cast<long long>(counts.FilesNotRead), MisfitNote(counts.FilesMisfit).c_str(),
                 tolma_load::FixedNumber(progress.Seconds(), 2).c_str(), stopped ? "; the load stopped early" : "");
    if (counts.BadText + counts.NotMarc8 > 0) {
        std::fprintf(stderr,
                     "tolma_load: to read the records named above in another character set, load their files with "
                     "--encoding into a new database: --encoding applies to every record of a file, and this "
                     "database keeps them as read now\n");
    }
    if (counts.Utf8ReadOtherwise > 0) {
        std::fprintf(stderr,
                     "tolma_load: to read the records in UTF-8 named above as UTF-8, load their files without "
                     "--encoding into a new database: this database keeps them as read now\n");
    }
    const bool whole = !stopped && counts.Skipped == 0 && counts.BadText == 0 && counts.NotMarc8 == 0 &&
                       counts.Utf8ReadOtherwise == 0 && counts.FilesNotRead == 0 && counts.FilesMisfit == 0;
    return whole ? 0 : 1;
}
