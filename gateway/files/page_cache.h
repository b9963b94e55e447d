// The private folder tree of cached pages. Its root is a folder of the
// gateway's user that no one else may enter (made with mode 0700; a root of
// another owner, or one that others may enter, such as the shared /tmp, is
// refused); the folders and files below it are made with modes 0700 and 0600
// and opened relative to their parent without following links, so a link
// planted in the tree leads nowhere. The tree's size is bounded by removing
// the files used longest ago; its lock files hold byte-range locks.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma::gateway {

// A lock file of the cache, held open; each of its bytes is a lock of its
// own. The locks are those of the open file (OFD locks): two opens of the
// file exclude each other whether they are two processes or two threads of
// one, and closing it releases them all.
class TRangeLocks {
public:
    TRangeLocks() = default;
    ~TRangeLocks();
    TRangeLocks(TRangeLocks&& other) noexcept;
    TRangeLocks& operator=(TRangeLocks&& other) noexcept;
    TRangeLocks(const TRangeLocks&) = delete;
    TRangeLocks& operator=(const TRangeLocks&) = delete;

    bool IsOpen() const noexcept { return Fd_ >= 0; }

    // Takes the lock of byte at, shared or exclusive, polling until
    // deadlineMs of the monotonic clock (MonotonicMs of child_process.h); a
    // lock this open already holds on the byte changes its kind (from
    // exclusive to shared at once). False when the deadline passed first.
    bool Lock(uint64_t at, bool exclusive, int64_t deadlineMs) const;
    // Releases the lock of byte at.
    void Unlock(uint64_t at) const;

private:
    friend class TCacheFolder;
    explicit TRangeLocks(int fd) noexcept : Fd_(fd) {}
    int Fd_ = -1;
};

// A folder of the cache, held open.
class TCacheFolder {
public:
    TCacheFolder() = default;
    ~TCacheFolder();
    TCacheFolder(TCacheFolder&& other) noexcept;
    TCacheFolder& operator=(TCacheFolder&& other) noexcept;
    TCacheFolder(const TCacheFolder&) = delete;
    TCacheFolder& operator=(const TCacheFolder&) = delete;

    // The root folder, made with its missing parents (mode 0700) when absent.
    // Not open when root is a link, not a folder, not owned by this user, or
    // open to others (any permission bit for group or others).
    static TCacheFolder OpenRoot(const std::string& root);

    bool IsOpen() const noexcept { return Fd_ >= 0; }

    // The sub-folder name (a plain name), made with mode 0700 when missing;
    // a folder made here receives the file "itemID" holding the line itemId
    // when that is not empty. Not open for a name that is not plain, and
    // for an entry that is a link, not a folder or not owned by this user.
    TCacheFolder Child(const std::string& name, std::string_view itemId = {}) const;

    // The bytes of the regular file name; false when there is none. An entry
    // of that name that is not a regular file of this user (a planted link)
    // is removed, so the page is made afresh. With used set, the file's
    // modification time becomes now: the size bound removes it last.
    bool ReadFile(const std::string& name, std::string& bytes, bool used = false) const;

    // Writes the file name through a temporary file of the folder that is
    // renamed into place; false when that fails.
    bool WriteFile(const std::string& name, std::string_view bytes) const;

    // True when the folder holds a regular file name.
    bool HasFile(const std::string& name) const;

    // Removes the regular file name (nothing when there is none).
    void RemoveFile(const std::string& name) const;

    // Removes every regular file of the folder whose name keep() refuses.
    template <typename TKeep>
    void RemoveFilesBut(TKeep keep) const {
        for (const std::string& name : FileNames())
            if (!keep(name)) RemoveFile(name);
    }

    // The names of the folder's regular files.
    std::vector<std::string> FileNames() const;

    // The lock file name of the folder, made with mode 0600 when missing,
    // never through a link; not open when that fails.
    TRangeLocks OpenLocks(const std::string& name) const;

    // Bounds the tree below this folder to maxBytes: while the regular files
    // that removable() names, in the folders below this one that the cache
    // made (each holds its "itemID" file), hold more, the one whose
    // modification time is oldest is removed. Nothing else is removed, so a
    // root that also holds other files (a setting that names a folder in
    // use) loses none of them; a tree that another process is trimming is
    // left to that one. Answers the bytes of the removable files that remain.
    uint64_t Trim(uint64_t maxBytes, bool (*removable)(std::string_view name)) const;

private:
    explicit TCacheFolder(int fd) noexcept : Fd_(fd) {}
    int Fd_ = -1;
};

}  // namespace tolma::gateway
