// The invariants of a master file and its cross-reference file, checked in one
// place for the tests and the dump tool: the control record, every entry below
// the next MFN pointing at a leader of its own MFN, back chains of versions
// that only go down and count versions down by one, no current version behind
// the newest, every version whole and before the next-record offset, no two
// versions overlapping, and the deleted flag of the entry matching the newest
// version, whose mark "not actualized" the entry carries too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "include/tolma64.h"

namespace tolma {

struct TMasterCheckReport {
    std::vector<std::string> Problems;  // one line per broken invariant, "mfn N: ..." where it has one
    int64_t Records = 0;                // entries checked (absent ones included)
    int64_t Versions = 0;               // versions read along the chains

    bool Ok() const noexcept { return Problems.empty(); }
    // All problems, one per line (empty when none).
    std::string Text() const;
};

// Checks the open master file of the context (the main files and every part
// of a multi-part file). Reads only, through the context's read handles; the
// slots and the read buffer are not touched. At most maxProblems problems are
// collected before the check stops. A context without a master file gives one
// problem.
//
// After a writer was killed the files may hold a version that nothing points
// at, and the version an entry points at may have lost its "current" bit (the
// next write of the record sets it again); neither is a fault.
TMasterCheckReport CheckMasterFile(TDbSpace& space, size_t maxProblems = 50);

}  // namespace tolma
