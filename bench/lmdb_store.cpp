/*
 * Sets up, fills and tears down the LMDB store. The constructor opens the environment and begins
 * the single write transaction, and Put adds pairs to it. Commit ends that transaction and
 * prepares the reader handle that Get renews. Any error reported by these calls stops the program
 * through Check.
 */
#include "bench/lmdb_store.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace bench_lmdb {

void Check(int rc, const char* what) {
    if (rc == MDB_SUCCESS) return;
    std::fprintf(stderr, "lmdb %s: %s\n", what, mdb_strerror(rc));
    std::abort();
}

TLmdbStore::TLmdbStore(const std::string& folder, unsigned databaseFlags) : Folder_(folder) {
    std::filesystem::create_directories(Folder_);
    Check(mdb_env_create(&Env_), "env");
    // The map caps the stored data at 1 GiB; a larger fill makes mdb_put fail and Check abort.
    Check(mdb_env_set_mapsize(Env_, size_t{1} << 30), "map size");
    Check(mdb_env_open(Env_, Folder_.c_str(), MDB_NOSYNC, 0644), "open");
    Check(mdb_txn_begin(Env_, nullptr, 0, &Writer_), "begin");
    Check(mdb_dbi_open(Writer_, nullptr, databaseFlags, &Dbi_), "database");
}

TLmdbStore::~TLmdbStore() {
    if (Writer_ != nullptr) mdb_txn_abort(Writer_);
    if (Reader_ != nullptr) mdb_txn_abort(Reader_);
    mdb_env_close(Env_);
    std::error_code ec;
    // Removal errors land in ec and are ignored.
    std::filesystem::remove_all(Folder_, ec);
}

void TLmdbStore::Put(const void* key, size_t keySize, const void* value, size_t valueSize, unsigned flags) {
    MDB_val k{keySize, const_cast<void*>(key)}, v{valueSize, const_cast<void*>(value)};
    Check(mdb_put(Writer_, Dbi_, &k, &v, flags), "put");
}

void TLmdbStore::Commit() {
    Check(mdb_txn_commit(Writer_), "commit");
    // The commit frees the transaction, so Writer_ is cleared to keep the destructor from aborting
    // it.
    Writer_ = nullptr;
    Check(mdb_txn_begin(Env_, nullptr, MDB_RDONLY, &Reader_), "begin read");
    // Reset at once because Get's mdb_txn_renew needs a reset transaction.
    mdb_txn_reset(Reader_);
}

}  // namespace bench_lmdb
