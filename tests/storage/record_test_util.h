// Helpers of the record tests: a scratch database in a temporary folder and
// raw access to its files (big-endian words at byte offsets).
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "include/tolma64.h"
#include "test_support.h"

namespace record_test {

// A new folder under the test binary folder (the caller removes it).
inline std::string MakeScratchFolder(const char* tag) {
    return test_support::MakeTempFolder(tag, TOLMA_TEST_BINARY_DIR);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline int32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset + 4 > bytes.size()) return INT32_MIN;
    return static_cast<int32_t>((uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
                                (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]});
}

inline void PutWord(const std::string& path, int64_t offset, int32_t value) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(f.good()) << path;
    f.seekp(offset);
    const uint32_t v = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    f.write(bytes, 4);
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void AppendWords(std::vector<uint8_t>& bytes, std::initializer_list<int32_t> words) {
    for (int32_t w : words) {
        const uint32_t v = static_cast<uint32_t>(w);
        bytes.push_back(static_cast<uint8_t>(v >> 24));
        bytes.push_back(static_cast<uint8_t>(v >> 16));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v));
    }
}

// A fresh database "db" in its own folder, opened with a few slots.
class ScratchDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        folder = MakeScratchFolder("records");
        ASSERT_FALSE(folder.empty());
        base = folder + "/db";
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        space = Tolmainit();
        ASSERT_NE(space, nullptr);
        ASSERT_EQ(Tolmainitmst(space, base.c_str(), 4), 0);
    }
    void TearDown() override {
        Tolmaclose(space);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string Mst() const { return base + ".mst"; }
    std::string Xrf() const { return base + ".xrf"; }

    // Writes a new record with the given (tag, text) fields; answers its MFN.
    int32_t AddRecord(std::initializer_list<std::pair<int32_t, const char*>> fields, int32_t slot = 0) {
        EXPECT_EQ(Tolmanewrec(space, slot), 0);
        for (const auto& [tag, text] : fields) EXPECT_EQ(Tolmafldadd(space, slot, tag, 0, text), 0);
        EXPECT_EQ(TolmaRecUpdate0(space, slot, 0), 0);
        return Tolmamfn(space, slot);
    }

    std::string folder;
    std::string base;
    TDbSpace* space = nullptr;
};

}  // namespace record_test
