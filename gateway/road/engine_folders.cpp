/*
 * Pushes one pair of folders into the gateway's foundation units and into the library, so both
 * copies of the process state name the same files.
 */
#include "gateway/road/engine_folders.h"

#include "engine/foundation/file_lookup.h"
#include "engine/journal/named_mutex.h"
#include "include/tolma64.h"

namespace tolma::gateway {

void ApplyEngineFolders(const TEngineFolders& folders) {
    const bool hasLockFolder = !folders.LockFolder.empty();
    if (hasLockFolder) SetLockFolder(folders.LockFolder);
    SetDataRoot(folders.DataRoot);
    tolma_set_host_folders(hasLockFolder ? folders.LockFolder.c_str() : nullptr, folders.DataRoot.c_str());
}

}  // namespace tolma::gateway
