// tolma_dump: prints a database for people and tests: the control record, and
// for every record its cross-reference entry, status, versions and (with -f)
// fields. Damaged records are reported with their code and the dump goes on.
// Then the master file's invariants are checked (entries, back chains,
// current versions, next-record offset, flags) and any broken one is named.
//
//   tolma_dump [-f] [-a] [-r FROM-TO] [-i] DATABASE
//     -f        print the fields of every version printed
//     -a        print every version, not only the newest
//     -r A-B    only MFNs A to B
//     -i        also check the inverted file's invariants (key order, leaf
//               chain, every leaf-chain term found by descent from the root,
//               totals, posting order, logical end) and report them; what a
//               stopped writer left unfinished is reported as such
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
#include <iterator>
#include <string>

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
};

int32_t RunChecks(void* argument, int32_t /*state*/) {
    TChecks& checks = *static_cast<TChecks*>(argument);
    checks.Master = tolma::CheckMasterFile(*checks.Space);
    if (checks.Inverted) checks.Index = tolma::CheckInvertedFile(*checks.Space);
    return 0;
}

// Checks at one committed state: the master file's invariants and, when
// inverted, the inverted file's (opened first). Answers 0 when they hold, 1
// when one is broken (or the inverted file cannot be opened), 2 when writers
// kept changing the database under every try.
int CheckFiles(TDbSpace& space, const char* path, bool inverted) {
    const bool opened = inverted && Tolmainitterm(&space, path) == 0;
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
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool fields = false;
    bool allVersions = false;
    bool checkInverted = false;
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
    if (path == nullptr) {
        std::fprintf(stderr, "usage: tolma_dump [-f] [-a] [-r FROM-TO] [-i] DATABASE (path without extension)\n");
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
    const int checked = CheckFiles(*space, path, checkInverted);
    Tolmaclose(space);
    if (checked == 2) return 2;
    return damaged > 0 || checked != 0 ? 1 : 0;
}
