// The term cache file: its codec and damaged files, the rebuild from the
// dictionary word files, and the cache carried from one request to the next.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "engine/search/exported_term_source.h"
#include "engine/search/step_evaluator.h"
#include "engine/search/term_state.h"
#include "engine/storage/term_insertion.h"
#include "gateway/http_fixture.h"
#include "gateway/search/term_cache.h"

namespace fs = std::filesystem;
using namespace gateway_test;
using namespace tolma::gateway;

namespace {

// Builds an entry in the order the test reads it: key, record count, posting count, then the
// record bit bytes.
TTermCacheEntry Entry(std::string key, int32_t records, int32_t postings, std::string bits) {
    return {std::move(key), records, postings, std::move(bits)};
}

TEST(TermCacheCodec, RoundTripWithBlankPaddedKeysAndLittleEndianCounts) {
    const std::vector<TTermCacheEntry> entries{Entry("BOOKSK=A$", 2, 3, "\xC0\x01"),
                                               Entry(std::string(300, 'k'), -1, 0x01020304, "\x80")};
    // Each entry takes 263 + 2 bytes here after the 4-byte count: a 255-byte key, two 4-byte
    // counts, then the given number of bit bytes, so 4 + 2 * 265 = 534.
    const std::string bytes = EncodeTermCacheFile(entries, 2);
    ASSERT_EQ(bytes.size(), 4u + 2 * (263 + 2));
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\0\0\0", 4));
    EXPECT_EQ(bytes.substr(4, 9), "BOOKSK=A$");
    // The 9-byte key is padded with 246 blanks to fill its 255 bytes.
    EXPECT_EQ(bytes.substr(13, 246), std::string(246, ' '));
    EXPECT_EQ(bytes.substr(4 + 255, 4), std::string("\x02\0\0\0", 4));
    // The second entry starts at 4 + 265; 255 key bytes plus 4 record-count bytes put its posting
    // count at offset 259, stored low byte first as 04 03 02 01.
    EXPECT_EQ(bytes.substr(4 + 265 + 259, 4), "\x04\x03\x02\x01");
    // A bit string shorter than the bit byte count is padded with zero bytes, so "\x80" becomes 80
    // 00.
    EXPECT_EQ(bytes.substr(4 + 265 + 263, 2), std::string("\x80\0", 2));

    std::vector<TTermCacheEntry> decoded;
    size_t bitBytes = 0;
    ASSERT_TRUE(DecodeTermCacheFile(bytes, decoded, bitBytes));
    EXPECT_EQ(bitBytes, 2u);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].Key, "BOOKSK=A$");
    EXPECT_EQ(decoded[0].Bits, "\xC0\x01");
    // A 300-byte key comes back cut to the 255 bytes the slot holds.
    EXPECT_EQ(decoded[1].Key, std::string(255, 'k'));
    EXPECT_EQ(decoded[1].RecordCount, -1);
    EXPECT_EQ(decoded[1].PostingCount, 0x01020304);
}

TEST(TermCacheCodec, DamagedFilesAreRefused) {
    const std::string good = EncodeTermCacheFile({Entry("K", 1, 1, "\x80"), Entry("L", 1, 1, "\x40")}, 1);
    // Byte 3 is the high byte of the little-endian count, so setting it to 0x80 makes the count
    // negative.
    std::string negative = good;
    negative[3] = '\x80';
    std::string huge = good;
    // 0x7FFFFFFF entries would need far more bytes than the file has.
    huge.replace(0, 4, "\xFF\xFF\xFF\x7F");
    struct Case {
        const char* Name;
        std::string Bytes;
    } cases[] = {
        {"empty", ""},
        {"short count", std::string("\1\0\0", 3)},
        {"negative count", negative},
        {"count far beyond the size", huge},
        {"truncated inside an entry", good.substr(0, good.size() - 1)},
        {"one byte too many", good + "x"},
        {"no bytes after an empty count", std::string("\0\0\0\0x", 5)},
        {"entries without record bits", EncodeTermCacheFile({Entry("K", 1, 1, "")}, 0)},
    };
    for (const Case& c : cases) {
        // The output starts with a leftover entry and a non-zero size so the test can check that a
        // refused file leaves the list empty.
        std::vector<TTermCacheEntry> decoded{Entry("left", 0, 0, "")};
        size_t bitBytes = 9;
        EXPECT_FALSE(DecodeTermCacheFile(c.Bytes, decoded, bitBytes)) << c.Name;
        EXPECT_TRUE(decoded.empty()) << c.Name;
    }
    std::vector<TTermCacheEntry> decoded;
    size_t bitBytes = 0;
    // A zero count with nothing after it is the one empty file accepted.
    EXPECT_TRUE(DecodeTermCacheFile(std::string("\0\0\0\0", 4), decoded, bitBytes));
    EXPECT_TRUE(decoded.empty());
}

// Sets both access and modification time; a negative secondsAgo puts the time in the future.
void SetModified(const std::string& path, time_t secondsAgo) {
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - secondsAgo;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A database BOOKS with five records, its word list "0" and the cache switch
// on; every test starts as a new request (empty cache, no file read).
class TermCache : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma_cash_XXXXXX";
        dir_ = ::mkdtemp(pattern);
        base_ = dir_ + "/BOOKS";
        // Record bits put MFN n at bit n-1 from the high bit of the first byte, so APPLE (1, 2) is
        // C0 and BANANA (3) is 20.
        MakeDatabase(base_, {{{1, "a"}}, {{1, "b"}}, {{1, "c"}}, {{1, "d"}}, {{1, "e"}}},
                     {{"K=APPLE", {1, 2}}, {"K=APRICOT", {2, 4}}, {"K=BANANA", {3}}, {"K=CHERRY", {1, 3, 5}}});
        WriteFile(base_ + ".clf", "\t\t0 main words\n");
        // The word file holds two full words and the prefix "ap", with CRLF line ends and an empty
        // last line, which yields no entry.
        WriteFile(base_ + "0.dct", "apple\r\nap\r\nbanana\r\n\r\n");
        cache_ = dir_ + "/cash.bin";
        NewRequest();
        // The term statistics switch is the cache switch; TearDown turns it off again so other
        // tests see it off.
        tolma::SearchState().SetCollectTermStatistics(true);
    }
    void TearDown() override {
        Close();
        NewRequest();
        tolma::SearchState().SetCollectTermStatistics(false);
        fs::remove_all(dir_);
    }
    void Open() {
        Close();
        space_ = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space_, base_.c_str(), 2), 0);
        ASSERT_EQ(Tolmainitterm(space_, base_.c_str()), 0);
    }
    void Close() {
        if (space_ != nullptr) Tolmaclose(space_);
        space_ = nullptr;
    }
    // Clears the counts loaded into the search state and forgets which cache files were already
    // read, as at the start of a request.
    static void NewRequest() {
        tolma::SearchState().ClearTermCounts();
        ForgetTermCacheFiles();
    }
    std::vector<int32_t> Search(const std::string& term) {
        TIntList result;
        // A single-term AND step, its result copied out as a list of MFNs.
        tolma::EvaluateSearchStep(tolma::GatewaySearchBuild(), space_, {{term, nullptr}}, tolma::kOpAnd, 40000, result);
        std::vector<int32_t> mfns;
        for (int32_t i = 0; i < result.Count; ++i) mfns.push_back(result.Get(i));
        return mfns;
    }
    std::vector<TTermCacheEntry> FileEntries(size_t* bitBytes = nullptr) {
        std::vector<TTermCacheEntry> entries;
        size_t bytes = 0;
        // The file must decode; a damaged file fails the calling test here.
        EXPECT_TRUE(DecodeTermCacheFile(ReadFile(cache_), entries, bytes));
        if (bitBytes != nullptr) *bitBytes = bytes;
        return entries;
    }
    // A cache file whose (false) record sets show whether it was used:
    // "K=APPLE$" found in record 5 only.
    void WriteMarkedCache(size_t bitBytes = 1) {
        WriteFile(cache_, EncodeTermCacheFile({Entry("BOOKSK=APPLE$", 1, 1, "\x08")}, bitBytes));
    }

    std::string dir_, base_, cache_;
    TDbSpace* space_ = nullptr;
};

TEST_F(TermCache, RebuildWritesEveryDictionaryWordAndTheNextRequestReadsIt) {
    Open();
    RebuildTermCache(space_, "K=", false);
    size_t bitBytes = 0;
    const std::vector<TTermCacheEntry> entries = FileEntries(&bitBytes);
    EXPECT_EQ(bitBytes, 1u);  // next MFN 6: 6 / 8 + 1
    ASSERT_EQ(entries.size(), 3u);
    // Keys carry the database name in front and the truncation mark $ behind, sorted, so AP comes
    // before APPLE.
    EXPECT_EQ(entries[0].Key, "BOOKSK=AP$");
    EXPECT_EQ(entries[0].RecordCount, 3);
    EXPECT_EQ(entries[0].Bits, "\xD0");  // MFNs 1, 2, 4
    EXPECT_EQ(entries[1].Key, "BOOKSK=APPLE$");
    EXPECT_EQ(entries[1].Bits, "\xC0");
    EXPECT_EQ(entries[2].Key, "BOOKSK=BANANA$");
    EXPECT_EQ(entries[2].Bits, "\x20");

    NewRequest();
    LoadTermCacheFile(space_);
    // One term count entry per file entry.
    EXPECT_EQ(tolma::SearchState().TermCountEntries(), 3u);
    EXPECT_EQ(Search("K=AP$"), (std::vector<int32_t>{1, 2, 4}));

    // A valid file is trusted: its record sets replace the postings.
    NewRequest();
    WriteMarkedCache();
    LoadTermCacheFile(space_);
    // Record 5 comes from the cache's bit 08, not from the postings, which hold MFNs 1 and 2.
    EXPECT_EQ(Search("K=APPLE$"), std::vector<int32_t>{5});
}

TEST_F(TermCache, DamagedStaleOrForeignFilesAreIgnored) {
    Open();
    struct Case {
        const char* Name;
        std::function<void()> Make;
    } cases[] = {
        {"truncated", [&] { WriteMarkedCache(); fs::resize_file(cache_, fs::file_size(cache_) - 1); }},
        {"garbage", [&] { WriteFile(cache_, std::string("\x07\0\0\0garbage", 11)); }},
        {"written for another record count", [&] { WriteMarkedCache(2); }},
        {"older than the inverted file", [&] { WriteMarkedCache(); SetModified(cache_, 3600); }},
        {"another database's keys",
         [&] { WriteFile(cache_, EncodeTermCacheFile({Entry("OTHERK=APPLE$", 1, 1, "\x08")}, 1)); }},
    };
    for (const Case& c : cases) {
        NewRequest();
        c.Make();
        LoadTermCacheFile(space_);
        // A refused file loads nothing, and the search falls back to the real postings.
        EXPECT_EQ(tolma::SearchState().TermCountEntries(), 0u) << c.Name;
        EXPECT_EQ(Search("K=APPLE$"), (std::vector<int32_t>{1, 2})) << c.Name;
    }
}

TEST_F(TermCache, FileIsReadOncePerRequestAndNotAtAllWithTheSwitchOff) {
    Open();
    WriteMarkedCache();
    LoadTermCacheFile(space_);
    tolma::SearchState().ClearTermCounts();
    // ClearTermCounts leaves the read marker in place; only ForgetTermCacheFiles, through
    // NewRequest, clears it.
    LoadTermCacheFile(space_);  // its marker is found: not read again
    EXPECT_EQ(tolma::SearchState().TermCountEntries(), 0u);

    NewRequest();
    // With the switch off, neither loading nor rebuilding touches anything, even a forced rebuild
    // facing a word file dated a minute in the future.
    tolma::SearchState().SetCollectTermStatistics(false);
    LoadTermCacheFile(space_);
    EXPECT_EQ(tolma::SearchState().TermCountEntries(), 0u);
    fs::remove(cache_);
    RebuildTermCache(space_, "K=", false);
    EXPECT_FALSE(fs::exists(cache_));
    WriteMarkedCache();
    SetModified(base_ + "0.dct", -60);
    RebuildTermCache(space_, "K=", true);
    EXPECT_EQ(FileEntries().size(), 1u);  // not deleted, not written
}

TEST_F(TermCache, NewerWordFileOrChangedIndexMakesTheNextRequestRebuild) {
    Open();
    // A current file stays as it is.
    WriteMarkedCache();
    // The cache written just now is newer than the word file, so it is left with its one marked
    // entry.
    RebuildTermCache(space_, "K=", false);
    EXPECT_EQ(FileEntries().size(), 1u);

    // A word file changed after the cache.
    SetModified(cache_, 60);
    // The index files are set older than the cache so that only the word file, written at SetUp,
    // is newer and causes the rebuild.
    for (const char* extension : {".n01", ".l01", ".ifp"}) SetModified(base_ + extension, 120);
    NewRequest();
    RebuildTermCache(space_, "K=", false);
    EXPECT_EQ(FileEntries().size(), 3u);

    // Postings added after the cache was written.
    Close();
    {
        TDbSpace* writer = Tolmainit();
        Tolmainitmst(writer, base_.c_str(), 1);
        tolma::OpenInvertedFileForUpdate(*writer, base_.c_str());
        // Adds MFN 5 to APPLE through the update path, so the inverted file becomes newer than the
        // cache, which is then set back 60 seconds.
        tolma::InsertTermPosting(*writer, "K=APPLE", tolma::TPosting{5, 1, 1, 1});
        Tolmaclose(writer);
    }
    SetModified(cache_, 60);
    Open();
    NewRequest();
    RebuildTermCache(space_, "K=", false);
    // Entry 1 is APPLE$; C8 is MFNs 1, 2 and 5.
    EXPECT_EQ(FileEntries()[1].Bits, "\xC8");  // MFNs 1, 2, 5

    // A forced rebuild writes the file whatever its age; no word list: N = 0.
    fs::remove(base_ + ".clf");
    NewRequest();
    RebuildTermCache(space_, "K=", true);
    EXPECT_EQ(ReadFile(cache_), std::string("\0\0\0\0", 4));
}

}  // namespace
