// The folders that the gateway's own build of the foundation units and the
// shared library must agree on: each carries its own copy of the foundation's
// process state, so one setting is applied to both copies.
#pragma once
#include <string>

namespace tolma::gateway {

struct TEngineFolders {
    // Folder of the named mutexes' lock files (empty: the default stays): a
    // database mutex that the gateway takes must be the one the library's
    // writers take.
    std::string LockFolder;
    // Folder that a path beginning with a drive letter is taken relative to,
    // so that such a path names the same file in the gateway and the library
    // (empty: none, the current folder).
    std::string DataRoot;
};

// Sets both folders in the gateway's foundation units and in the library
// (tolma_set_host_folders). A configuration call: it comes before any other
// use of either.
void ApplyEngineFolders(const TEngineFolders& folders);

}  // namespace tolma::gateway
