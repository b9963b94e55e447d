// The commits a full disk kept out of the files, read from the journal.
#include "engine/journal/journal_unapplied.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/journal/file_mapping.h"
#include "engine/journal/journal_place.h"

namespace tolma {

std::atomic<bool> gUnappliedFramesKept{false};

namespace {

constexpr size_t kPage = 4096;

// One write of a kept frame: its bytes (data null: zeros) at Offset.
struct TKeptWrite {
    int64_t Offset;
    int64_t Length;
    const uint8_t* Data;
};

struct TKeptFile {
    dev_t Device = 0;
    ino_t Inode = 0;
    int64_t Start = INT64_MAX;  // the range the writes cover
    int64_t End = 0;
    std::vector<TKeptWrite> Writes;  // in the order they are made
};

struct TKeptJournal {
    std::string Path;
    const uint8_t* Page = nullptr;  // the journal's first page, mapped read-only
    uint8_t Header[kJournalHeaderSize] = {};  // header and marker as when kept
    uint8_t Marker[kJournalMarkerSize] = {};
    std::vector<std::vector<uint8_t>> Frames;
    std::vector<TKeptFile> Files;

    TKeptJournal() = default;
    TKeptJournal(const TKeptJournal&) = delete;
    TKeptJournal& operator=(const TKeptJournal&) = delete;
    ~TKeptJournal() {
        if (Page != nullptr) ::munmap(const_cast<uint8_t*>(Page), kPage);
    }
    // Still describes the journal: nobody applied the frames since.
    bool Current() const noexcept {
        return std::memcmp(Page, Header, sizeof Header) == 0 &&
               std::memcmp(Page + kJournalMarkerOffset, Marker, sizeof Marker) == 0;
    }
};

std::mutex gMutex;
std::vector<std::unique_ptr<TKeptJournal>> gKept;  // under gMutex

void UpdateFlag() noexcept { gUnappliedFramesKept.store(!gKept.empty(), std::memory_order_relaxed); }

// The index of the kept file at path (added when new); -1 when it does not
// exist (a replay skips a missing file too).
ptrdiff_t FileOf(TKeptJournal& kept, const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    for (size_t i = 0; i < kept.Files.size(); ++i)
        if (kept.Files[i].Device == st.st_dev && kept.Files[i].Inode == st.st_ino) return static_cast<ptrdiff_t>(i);
    TKeptFile& f = kept.Files.emplace_back();
    f.Device = st.st_dev;
    f.Inode = st.st_ino;
    return static_cast<ptrdiff_t>(kept.Files.size() - 1);
}

// Reads the frames into kept; false when the journal cannot be mapped.
bool Fill(TKeptJournal& kept, const TJournal& j, uint64_t at, uint64_t sequence) {
    const int fd = OpenSideFile(j.Path, O_RDONLY, &DatabaseFileOwners);  // never through a planted name
    if (fd < 0) return false;
    void* page = ::mmap(nullptr, kPage, PROT_READ, MAP_SHARED, fd, 0);
    CloseRaw(fd);
    if (page == MAP_FAILED) return false;
    kept.Page = static_cast<const uint8_t*>(page);
    std::memcpy(kept.Header, kept.Page, sizeof kept.Header);
    std::memcpy(kept.Marker, kept.Page + kJournalMarkerOffset, sizeof kept.Marker);
    std::vector<uint8_t> frame;
    TJournalFrameReader reader;
    std::vector<std::string> paths;
    for (; ReadFrame(j, at, sequence, frame, reader) && reader.Files(paths); ++sequence) {
        at += frame.size();
        kept.Frames.push_back(std::move(frame));
        frame.clear();
        const std::vector<uint8_t>& bytes = kept.Frames.back();
        TJournalFrameReader held;
        if (!held.Open(bytes.data(), bytes.size(), j.Salt, sequence)) return false;
        std::vector<ptrdiff_t> index;
        for (const std::string& stored : paths) index.push_back(FileOf(kept, StoredPathTarget(j, stored)));
        TJournalEntry e;
        while (held.Next(e)) {
            assert(e.File < index.size());
            if (index[e.File] < 0) continue;
            TKeptFile& f = kept.Files[static_cast<size_t>(index[e.File])];
            const auto offset = static_cast<int64_t>(e.Offset);
            const auto length = static_cast<int64_t>(e.Length);
            f.Writes.push_back({offset, length, e.Kind == kJournalData ? e.Data : nullptr});
            f.Start = std::min(f.Start, offset);
            f.End = std::max(f.End, offset + length);
        }
    }
    return true;
}

// The kept file of a descriptor, with its journal still current (journals
// whose frames were applied since are given up); null when none. Under gMutex.
const TKeptFile* KeptFileOf(int handle) {
    const TFileIdentity* id = IdentityOf(handle);
    if (id == nullptr) return nullptr;
    const TKeptFile* found = nullptr;
    for (size_t i = 0; i < gKept.size();) {
        if (!gKept[i]->Current()) {
            gKept.erase(gKept.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        for (const TKeptFile& f : gKept[i]->Files)
            if (found == nullptr && f.Device == id->Device && f.Inode == id->Inode) found = &f;
        ++i;
    }
    UpdateFlag();
    return found;
}

}  // namespace

void KeepUnappliedFrames(const TJournal& j, uint64_t from, uint64_t sequence) noexcept {
    try {
        auto kept = std::make_unique<TKeptJournal>();
        kept->Path = j.Path;
        if (!Fill(*kept, j, from, sequence)) return;
        std::lock_guard<std::mutex> lock(gMutex);
        for (auto& old : gKept) {
            if (old->Path != j.Path) continue;
            old = std::move(kept);
            return;
        }
        gKept.push_back(std::move(kept));
        UpdateFlag();
    } catch (...) {
    }
}

void ForgetUnappliedFrames(const std::string& journalPath) noexcept {
    if (!AnyUnappliedFrames()) return;
    std::lock_guard<std::mutex> lock(gMutex);
    std::erase_if(gKept, [&](const std::unique_ptr<TKeptJournal>& kept) { return kept->Path == journalPath; });
    UpdateFlag();
}

int64_t PatchUnappliedRead(int handle, int64_t offset, void* buffer, int64_t count, int64_t got) noexcept {
    if (got < 0 || count == 0) return got;
    std::lock_guard<std::mutex> lock(gMutex);
    const TKeptFile* f = KeptFileOf(handle);
    if (f == nullptr) return got;
    int64_t n = got;
    if (n < count && f->End > offset + n) {
        n = std::min(count, f->End - offset);
        std::memset(static_cast<char*>(buffer) + got, 0, static_cast<size_t>(n - got));
    }
    const int64_t end = offset + n;
    if (f->End <= offset || f->Start >= end) return n;
    for (const TKeptWrite& w : f->Writes) {
        const int64_t a = std::max(w.Offset, offset);
        const int64_t b = std::min(w.Offset + w.Length, end);
        if (a >= b) continue;
        char* out = static_cast<char*>(buffer) + (a - offset);
        if (w.Data == nullptr) std::memset(out, 0, static_cast<size_t>(b - a));
        else std::memcpy(out, w.Data + (a - w.Offset), static_cast<size_t>(b - a));
    }
    return n;
}

int64_t PatchUnappliedSize(int handle, int64_t size) noexcept {
    if (size < 0) return size;
    std::lock_guard<std::mutex> lock(gMutex);
    const TKeptFile* f = KeptFileOf(handle);
    return f == nullptr ? size : std::max(size, f->End);
}

}  // namespace tolma
