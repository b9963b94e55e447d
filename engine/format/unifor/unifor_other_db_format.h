// Selectors of the universal function that format records of other
// databases: "D" (one record by MFN or by a term's first posting), "4" (an
// earlier version of the current record) and "7" (every record of a term).
// Also the steps they share with the nested-format and search selectors:
// opening a database named in an argument through a small per-process cache
// of contexts, loading a format into it and running it as a nested call.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable OtherDatabaseSelectors();

// Size and modification time of one file a cached context reads.
struct TFileStamp {
    int64_t Size = -1;
    int64_t Nanos = -1;
    bool operator==(const TFileStamp&) const = default;
};

// Most contexts the cache keeps open between calls.
inline constexpr size_t kMaxCachedDatabases = 8;

// A database context lent for one selector call. The context is exclusive to
// the lease (a nested call that names the same database gets another one);
// the destructor gives it back to the cache. Folder entries are those of the
// database's parameter file.
class TDatabaseLease {
public:
    TDatabaseLease() = default;
    TDatabaseLease(const TDatabaseLease&) = delete;
    TDatabaseLease& operator=(const TDatabaseLease&) = delete;
    ~TDatabaseLease();

    // Opens (or takes from the cache) the database name, or the caller's
    // database when name is empty: its parameter file must read, and both
    // its master file (5 record slots) and inverted file must open. False
    // when any step fails or the name is not a plain name; a damaged
    // parameter file throws SelectorFailure (LoadSelectorParFile).
    bool Open(std::string_view name, const TDbSpace* caller);

    TDbSpace* Space() const { return space_; }
    // Folder entry n (0-based) of the parameter file.
    const std::string& Folder(size_t n) const;
    const std::string& Name() const { return name_; }

private:
    TDbSpace* space_ = nullptr;
    std::string key_;
    std::string name_;
    std::string folders_[11];
    std::vector<std::string> files_;   // the files the context reads
    std::vector<TFileStamp> stamps_;  // their stamps when the context was opened or checked
};

// The database name of a context: the file-name part of its master path.
std::string DatabaseNameOf(const TDbSpace* context);

// Loads format text into the lease's context: "@" + name is a format file of
// the database's format folder (ansiName: the name is converted from UTF-8
// first), "!" + text an inline UTF-8 format, any other text an inline UTF-8
// format too. True when it loaded.
bool LoadNestedFormat(TDbSpace& space, const std::string& formatFolder, std::string_view format, bool ansiName);

// Runs the loaded format over slot 0 as a nested call; the output is left in
// space.OutputText. Answers the format call's code.
int32_t RunNestedFormat(TDbSpace& space);

// Saves the counter of selector "S" and restores it when it goes out of scope.
class TCounterGuard {
public:
    TCounterGuard();
    ~TCounterGuard();
private:
    int32_t saved_;
};

// Closes every cached context (library shut-down). Never throws.
void CloseOtherDatabaseCache() noexcept;

}  // namespace tolma
