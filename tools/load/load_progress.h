// The progress record of loads into one database, "DB.loaded" beside it: for
// each input file loaded, where its records were written and the character
// set it was read in, so that loading the file again (a retry after a
// failure or a kill, or by mistake) adds none of its records twice, whatever
// other writers of the database did meanwhile. A file is known by its size
// and a hash of its first and last 64 KiB, not by its name. Two kinds of
// line:
//   FIRST-MFN SIZE HASH set=SET PATH
//     the file's line, appended and synced before its first record is
//     written: FIRST-MFN is the next MFN of the database at that moment, so
//     every record of the file lies at that MFN or after it (HASH 16 hex
//     digits; SET the word of --encoding, "auto" without it; PATH as given
//     when the file was first loaded, for people). Lines written before the
//     set was noted lack "set=SET " and name no set.
//   record NUMBER at MFN of SIZE HASH
//     the file's record NUMBER (its place in the file, counted from 1 over
//     every record, damaged ones included) got MFN, which is not the MFN
//     after the one its record before got (another writer took MFNs between
//     them, or it is the file's first record and did not get FIRST-MFN).
//     Appended once the record is written; synced with the database's files.
// Every other record of the file lies at the MFN after the one before it.
// The file is made with the database's group and permission bits (its owner
// too when root makes it), whatever the umask, so that every user who may
// write the database may resume its load (appending works where a rename
// onto another user's file does not: a sticky folder).
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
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
    ~TLoadProgress();
    TLoadProgress(const TLoadProgress&) = delete;
    TLoadProgress& operator=(const TLoadProgress&) = delete;

    // The MFN from which an earlier load wrote the file's records; 0 when
    // the file was never loaded. set: the character set that load named
    // (empty when its line names none).
    int32_t FirstMfn(const TFileIdentity& file, std::string& set) const;
    // The MFNs of the file's records noted by "record" lines: record number
    // -> MFN.
    std::unordered_map<int64_t, int32_t> Places(const TFileIdentity& file) const;

    // Notes that the file's records are written from firstMfn on, read in
    // set, and appends its line to the record (synced); false with the
    // reason (the step that failed and its error) when it cannot be saved.
    bool Note(const TFileIdentity& file, const std::string& path, int32_t firstMfn, const std::string& set,
              std::string& error);
    // Appends the "record" line of the file's record number `record`, written
    // at mfn (not synced); false with the reason when it cannot be written.
    bool NotePlace(const TFileIdentity& file, int64_t record, int32_t mfn, std::string& error);

    const std::string& Path() const noexcept { return Path_; }

private:
    struct TEntry {
        int32_t FirstMfn = 0;
        TFileIdentity File;
        std::string Set;
        std::string Name;
    };
    struct TPlace {
        TFileIdentity File;
        int64_t Record = 0;
        int32_t Mfn = 0;
    };
    bool ParsePlace(const std::string& line);
    bool Append(std::string line, bool sync, std::string& error);

    std::string Path_;
    std::vector<TEntry> Entries_;
    std::vector<TPlace> Places_;
    int Fd_ = -1;  // open for appending once a line was written
};

}  // namespace tolma_load
