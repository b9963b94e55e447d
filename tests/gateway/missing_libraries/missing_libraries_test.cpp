// The features whose outside library is loaded on first use, run where none
// of those libraries can be loaded: the test's CTest entry points
// LD_LIBRARY_PATH at a folder of empty files under their names. Each feature
// answers its own normal error and the process goes on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "engine/foundation/unicode_case.h"
#include "engine/foundation/unicode_library.h"
#include "gateway/files/image_marking.h"
#include "gateway/files/pdf_pages.h"
#include "gateway/records/session_key.h"
#include "gateway/templates/url_fetch.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder of the test, removed at the end.
class MissingLibraries : public testing::Test {
protected:
    void SetUp() override {
        Folder = fs::temp_directory_path() / ("missing_libraries_" + std::to_string(::getpid()));
        fs::create_directories(Folder);
    }
    void TearDown() override { fs::remove_all(Folder); }

    std::string WriteFile(const std::string& name, const std::string& bytes) const {
        const std::string path = (Folder / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The message of the std::runtime_error that run throws; empty when it
    // throws none.
    static std::string ErrorOf(const std::function<void()>& run) {
        try {
            run();
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return {};
    }

    fs::path Folder;
};

TEST_F(MissingLibraries, NoneLoadsHere) {
    for (const char* name : {"libjpeg.so.62", "libgif.so.7", "libcrypto.so.3", "libssl.so.3", TOLMA_ICU_LIBRARY})
        EXPECT_EQ(::dlopen(name, RTLD_NOW | RTLD_LOCAL), nullptr)
            << name << " loads: run this program through ctest, which hides the libraries";
}

TEST_F(MissingLibraries, ImageMarkingAnswersItsError) {
    const struct {
        const char* File;
        const char* Error;
    } kCases[] = {{"page.jpg", "the JPEG codec cannot be loaded"}, {"page.gif", "the GIF codec cannot be loaded"}};
    for (const auto& c : kCases) {
        const std::string path = WriteFile(c.File, "not decoded");
        std::string stream = "kept";
        EXPECT_EQ(ErrorOf([&] { tolma::gateway::MarkSelections(path, stream, {"1,2,3,4"}, 1000000); }), c.Error)
            << c.File;
        EXPECT_EQ(stream, "kept") << c.File;
    }
    // A file of no marked kind is still answered as it is.
    std::string stream;
    EXPECT_EQ(tolma::gateway::MarkSelections(WriteFile("page.png", "bytes"), stream, {}, 1000000), -1);
    EXPECT_EQ(stream, "bytes");
}

TEST_F(MissingLibraries, PageCacheFolderCannotBeNamed) {
    tolma::gateway::TPdfPageSettings settings;
    settings.CacheRoot = (Folder / "cache").string();
    fs::create_directories(settings.CacheRoot);
    fs::permissions(settings.CacheRoot, fs::perms::owner_all, fs::perm_options::replace);
    const std::string error =
        ErrorOf([&] { tolma::gateway::PageCacheFolder((Folder / "docs/a.pdf").string(), settings); });
    EXPECT_NE(error.find("MD5"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(settings.CacheRoot));
}

TEST_F(MissingLibraries, SessionKeysAreRefused) {
    tolma::gateway::TKeySettings settings;
    settings.LifetimeMinutes = 60;
    settings.Secret = std::string(tolma::gateway::kMinKeySecretLength, 's');
    const int64_t now = 1700000000000;
    EXPECT_EQ(tolma::gateway::ScrambleSessionKey("reader", settings, now), "");
    const std::string key = "006reader" + std::to_string(now) + "-" + std::string(64, '0');
    EXPECT_EQ(tolma::gateway::UnscrambleSessionKey(key, settings, now), "");
    // With keys off no library is needed: the identifier stands for itself.
    settings.LifetimeMinutes = 0;
    EXPECT_EQ(tolma::gateway::ScrambleSessionKey("reader", settings, now), "reader");
}

// Text in the scripts of the built-in character table is case-converted and
// its letters and marks told apart without ICU; beyond the table a character
// stays as it is.
TEST_F(MissingLibraries, TableScriptsNeedNoUnicodeLibrary) {
    EXPECT_EQ(tolma::Utf8UpperCase("éøœ ŀ ǆ ωάς ґїё ӏ № ǉ"), "ÉØŒ Ŀ Ǆ ΩΆΣ ҐЇЁ Ӏ № Ǉ");
    EXPECT_EQ(tolma::Utf8LowerCase("ÀÞŸ ΣΏ ЎЂ Ω K ẞ"), "àþÿ σώ ўђ ω k ß");
    EXPECT_TRUE(tolma::IcuIsMark(0x301));
    EXPECT_FALSE(tolma::IcuIsMark(0x2026));
    EXPECT_TRUE(tolma::IcuIsAlpha(0x3B1));
    EXPECT_EQ(tolma::IcuFoldCase(0x3C2), 0x3C3);
    EXPECT_EQ(tolma::Utf8UpperCase("\xF0\x90\x90\xA8"), "\xF0\x90\x90\xA8");  // Deseret: beyond the table
}

TEST_F(MissingLibraries, HttpsFetchFails) {
    tolma::gateway::TFetchSettings settings;
    settings.ConnectMs = 1000;
    settings.TotalMs = 1000;
    EXPECT_EQ(tolma::gateway::HttpsGet("127.0.0.1", "443", "https://127.0.0.1/page", settings),
              tolma::gateway::kFetchFailed);
}

}  // namespace
