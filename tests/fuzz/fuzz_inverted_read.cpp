// Fuzzes the reading side of the inverted file on hostile files: any bytes in
// ".n01", ".l01" and ".ifp" open, search, browse, deliver postings and pass
// the invariant checker in bounded work, without a crash or a huge allocation.
//
// Input: three files, each as a 4-byte big-endian length and its bytes (a
// length beyond the input takes what is left), in the order ".n01", ".l01",
// ".ifp"; the rest holds up to four search keys separated by '\n'.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/inverted_check.h"
#include "fuzz_scratch.h"
#include "include/tolma64.h"

namespace {

constexpr int kSteps = 64;      // dictionary steps per direction
constexpr int kPostings = 256;  // postings read per term

struct TReader {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;

    std::pair<const uint8_t*, size_t> Take() {
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length = length << 8 | (At < Size ? Data[At++] : 0);
        const size_t n = std::min<size_t>(length, Size - At);
        const uint8_t* p = Data + At;
        At += n;
        return {p, n};
    }
};

void WriteFile(const std::string& path, std::pair<const uint8_t*, size_t> bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    if (bytes.second > 0) std::fwrite(bytes.first, 1, bytes.second, f);
    std::fclose(f);
}

// Reads up to kPostings postings of the term at the cursor; answers the first.
TTolmaPosting ReadPostings(TDbSpace* space) {
    TTolmaPosting first{1, 1, 1, 1};
    if (Tolmainitpost(space) != 0) return first;
    (void)Tolmanposts(space);
    for (int i = 0; i < kPostings && Tolmanxtpost(space) == 0; ++i) {
        TTolmaPosting p{};
        p.Mfn = static_cast<uint32_t>(Tolmaposting(space, 1));
        p.Tag = static_cast<uint32_t>(Tolmaposting(space, 2));
        p.Occ = static_cast<uint32_t>(Tolmaposting(space, 3));
        p.Pos = static_cast<uint32_t>(Tolmaposting(space, 4));
        if (i == 0) first = p;
    }
    return first;
}

void Browse(TDbSpace* space, const std::string& key) {
    char buffer[256] = {};
    std::memcpy(buffer, key.data(), std::min<size_t>(key.size(), 255));
    const std::string term = buffer;
    const int32_t found = Tolmafind(space, buffer);
    TTolmaPosting p = ReadPostings(space);
    TolmaFindPosting(space, term.c_str(), &p);
    p.Pos += 1;
    TolmaFindPosting(space, buffer, &p);
    if (found == -401) return;
    (void)Tolmafind(space, buffer);
    for (int i = 0; i < kSteps && Tolmanxtterm(space, buffer) == 0; ++i) {
        if (i % 8 == 0) ReadPostings(space);
    }
    std::memcpy(buffer, key.data(), std::min<size_t>(key.size(), 255));
    buffer[std::min<size_t>(key.size(), 255)] = 0;
    (void)Tolmafind(space, buffer);
    for (int i = 0; i < kSteps && Tolmaprevterm(space, buffer) == 0; ++i) {
        if (i % 8 == 0) ReadPostings(space);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string base = fuzz_scratch::Folder("fuzz_inverted_read") + "/db";

    TReader in{data, size};
    WriteFile(base + ".n01", in.Take());
    WriteFile(base + ".l01", in.Take());
    WriteFile(base + ".ifp", in.Take());
    std::vector<std::string> keys;
    std::string key;
    for (size_t i = in.At; i < size && keys.size() < 4; ++i) {
        if (data[i] == '\n') {
            keys.push_back(key);
            key.clear();
        } else if (key.size() < 255) {
            key.push_back(static_cast<char>(data[i]));
        }
    }
    if (keys.size() < 4) keys.push_back(key);
    keys.push_back("");  // the first term

    TDbSpace* space = Tolmainit();
    if (space == nullptr) return 0;
    if (Tolmainitterm(space, base.c_str()) == 0) {
        for (const std::string& k : keys) Browse(space, k);
        (void)tolma::CheckInvertedFile(*space);
    }
    Tolmaclose(space);
    return 0;
}
