// tolma_load: writes the records of ISO 2709 or text-dump files into a
// database and indexes them, through the library's exported calls only.
//
//   tolma_load [--bulk] [--stem] [--locks DIR] [--durability LEVEL] DB INDEX FILE...
//     DB         the database (path without extension); created when it has
//                no master file yet; its inverted file is DB too
//     INDEX      the index definition (path without extension: INDEX.fst or
//                INDEX.ifs) and its stop words (INDEX.stw, when present)
//     FILE       ISO 2709 (subfields marked by byte 31 or "^") or a text dump
//                ("#tag: text" lines, "*****" after each record)
//     --bulk     write the records first and actualize them in lists of
//                20000 (TolmaRecIfUpdateListTime: one pass over the inverted
//                file for each list) instead of one guarded write with
//                actualization per record (TolmaRecUpdateTime)
//     --stem     cut word terms to their stems
//     --locks    the folder of the named mutexes' lock files
//     --durability  none, ordered or full: how far the writes are forced to
//                disk (TolmaDurability); the library's configured level when
//                not given
// A progress line on standard error shows the records written, records per
// second and the time left. Exit status 0 when every record was written and
// indexed, 1 when a file or record failed (the message names it; the records
// before it stay written and indexed), 2 on a usage error.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/tolma64.h"
#include "tools/load/record_input.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWaitSeconds = 60;
constexpr int32_t kBulkList = 20000;

struct TOptions {
    bool Bulk = false;
    bool Stem = false;
    const char* Locks = nullptr;
    int32_t Durability = -1;
    std::string Db;
    std::string Index;
    std::vector<std::string> Files;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: tolma_load [--bulk] [--stem] [--locks DIR] [--durability none|ordered|full] DB INDEX "
                 "FILE...\n");
    return 2;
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
        if (a == "--bulk") {
            o.Bulk = true;
        } else if (a == "--stem") {
            o.Stem = true;
        } else if (a == "--locks" && i + 1 < argc) {
            o.Locks = argv[++i];
        } else if (a == "--durability" && i + 1 < argc) {
            o.Durability = DurabilityLevel(argv[++i]);
            if (o.Durability < 0) return false;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() < 3) return false;
    o.Db = plain[0];
    o.Index = plain[1];
    o.Files.assign(plain.begin() + 2, plain.end());
    return true;
}

// The progress line: records, records per second and the time left, judged by
// the share of the input's bytes read.
class TProgress {
public:
    explicit TProgress(int64_t totalBytes) : Total_(totalBytes) {}
    void Update(int64_t records, int64_t bytesDone, bool last = false) {
        const auto now = Clock::now();
        if (!last && now - Shown_ < std::chrono::milliseconds(500)) return;
        Shown_ = now;
        const double seconds = std::chrono::duration<double>(now - Start_).count();
        const double rate = seconds > 0 ? records / seconds : 0;
        const double share = Total_ > 0 ? static_cast<double>(bytesDone) / static_cast<double>(Total_) : 1;
        const double left = share > 0 && share < 1 ? seconds * (1 - share) / share : 0;
        std::fprintf(stderr, "\r%lld records, %.0f records/s, %.0f s left   ", static_cast<long long>(records), rate,
                     left);
        if (last) std::fprintf(stderr, "\n");
        std::fflush(stderr);
    }

private:
    int64_t Total_;
    Clock::time_point Start_ = Clock::now();
    Clock::time_point Shown_{};
};

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

class TLoader {
public:
    explicit TLoader(const TOptions& o) : O_(o) {}
    ~TLoader() {
        if (Pending_ != nullptr) TolmaIntListFree(Pending_);
        if (Space_ != nullptr) Tolmaclose(Space_);
    }

    bool Open() {
        if (!FileExists(O_.Db + ".mst") && TolmainitNewDB(O_.Db.c_str()) != 0) {
            std::fprintf(stderr, "tolma_load: %s: cannot create the database\n", O_.Db.c_str());
            return false;
        }
        Space_ = Tolmainit();
        if (Space_ == nullptr || Tolmainitmst(Space_, O_.Db.c_str(), 3) != 0 ||
            Tolmainitterm(Space_, O_.Db.c_str()) != 0) {
            std::fprintf(stderr, "tolma_load: %s: cannot open the database\n", O_.Db.c_str());
            return false;
        }
        bool definition = false;
        for (const char* ext : {".fst", ".FST", ".ifs", ".IFS"}) definition = definition || FileExists(O_.Index + ext);
        if (!definition) {
            std::fprintf(stderr, "tolma_load: %s: no index definition (.fst or .ifs)\n", O_.Index.c_str());
            return false;
        }
        const std::string stw = O_.Index + ".stw";
        TolmaInitInvContext(Space_, O_.Index.c_str(), FileExists(stw) ? O_.Index.c_str() : nullptr, 0, 0,
                            O_.Stem ? 1 : 0);
        Pending_ = TolmaIntListCreate();
        return Pending_ != nullptr;
    }

    // Writes (and indexes) one record; false after a failure, reported.
    bool Write(const std::vector<tolma_load::TInputField>& fields, const std::string& where) {
        Tolmanewrec(Space_, 0);
        for (const auto& f : fields) {
            if (Tolmafldadd(Space_, 0, f.Tag, 0, f.Text.c_str()) != 0) {
                std::fprintf(stderr, "\ntolma_load: %s: field %d cannot be added\n", where.c_str(), f.Tag);
                return false;
            }
        }
        int32_t written = -1;
        int32_t actualized = 0;
        TolmaRecUpdateTime(Space_, 0, 0, O_.Bulk ? 0 : 1, kWaitSeconds, &written, &actualized);
        if (written != 0 || actualized != 0) {
            std::fprintf(stderr, "\ntolma_load: %s: %s failed with %d\n", where.c_str(),
                         written != 0 ? "the write" : "the actualization", written != 0 ? written : actualized);
            return false;
        }
        if (O_.Bulk) {
            TolmaIntListAdd(Pending_, Tolmamfn(Space_, 0));
            if (TolmaIntListCount(Pending_) >= kBulkList) return Flush();
        }
        return true;
    }

    // Actualizes the records written in bulk so far.
    bool Flush() {
        if (TolmaIntListCount(Pending_) == 0) return true;
        const int32_t rc = TolmaRecIfUpdateListTime(Space_, 1, Pending_, 300);
        TolmaIntListFree(Pending_);
        Pending_ = TolmaIntListCreate();
        if (rc != 0) {
            std::fprintf(stderr, "\ntolma_load: actualization of the written records failed with %d\n", rc);
            return false;
        }
        return Pending_ != nullptr;
    }

private:
    const TOptions& O_;
    TDbSpace* Space_ = nullptr;
    TIntList* Pending_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (!ParseOptions(argc, argv, options)) return Usage();
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    if (options.Locks != nullptr) tolma_set_host_folders(options.Locks, nullptr);
    if (options.Durability >= 0) TolmaDurability(options.Durability);
    int64_t totalBytes = 0;
    for (const std::string& file : options.Files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0) totalBytes += st.st_size;
    }
    TLoader loader(options);
    if (!loader.Open()) return 1;
    TProgress progress(totalBytes);
    int64_t records = 0;
    int64_t bytesBefore = 0;
    std::vector<tolma_load::TInputField> fields;
    for (const std::string& file : options.Files) {
        tolma_load::TRecordReader reader;
        if (!reader.Open(file)) {
            std::fprintf(stderr, "\ntolma_load: %s\n", reader.Error().c_str());
            loader.Flush();
            return 1;
        }
        int64_t n = 0;
        while (reader.Next(fields)) {
            ++n;
            if (!loader.Write(fields, file + ": record " + std::to_string(n))) {
                loader.Flush();
                return 1;
            }
            ++records;
            progress.Update(records, bytesBefore + reader.Consumed());
        }
        if (!reader.Error().empty()) {
            std::fprintf(stderr, "\ntolma_load: %s\n", reader.Error().c_str());
            loader.Flush();
            return 1;
        }
        bytesBefore += reader.Size();
    }
    if (!loader.Flush()) return 1;
    progress.Update(records, totalBytes, true);
    return 0;
}
