// tolma_dump: prints a database for people and tests: the control record, and
// for every record its cross-reference entry, status, versions and (with -f)
// fields. Damaged records are reported with their code and the dump goes on.
// Then the master file's invariants are checked (entries, back chains,
// current versions, next-record offset, flags) and any broken one is named.
//
//   tolma_dump [-f] [-a] [-r FROM-TO] [-i [-x INDEX [--stem] [--alphabet TABLE]]] DATABASE
//     -f        print the fields of every version printed
//     -a        print every version, not only the newest
//     -r A-B    only MFNs A to B
//     -i        also check the inverted file's invariants (key order, leaf
//               chain, every leaf-chain term found by descent from the root,
//               totals, posting order, logical end) and report them; what a
//               stopped writer left unfinished is reported as such
//     -x INDEX  with -i, also compare every record with the postings the
//               inverted file holds for it: those that the index definition
//               INDEX (path without extension: INDEX.fst or .ifs, with
//               INDEX.stw and INDEX.fold when present) gives the record's
//               actualized version, a missing one or one it does not give
//               named; --stem and --alphabet TABLE as the records were indexed
//               (tolma_load's options of those names; a site's gateway
//               indexes by its [MAIN] ACTABPATH table, without stems)
// The checks read the files at one committed state of the database, as a
// search does, so that a writer committing beside the dump changes nothing
// they read. DATABASE is the path without extension. Exit status: 0 when
// every record read and the files checked clean, 1 when something was
// damaged, 2 on a usage or open error, or when writers changed the database
// under every try of the checks.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <iterator>
#include <string>
#include <string_view>

#include "engine/actualize/record_postings_check.h"
#include "engine/foundation/text_list.h"
#include "engine/storage/committed_state.h"
#include "engine/storage/master_file.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/master_check.h"
#include "engine/storage/record_codec.h"
#include "include/tolma64.h"

namespace {

using tolma::TShelf;

std::string FlagNames(int32_t flags, bool leader) {
    struct Bit { int32_t bit; const char* name; };
    static const Bit kXrf[] = {{tolma::XRF_DELETED, "deleted"}, {tolma::XRF_ABSENT, "absent"},
                               {tolma::XRF_NOT_ACTUALIZED, "not-actualized"}, {tolma::XRF_LOCKED, "locked"}};
    static const Bit kRec[] = {{tolma::REC_DELETED, "deleted"}, {tolma::REC_NOT_ACTUALIZED, "not-actualized"},
                               {tolma::REC_CURRENT, "current"}};
    std::string out;
    const Bit* bits = leader ? kRec : kXrf;
    const size_t count = leader ? std::size(kRec) : std::size(kXrf);
    for (size_t i = 0; i < count; ++i) {
        if (flags & bits[i].bit) {
            if (!out.empty()) out += ' ';
            out += bits[i].name;
        }
    }
    return out;
}

const char* CodeText(int32_t code) {
    switch (code) {
        case -140: return "MFN out of range";
        case -141: return "record damaged";
        case -201: return "no older version";
        case -400: return "master file not open or unreadable";
        case -603: return "logically deleted";
        case -605: return "physically absent";
        default: return "error";
    }
}

void PrintVersion(TDbSpace* space, bool fields) {
    const TShelf& shelf = space->MasterFile->Shelves[0];
    const tolma::TRecordLeader& l = shelf.Leader;
    std::printf("  version %d  back %" PRId64 "  length %d  fields %d  status 0x%02x [%s]\n", l.Version,
                tolma::JoinOffset(l.BackOffsetLow, l.BackOffsetHigh), l.RecordLength, l.FieldCount,
                static_cast<unsigned>(l.Status), FlagNames(l.Status, true).c_str());
    if (!fields) return;
    for (int32_t i = 1; i <= Tolmanfields(space, 0); ++i)
        std::printf("    %d: %s\n", Tolmafldtag(space, 0, i), Tolmafield(space, 0, i, nullptr));
}

bool ParseRange(const char* text, int32_t& from, int32_t& to) {
    char* end = nullptr;
    long a = std::strtol(text, &end, 10);
    if (end == text || *end != '-') return false;
    const char* second = end + 1;
    long b = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || a < 1 || b < a || b > INT32_MAX) return false;
    from = static_cast<int32_t>(a);
    to = static_cast<int32_t>(b);
    return true;
}

// The checks of the master file and, with -i, of the inverted file, made at
// one committed state of the database (as a search reads it): a writer
// committing beside the dump changes nothing they read, so that they report
// only what is wrong in the files at rest.
struct TChecks {
    TDbSpace* Space = nullptr;
    bool Inverted = false;
    tolma::TMasterCheckReport Master;
    tolma::TInvertedCheckReport Index;
    tolma::TRecordPostingsReport Records;
};

int32_t RunChecks(void* argument, int32_t /*state*/) {
    TChecks& checks = *static_cast<TChecks*>(argument);
    checks.Master = tolma::CheckMasterFile(*checks.Space);
    if (checks.Inverted) checks.Records = tolma::CheckRecordPostings(*checks.Space, 0, checks.Index);
    return 0;
}

// How the records were indexed (-x, --stem, --alphabet).
struct TIndexing {
    const char* Index = nullptr;
    bool Stem = false;
    std::string Alphabet;
};

// Loads the character tables (the built-in ones, or the alphabet table named,
// which the library takes by its path without ".tab") and the index
// definition into space; false with a message when one cannot be read.
bool LoadIndexing(TDbSpace& space, const TIndexing& indexing) {
    if (indexing.Alphabet.empty()) {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    } else {
        constexpr std::string_view kExtension = ".tab";
        const std::string& file = indexing.Alphabet;
        const std::string base = file.size() > kExtension.size() && file.ends_with(kExtension)
                                     ? file.substr(0, file.size() - kExtension.size())
                                     : file;
        const int fd = ::open((base + std::string(kExtension)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "tolma_dump: the alphabet table %s.tab cannot be read\n", base.c_str());
            return false;
        }
        ::close(fd);
        tolma_uatab_init(nullptr, nullptr, base.c_str(), nullptr, nullptr);
    }
    const std::string stw = std::string(indexing.Index) + ".stw";
    const int fd = ::open(stw.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    TolmaInitInvContext(&space, indexing.Index, fd >= 0 ? indexing.Index : nullptr, 0, 0, indexing.Stem ? 1 : 0);
    if (space.FstAllFormats == nullptr || space.FstAllFormats->Count == 0) {
        std::fprintf(stderr, "tolma_dump: the index definition %s cannot be read\n", indexing.Index);
        return false;
    }
    return true;
}

// The comparison of the records with their postings, when it was made.
bool ReportRecords(const tolma::TRecordPostingsReport& records) {
    if (!records.Compared) {
        std::printf("records' postings: not compared (-x names the index definition)\n");
        return true;
    }
    std::printf("records' postings: %" PRId64 " records compared: ", records.Records);
    if (records.Ok()) {
        std::printf("they agree\n");
        return true;
    }
    std::printf("%" PRId64 " differ, %" PRId64 " postings of no record: DAMAGED\n", records.Differing,
                records.Strays);
    std::printf("%s", records.Text().c_str());
    return false;
}

// Checks at one committed state: the master file's invariants and, when
// inverted, the inverted file's (opened first). Answers 0 when they hold, 1
// when one is broken (or the inverted file cannot be opened), 2 when writers
// kept changing the database under every try.
int CheckFiles(TDbSpace& space, const char* path, bool inverted, const TIndexing& indexing) {
    const bool opened = inverted && Tolmainitterm(&space, path) == 0;
    if (opened && indexing.Index != nullptr && !LoadIndexing(space, indexing)) return 2;
    std::fprintf(stderr, "tolma_dump: checking the master file%s\n", opened ? " and the inverted file" : "");
    TChecks checks;
    checks.Space = &space;
    checks.Inverted = opened;
    constexpr int kTries = 3;
    int32_t rc = -1;
    for (int attempt = 0; attempt < kTries && rc != 0; ++attempt) rc = tolma::RunAtOneCommit(space, RunChecks, &checks);
    if (rc != 0) {
        std::printf("the files could not be checked at one committed state: writers changed the database under "
                    "every try; run the check again\n");
        return 2;
    }
    const tolma::TMasterCheckReport& master = checks.Master;
    std::printf("master file: %" PRId64 " records, %" PRId64 " versions: %s\n", master.Records, master.Versions,
                master.Ok() ? "clean" : "DAMAGED");
    if (!master.Ok()) std::printf("%s", master.Text().c_str());
    bool ok = master.Ok();
    if (inverted && !opened) {
        std::printf("inverted file: cannot be opened\n");
        ok = false;
    } else if (inverted) {
        const tolma::TInvertedCheckReport& index = checks.Index;
        std::printf("inverted file: %" PRId64 " terms, %" PRId64 " postings, %" PRId64 " leaves, %" PRId64
                    " index nodes, %" PRId64 " blocks: %s\n",
                    index.Terms, index.Postings, index.Leaves, index.IndexNodes, index.Blocks,
                    index.Ok() ? "invariants hold" : "DAMAGED");
        if (!index.Ok()) std::printf("%s", index.Text().c_str());
        ok = ok && index.Ok();
        if (index.Ok()) ok = ReportRecords(checks.Records) && ok;
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool fields = false;
    bool allVersions = false;
    bool checkInverted = false;
    TIndexing indexing;
    int32_t from = 1;
    int32_t to = INT32_MAX;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-f") == 0) {
            fields = true;
        } else if (std::strcmp(argv[i], "-a") == 0) {
            allVersions = true;
        } else if (std::strcmp(argv[i], "-i") == 0) {
            checkInverted = true;
        } else if (std::strcmp(argv[i], "-x") == 0 && i + 1 < argc) {
            indexing.Index = argv[++i];
        } else if (std::strcmp(argv[i], "--stem") == 0) {
            indexing.Stem = true;
        } else if (std::strcmp(argv[i], "--alphabet") == 0 && i + 1 < argc) {
            indexing.Alphabet = argv[++i];
        } else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
            if (!ParseRange(argv[++i], from, to)) {
                std::fprintf(stderr, "tolma_dump: bad range %s (expected FROM-TO)\n", argv[i]);
                return 2;
            }
        } else if (argv[i][0] != '-' && path == nullptr) {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (path == nullptr || (indexing.Index == nullptr && (indexing.Stem || !indexing.Alphabet.empty())) ||
        (indexing.Index != nullptr && !checkInverted)) {
        std::fprintf(stderr,
                     "usage: tolma_dump [-f] [-a] [-r FROM-TO] [-i [-x INDEX [--stem] [--alphabet TABLE]]] DATABASE "
                     "(paths without extension)\n");
        return 2;
    }
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitmst(space, path, 1) != 0) {
        std::fprintf(stderr, "tolma_dump: cannot open %s.mst and %s.xrf\n", path, path);
        Tolmaclose(space);
        return 2;
    }
    const int32_t next = Tolmamaxmfn(space);
    if (next < 1) {
        std::fprintf(stderr, "tolma_dump: cannot read the control record of %s.mst\n", path);
        Tolmaclose(space);
        return 2;
    }
    const TMasterControlRecord& c = space->MasterFile->Control;
    std::printf("database %s\n", path);
    std::printf("control: next MFN %d  append offset %" PRId64 "  parts %d  MFNs per part %d  lock %d\n", c.NextMfn,
                tolma::JoinOffset(c.NextOffsetLow, c.NextOffsetHigh), c.PartCount, c.MfnsPerPart, c.DbLock);
    std::printf("records: %d\n", next - 1);

    const int32_t last = static_cast<int32_t>(std::min<int64_t>(to, next - 1));
    const int64_t total = last >= from ? static_cast<int64_t>(last) - from + 1 : 0;
    int64_t damaged = 0;
    int64_t done = 0;
    for (int32_t mfn = from; mfn <= last; ++mfn, ++done) {
        if (total > 20000 && done > 0 && done % 20000 == 0)
            std::fprintf(stderr, "tolma_dump: %" PRId64 " of %" PRId64 " records\n", done, total);
        const int32_t rc = TolmaRecord(space, 0, mfn);
        const TXrfEntry& x = space->LastXrf;
        std::printf("mfn %d  offset %" PRId64 "  flags 0x%02x [%s]", mfn, tolma::JoinOffset(x.OffsetLow, x.OffsetHigh),
                    static_cast<unsigned>(x.Flags), FlagNames(x.Flags, false).c_str());
        if (rc != 0 && rc != -603) {
            std::printf("  %d %s\n", rc, CodeText(rc));
            if (rc != -605) ++damaged;
            continue;
        }
        const int32_t versions = space->MasterFile->Shelves[0].Leader.Version;
        std::printf("  versions %d\n", versions);
        PrintVersion(space, fields);
        if (!allVersions) continue;
        for (int32_t steps = 1;; ++steps) {
            const int32_t back = TolmaRecordBack(space, 0, mfn, steps);
            if (back == -201) break;
            if (back != 0 && back != -603) {
                std::printf("  version behind %d steps: %d %s\n", steps, back, CodeText(back));
                ++damaged;
                break;
            }
            PrintVersion(space, fields);
        }
    }
    if (damaged > 0) std::printf("damaged: %" PRId64 "\n", damaged);
    const int checked = CheckFiles(*space, path, checkInverted, indexing);
    Tolmaclose(space);
    if (checked == 2) return 2;
    return damaged > 0 || checked != 0 ? 1 : 0;
}
