// The progress record of loads into one database, "DB.loaded" beside it: for
// each input file loaded, the MFN its first record was given and the
// character set it was read in, so that loading the file again (a retry after
// a failure, or by mistake) adds none of its records twice. A file is known by
// its size and a hash of its first and last 64 KiB, not by its name. One line
// per file:
//   FIRST-MFN SIZE HASH set=SET PATH
// (HASH 16 hex digits; SET the word of --encoding, "auto" without it; PATH as
// given when the file was first loaded, for people). Lines written before
// the set was noted lack "set=SET " and name no set. Each line is appended
// and synced; the file is made with the database's group and permission bits
// (its owner too when root makes it), whatever the umask, so that every user
// who may write the database may resume its load (appending works where a
// rename onto another user's file does not: a sticky folder).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolma_load {

struct TFileIdentity {
    int64_t Size = -1;
    uint64_t Hash = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of a file's contents; Size -1 when it cannot be read.
TFileIdentity IdentifyFile(const std::string& path);

class TLoadProgress {
public:
    // Reads database + ".loaded" when it exists (lines that do not parse are dropped).
    explicit TLoadProgress(const std::string& database);

    // The MFN that the file's first record was given by an earlier load; 0
    // when the file was never loaded. set: the character set that load named
    // (empty when its line names none).
    int32_t FirstMfn(const TFileIdentity& file, std::string& set) const;
    // Notes that the file's records are written from firstMfn on, read in
    // set, and appends its line to the record (synced); false with the
    // reason (the step that failed and its error) when it cannot be saved.
    bool Note(const TFileIdentity& file, const std::string& path, int32_t firstMfn, const std::string& set,
              std::string& error);

    const std::string& Path() const noexcept { return Path_; }

private:
    struct TEntry {
        int32_t FirstMfn = 0;
        TFileIdentity File;
        std::string Set;
        std::string Name;
    };
    std::string Path_;
    std::vector<TEntry> Entries_;
};

}  // namespace tolma_load
