#include "engine/format/unifor/unifor_other_db_format.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/format/format_loader.h"
#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/storage/db_context.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/master_file.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/record_slot.h"
#include "engine/storage/term_context.h"

namespace tolma {
namespace {

constexpr int32_t kOtherSlots = 5;
constexpr size_t kTermBytes = 254;

// A change of the stamps of a database's files means another writer has been
// at work: the cached context is then opened afresh.

// The files a context of the database reads, found (exact name, else
// without regard to case) when the context is opened.
std::vector<std::string> DatabaseFiles(const std::string& mstPath, const std::string& invPath) {
    std::vector<std::string> files;
    for (const std::string& path : {mstPath + ".mst", mstPath + ".xrf", invPath + ".ifp", invPath + ".n01",
                                    invPath + ".l01", invPath + ".inv"}) {
        files.push_back(ResolvePath(path));
    }
    return files;
}

std::vector<TFileStamp> StampsOf(const std::vector<std::string>& files) {
    std::vector<TFileStamp> stamps;
    for (const std::string& file : files) {
        TFileStamp stamp;
        struct stat info {};
        if (::stat(file.c_str(), &info) == 0) {
            stamp.Size = info.st_size;
            stamp.Nanos = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        }
        stamps.push_back(stamp);
    }
    return stamps;
}

struct TCachedDatabase {
    std::string Key;
    TDbSpace* Space = nullptr;
    std::vector<std::string> Files;
    std::vector<TFileStamp> Stamps;
};

struct TDatabaseCache {
    std::mutex Lock;
    std::vector<TCachedDatabase> Idle;  // oldest first
};

TDatabaseCache& Cache() {
    static TDatabaseCache* cache = new TDatabaseCache;  // lives until exit; emptied at shut-down
    return *cache;
}

// Takes the idle context of key out of the cache when its files are
// unchanged (entry then holds it, with fresh stamps); a context whose files
// changed is closed. False when there is none to take.
bool TakeCached(const std::string& key, TCachedDatabase& taken) {
    TDatabaseCache& cache = Cache();
    std::lock_guard lock(cache.Lock);
    for (size_t i = 0; i < cache.Idle.size(); ++i) {
        if (cache.Idle[i].Key != key) continue;
        TCachedDatabase entry = std::move(cache.Idle[i]);
        cache.Idle.erase(cache.Idle.begin() + static_cast<std::ptrdiff_t>(i));
        std::vector<TFileStamp> now = StampsOf(entry.Files);
        if (now != entry.Stamps) {
            DestroyContext(entry.Space);
            return false;
        }
        taken = std::move(entry);
        return true;
    }
    return false;
}

void GiveBack(TCachedDatabase entry) {
    TDatabaseCache& cache = Cache();
    std::lock_guard lock(cache.Lock);
    for (const TCachedDatabase& idle : cache.Idle) {
        if (idle.Key == entry.Key) {
            DestroyContext(entry.Space);  // one idle context per database is enough
            return;
        }
    }
    if (cache.Idle.size() >= kMaxCachedDatabases) {
        DestroyContext(cache.Idle.front().Space);
        cache.Idle.erase(cache.Idle.begin());
    }
    cache.Idle.push_back(std::move(entry));
}

// S3: the first posting of a term (upper-cased, cut to 254 bytes) that exists
// as it stands. False when the term is absent or has no postings.
bool FirstPosting(TDbSpace& space, std::string_view term, int32_t& mfn, int32_t& tag, int32_t& occ) {
    char buffer[kTermBytes + 2] = {};
    const std::string key = TruncateUtf8(Utf8UpperCase(term), kTermBytes);
    std::memcpy(buffer, key.data(), key.size());
    if (FindTerm(space, buffer, true) != kOk || PostingTotal(space) <= 0 || NextPosting(space) != kOk) return false;
    mfn = PostingField(space, 1);
    tag = PostingField(space, 2);
    occ = PostingField(space, 3);
    return true;
}

// S4: d term d c rest; false when the closing d is missing or ends the text.
bool SplitDelimitedTerm(std::string_view text, std::string_view& term, std::string_view& rest) {
    if (text.empty()) return false;
    const size_t close = text.find(text[0], 1);
    if (close == std::string_view::npos || close + 1 >= text.size()) return false;
    term = text.substr(1, close - 1);
    rest = text.substr(close + 2);
    return true;
}

bool AcceptedRead(int32_t code) { return code == kOk || code == kRecordDeleted || code == kRecordLockedByOther; }

std::string OccurrenceText(TDbSpace& space, int32_t tag, int32_t occ) {
    const int32_t index = SlotFieldIndex(space, 0, tag, occ);
    return TextOrEmpty(SlotField(space, 0, index, ""));
}

// "D" name "," ("@" mfn "," format | d term d c format).
void FormatOtherRecord(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos || comma + 1 >= rest.size()) return;
    const std::string_view choice = rest.substr(comma + 1);
    TCounterGuard counter;
    TDatabaseLease db;
    if (!db.Open(rest.substr(0, comma), call.Context)) return;
    TDbSpace& space = *db.Space();
    int32_t mfn = 0;
    int32_t tag = 0;
    int32_t occ = 0;
    std::string_view format;
    if (choice[0] == '@') {
        const size_t second = choice.find(',', 2);
        if (second == std::string_view::npos || second + 1 >= choice.size()) return;
        mfn = DecimalOr(choice.substr(1, second - 1), 0);
        format = choice.substr(second + 1);
    } else if (choice[0] == ',') {
        return;
    } else {
        std::string_view term;
        if (!SplitDelimitedTerm(choice, term, format)) return;
        if (!FirstPosting(space, term, mfn, tag, occ)) mfn = 0;
    }
    if (mfn < 1 || format.empty()) return;
    if (!AcceptedRead(ReadRecordIntoSlot(space, 0, mfn))) return;
    if (format == "*" && tag >= 1 && occ >= 1) {
        call.Result = OccurrenceText(space, tag, occ);
        return;
    }
    if (format == "*") return;  // "*" names a field only in the term form
    if (!LoadNestedFormat(space, db.Folder(9), format, false)) return;
    RunNestedFormat(space);
    call.Result = space.OutputText != nullptr ? space.OutputText : "";
}

// The database selector "4" opened last, kept for the rest of the outer run
// that opened it: a repeat group calls it at each of its passes, and the
// parameter file and the files' stamps need not be read at each one.
struct TRunDatabase {
    uint64_t Run = 0;
    std::string Name;
    std::unique_ptr<TDatabaseLease> Lease;
    bool InUse = false;  // lent to a call in progress (a nested call opens its own)
};

TRunDatabase& RunDatabase() {
    static TRunDatabase* kept = new TRunDatabase;  // lives until exit; emptied at shut-down
    return *kept;
}

// Lends the kept database for a call of selector "4"; gives it back when it
// goes out of scope.
class TRunDatabaseUse {
public:
    explicit TRunDatabaseUse(TDbSpace* space) : space_(space) {
        if (space_ != nullptr) RunDatabase().InUse = true;
    }
    ~TRunDatabaseUse() {
        if (space_ != nullptr) RunDatabase().InUse = false;
    }
    TRunDatabaseUse(const TRunDatabaseUse&) = delete;
    TRunDatabaseUse& operator=(const TRunDatabaseUse&) = delete;
    TDbSpace* Space() const { return space_; }

private:
    TDbSpace* space_;
};

// The caller's database for selector "4": the one kept for this run, else
// opened (and kept in place of the one kept before); nullptr when it does
// not open. A call made while the kept one is lent, or from outside a run,
// gets a lease of its own (own).
TDbSpace* OlderVersionDatabase(const TDbSpace* caller, std::unique_ptr<TDatabaseLease>& own, std::string& formatFolder) {
    TRunDatabase& kept = RunDatabase();
    const uint64_t run = FormatUnit().OuterRunsStarted;
    const std::string name = DatabaseNameOf(caller);
    // A call from outside a run keeps nothing.
    const bool keep = !kept.InUse && FormatUnit().CurrentOutputContext != nullptr;
    if (keep && kept.Lease != nullptr && kept.Run == run && kept.Name == name) {
        formatFolder = kept.Lease->Folder(9);
        return kept.Lease->Space();
    }
    auto lease = std::make_unique<TDatabaseLease>();
    ++FormatUnit().Work.OlderVersionOpens;
    if (!lease->Open("", caller)) return nullptr;
    formatFolder = lease->Folder(9);
    TDbSpace* space = lease->Space();
    if (!keep) {
        own = std::move(lease);
    } else {
        kept.Lease = std::move(lease);
        kept.Run = run;
        kept.Name = name;
    }
    return space;
}

// "4" [n] ["," format]: the count of earlier versions, or one formatted.
void FormatOlderVersion(UniforCall& call) {
    if (call.Context == nullptr) return;
    const int32_t mfn = SlotMfn(*call.Context, call.Slot);
    const std::string_view rest = call.Rest();
    const size_t comma = rest.find(',');
    std::string_view n = rest.substr(0, comma);
    const std::string_view format = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (n.empty() && format.empty()) n = "*";
    if (mfn < 1) return;
    TCounterGuard counter;
    std::unique_ptr<TDatabaseLease> own;
    std::string formatFolder;
    TDbSpace* const opened = OlderVersionDatabase(call.Context, own, formatFolder);
    if (opened == nullptr) return;
    const TRunDatabaseUse use(own == nullptr ? opened : nullptr);
    TDbSpace& space = *opened;
    int32_t steps = 0;
    if (n == "*") {
        while (true) {
            const int32_t code = ReadOlderVersionIntoSlot(space, 0, mfn, steps + 1);
            if (code != kOk && code != kRecordDeleted) break;
            ++steps;
        }
        if (format.empty()) {
            call.Result = std::to_string(steps);
            return;
        }
    } else {
        steps = DecimalOr(n, n.empty() && call.RepeatNumber == 0 ? 1 : call.RepeatNumber);
    }
    if (format.empty() || steps < 1) return;
    const int32_t code = ReadOlderVersionIntoSlot(space, 0, mfn, steps);
    if (code != kOk && code != kRecordDeleted) return;
    if (!LoadNestedFormat(space, formatFolder, format, false)) return;
    RunNestedFormat(space);
    call.Result = space.OutputText != nullptr ? space.OutputText : "";
}

// "7" name "," d term d c format: every record of the term.
void FormatTermRecords(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos || comma + 1 >= rest.size()) return;
    std::string_view term;
    std::string_view format;
    if (!SplitDelimitedTerm(rest.substr(comma + 1), term, format) || term.empty()) return;
    TCounterGuard counter;
    TDatabaseLease db;
    if (!db.Open(rest.substr(0, comma), call.Context)) return;
    TDbSpace& space = *db.Space();
    const bool fieldsOnly = format == "*";
    if (!fieldsOnly && !LoadNestedFormat(space, db.Folder(9), format, true)) return;
    struct TFirst {
        int32_t Mfn, Tag, Occ;
    };
    std::vector<TFirst> records;
    char buffer[kTermBytes + 2] = {};
    const std::string key = TruncateUtf8(Utf8UpperCase(term), kTermBytes);
    std::memcpy(buffer, key.data(), key.size());
    if (FindTerm(space, buffer, true) != kOk || PostingTotal(space) <= 0) return;
    while (NextPosting(space) == kOk) {
        const int32_t mfn = PostingField(space, 1);
        if (records.empty() || records.back().Mfn != mfn) {
            records.push_back({mfn, PostingField(space, 2), PostingField(space, 3)});
        }
    }
    std::string out;
    for (const TFirst& record : records) {
        if (!AcceptedRead(ReadRecordIntoSlot(space, 0, record.Mfn))) continue;
        if (fieldsOnly) {
            out += OccurrenceText(space, record.Tag, record.Occ) + "\r\n";
        } else if (RunNestedFormat(space) == 0 && space.OutputText != nullptr) {
            out += space.OutputText;
        }
    }
    call.Result = std::move(out);
}

constexpr UniforSelector kRows[] = {
    {"D", FormatOtherRecord},   // format a record of another database
    {"4", FormatOlderVersion},  // count or format earlier versions
    {"7", FormatTermRecords},   // format every record of a term
};

}  // namespace

TDatabaseLease::~TDatabaseLease() {
    if (space_ != nullptr) GiveBack({std::move(key_), space_, std::move(files_), std::move(stamps_)});
}

bool TDatabaseLease::Open(std::string_view name, const TDbSpace* caller) {
    name_ = name.empty() ? DatabaseNameOf(caller) : std::string(name);
    if (!IsPlainName(name_)) return false;
    TPList list;
    if (LoadSelectorParFile(name_, list) != 0) return false;
    for (int32_t i = 0; i < 11 && i < list.Count; ++i) folders_[i] = TextOrEmpty(list.Get(i));
    const std::string mstPath = folders_[0] + name_;
    const std::string invPath = folders_[1] + name_;
    key_ = ToLinuxPath(mstPath) + '\n' + ToLinuxPath(invPath);
    if (TCachedDatabase cached; TakeCached(key_, cached)) {
        space_ = cached.Space;
        files_ = std::move(cached.Files);
        stamps_ = std::move(cached.Stamps);
        return true;
    }
    // Stamps taken before the files are opened: a change made while they
    // open makes the next lease open them afresh.
    files_ = DatabaseFiles(mstPath, invPath);
    stamps_ = StampsOf(files_);
    TDbSpace* space = CreateContext();
    if (space == nullptr) return false;
    const int32_t inverted = OpenInvertedFile(*space, invPath.c_str(), kInvModeRead);
    const int32_t master = OpenMasterFile(*space, mstPath.c_str(), kOtherSlots, MasterOpenMode::kReadShared);
    if (inverted != kOk || master != kOk) {
        DestroyContext(space);
        return false;
    }
    CopyGlobalTables(*space);
    space_ = space;
    return true;
}

const std::string& TDatabaseLease::Folder(size_t n) const {
    static const std::string empty;
    return n < 11 ? folders_[n] : empty;
}

std::string DatabaseNameOf(const TDbSpace* context) {
    if (context == nullptr || context->MstPath == nullptr) return {};
    const std::string_view path = context->MstPath;
    const size_t cut = path.find_last_of("\\:/");
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool LoadNestedFormat(TDbSpace& space, const std::string& formatFolder, std::string_view format, bool ansiName) {
    std::string text;
    if (!format.empty() && format[0] == '@') {
        const std::string_view name = format.substr(1);
        if (!IsNameBelowFolder(name)) return false;
        text = "@" + formatFolder + (ansiName ? Utf8ToAnsi(name) : std::string(name));
    } else if (!format.empty() && format[0] == '!') {
        text = std::string(format);
    } else {
        text = "!" + std::string(format);
    }
    return LoadFormatText(space, text.c_str()) == 0;
}

int32_t RunNestedFormat(TDbSpace& space) {
    FormatUnitState& unit = FormatUnit();
    const uint8_t nested = unit.NestedFormatFlag;
    unit.NestedFormatFlag = 1;
    const int32_t code = RunFormat(&space, 0, 1, 2, "TOLMA64");
    unit.NestedFormatFlag = nested;
    return code;
}

TCounterGuard::TCounterGuard() : saved_(FormatUnit().FormatCounter) {}
TCounterGuard::~TCounterGuard() { FormatUnit().FormatCounter = saved_; }

void CloseOtherDatabaseCache() noexcept {
    RunDatabase().Lease.reset();  // given back to the cache, closed below
    TDatabaseCache& cache = Cache();
    std::lock_guard lock(cache.Lock);
    for (TCachedDatabase& entry : cache.Idle) DestroyContext(entry.Space);
    cache.Idle.clear();
}

UniforSelectorTable OtherDatabaseSelectors() { return kRows; }

}  // namespace tolma
