// The check of the files against the frames applied to them.
#include "engine/journal/journal_applied.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/journal/file_access.h"

namespace tolma {

namespace {

// Byte ranges [start, end) of one file, merged.
class TRanges {
public:
    void Add(int64_t start, int64_t end) {
        auto it = Ranges_.upper_bound(start);
        if (it != Ranges_.begin() && std::prev(it)->second >= start) {
            --it;
            start = it->first;
        }
        while (it != Ranges_.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = Ranges_.erase(it);
        }
        Ranges_[start] = end;
    }
    // Calls visit(a, b) for each part of [start, end) outside the ranges.
    template <class TVisit>
    bool ForEachGap(int64_t start, int64_t end, TVisit&& visit) const {
        auto it = Ranges_.upper_bound(start);
        if (it != Ranges_.begin() && std::prev(it)->second > start) --it;
        int64_t at = start;
        for (; it != Ranges_.end() && it->first < end && at < end; ++it) {
            if (it->first > at && !visit(at, std::min(it->first, end))) return false;
            at = std::max(at, it->second);
        }
        return at >= end || visit(at, end);
    }

private:
    std::map<int64_t, int64_t> Ranges_;
};

// A file the frames name, opened for reading once.
struct TNamedFile {
    int Fd = -1;        // -2: it does not exist
    TRanges Covered;    // bytes a later write (or a frame after the marker) decides
};

// The files by the paths the frames store; two paths of one file (a folder
// reached two ways) share its ranges.
class TFiles {
public:
    explicit TFiles(const TJournal& j) : J_(j) {}
    ~TFiles() {
        for (auto& [id, file] : Files_)
            if (file.Fd >= 0) CloseRaw(file.Fd);
    }
    TFiles(const TFiles&) = delete;
    TFiles& operator=(const TFiles&) = delete;

    // The file of a stored path; null when it cannot be opened (not for lack of it).
    TNamedFile* Get(const std::string& stored) {
        auto [it, added] = Named_.try_emplace(stored, nullptr);
        if (added) it->second = Open(stored);
        return it->second;
    }

private:
    TNamedFile* Open(const std::string& stored) {
        const int fd = OpenRaw(StoredPathTarget(J_, stored), O_RDONLY);
        struct stat st;
        if (fd < 0) return errno == ENOENT ? &Missing_ : nullptr;
        if (gFileOps->FStat(fd, &st) != 0) {
            CloseRaw(fd);
            return nullptr;
        }
        auto [it, added] = Files_.try_emplace({st.st_dev, st.st_ino});
        if (added) it->second.Fd = fd;
        else CloseRaw(fd);
        return &it->second;
    }

    const TJournal& J_;
    std::map<std::pair<dev_t, ino_t>, TNamedFile> Files_;
    std::map<std::string, TNamedFile*> Named_;
    TNamedFile Missing_{-2, {}};
};

// Whether the file holds the bytes (zeros when data is null) at offset.
bool FileHolds(int fd, int64_t offset, int64_t count, const uint8_t* data) {
    uint8_t buffer[16384];
    static constexpr uint8_t kZeros[sizeof buffer] = {};
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(count, sizeof buffer));
        const ssize_t got = gFileOps->PRead(fd, buffer, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(n) || std::memcmp(buffer, data != nullptr ? data : kZeros, n) != 0) return false;
        offset += static_cast<int64_t>(n);
        count -= static_cast<int64_t>(n);
        if (data != nullptr) data += n;
    }
    return true;
}

}  // namespace

bool FilesHoldAppliedFrames(const TJournal& j, const TJournalMarker& marker) {
    try {
        // The applied frames' places, then what the frames after them may write.
        std::vector<uint64_t> starts;
        std::vector<uint8_t> frame;
        TJournalFrameReader reader;
        std::vector<std::string> paths;
        uint64_t at = kJournalFirstFrame;
        for (uint64_t sequence = 1; at < marker.End; ++sequence) {
            if (!ReadFrame(j, at, sequence, frame, reader)) return false;
            starts.push_back(at);
            at += frame.size();
        }
        if (at != marker.End || starts.size() != marker.AppliedSequence) return false;
        TFiles files(j);
        TJournalEntry e;
        for (uint64_t sequence = marker.AppliedSequence + 1; ReadFrame(j, at, sequence, frame, reader); ++sequence) {
            if (!reader.Files(paths)) return false;
            while (reader.Next(e)) {
                assert(e.File < paths.size());
                TNamedFile* file = files.Get(paths[e.File]);
                if (file == nullptr) return false;
                file->Covered.Add(static_cast<int64_t>(e.Offset), static_cast<int64_t>(e.Offset + e.Length));
            }
            at += frame.size();
        }
        // The last write of each byte decides it: the frames from the last,
        // each one's entries from its last.
        std::vector<TJournalEntry> entries;
        std::vector<TNamedFile*> named;
        for (size_t i = starts.size(); i-- > 0;) {
            if (!ReadFrame(j, starts[i], i + 1, frame, reader) || !reader.Files(paths)) return false;
            named.clear();
            for (const std::string& path : paths) {
                named.push_back(files.Get(path));
                if (named.back() == nullptr) return false;
            }
            entries.clear();
            while (reader.Next(e)) entries.push_back(e);
            for (size_t k = entries.size(); k-- > 0;) {
                const TJournalEntry& w = entries[k];
                assert(w.File < named.size());
                TNamedFile& file = *named[w.File];
                if (file.Fd == -2) continue;
                const auto start = static_cast<int64_t>(w.Offset);
                const auto end = static_cast<int64_t>(w.Offset + w.Length);
                const bool holds = file.Covered.ForEachGap(start, end, [&](int64_t a, int64_t b) {
                    return FileHolds(file.Fd, a, b - a, w.Kind == kJournalData ? w.Data + (a - start) : nullptr);
                });
                if (!holds) return false;
                file.Covered.Add(start, end);
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace tolma
