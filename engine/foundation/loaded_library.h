// Outside libraries loaded on first use. A library linked at load time costs
// every start of every program a lookup, a mapping and its relocations, and
// brings its own dependencies along, though only the few requests that use
// it need it. Each such library is reached through one table of function
// pointers, filled here once per process.
#pragma once
#include <string>

namespace tolma {

// One library opened by its file name (a shared object name such as
// "libjpeg.so.62"), whose calls are bound one by one; the first failure is
// kept. The library stays loaded for the life of the process: its calls may
// be in use on other threads.
class TLoadedLibrary {
public:
    explicit TLoadedLibrary(const char* file);

    // Points target at the call name; a missing one is the failure.
    template <typename TFunction>
    void Bind(const char* name, TFunction& target) {
        target = reinterpret_cast<TFunction>(Symbol(name));
    }

    // Records a failure found after binding (a setup call that failed).
    void Fail(const std::string& reason);

    bool Ready() const noexcept { return Error_.empty(); }
    const std::string& Error() const noexcept { return Error_; }

private:
    void* Symbol(const char* name);

    std::string File_;
    void* Handle_ = nullptr;
    std::string Error_;
};

// A table of calls with the reason it could not be filled (empty when it was).
template <typename TCalls>
struct TLibraryTable {
    TCalls Calls;
    std::string Error;
};

// Writes "tolma: <what> unavailable: <reason>" to standard error.
void ReportUnavailable(const char* what, const std::string& reason) noexcept;

// Opens file and fills a table with bind(library, calls); on failure the
// reason is written once to standard error under the name what.
template <typename TCalls, typename TBind>
TLibraryTable<TCalls> LoadLibraryTable(const char* file, const char* what, TBind bind) noexcept {
    TLibraryTable<TCalls> table;
    try {
        TLoadedLibrary library(file);
        if (library.Ready()) bind(library, table.Calls);
        table.Error = library.Error();
    } catch (...) {
        table.Error = "out of memory";
    }
    if (!table.Error.empty()) ReportUnavailable(what, table.Error);
    return table;
}

// The filled table's calls, or nullptr when it could not be filled.
template <typename TCalls>
const TCalls* CallsOf(const TLibraryTable<TCalls>& table) noexcept {
    return table.Error.empty() ? &table.Calls : nullptr;
}

}  // namespace tolma
