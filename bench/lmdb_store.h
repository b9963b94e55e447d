// LMDB as a peer of the engine in the benchmarks: one unnamed database in an
// environment of its own folder, filled in one write transaction, then read
// the way LMDB readers do, one read transaction per lookup on a single
// read-only handle that is renewed before the lookup and reset after it.
// Nothing is synced (MDB_NOSYNC), as the engine at the durability level none.
#pragma once
#include <lmdb.h>

#include <cstddef>
#include <string>

namespace bench_lmdb {

// Stops the program with LMDB's message unless rc is MDB_SUCCESS.
void Check(int rc, const char* what);

class TLmdbStore {
public:
    // Creates the folder (removed again by the destructor) and an environment
    // with a 1 GiB map there, and begins the filling transaction on a database
    // with `databaseFlags` (e.g. MDB_INTEGERKEY).
    TLmdbStore(const std::string& folder, unsigned databaseFlags);
    ~TLmdbStore();
    TLmdbStore(const TLmdbStore&) = delete;
    TLmdbStore& operator=(const TLmdbStore&) = delete;

    // Stores a pair in the filling transaction (flags as mdb_put's, e.g.
    // MDB_APPEND for keys in order).
    void Put(const void* key, size_t keySize, const void* value, size_t valueSize, unsigned flags);
    // Commits the filling; lookups may follow.
    void Commit();

    // One read transaction: looks the key up and hands the value (valid only
    // during the call) to use(const MDB_val&). Answers false when the key is
    // missing.
    template <typename Use>
    bool Get(const void* key, size_t keySize, Use use) {
        MDB_val k{keySize, const_cast<void*>(key)}, value{};
        Check(mdb_txn_renew(Reader_), "renew");
        const int rc = mdb_get(Reader_, Dbi_, &k, &value);
        if (rc == MDB_SUCCESS) use(static_cast<const MDB_val&>(value));
        mdb_txn_reset(Reader_);
        if (rc != MDB_NOTFOUND) Check(rc, "get");
        return rc == MDB_SUCCESS;
    }

private:
    std::string Folder_;
    MDB_env* Env_ = nullptr;
    MDB_dbi Dbi_ = 0;
    MDB_txn* Writer_ = nullptr;
    MDB_txn* Reader_ = nullptr;
};

}  // namespace bench_lmdb
