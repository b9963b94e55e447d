// What the tools share: status codes in words, and the lock folder, which
// falls back to one beside the database when the default cannot be used.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tools/common/lock_folder.h"
#include "tools/common/status_words.h"

namespace {

TEST(ToolSupport, StatusCodesInWords) {
    EXPECT_EQ(tolma_tools::StatusText(-300).rfind("-300 (the database is locked", 0), 0u);
    EXPECT_EQ(tolma_tools::StatusText(-400), "-400 (the master file is not open)");
    EXPECT_STREQ(tolma_tools::StatusMeaning(-608), "version conflict: the record was changed by another since it was read");
    EXPECT_STREQ(tolma_tools::StatusMeaning(-12345), "an unknown failure");
}

TEST(ToolSupport, LockFolderBesideTheDatabaseWhenTheDefaultCannotBeUsed) {
    const std::string dir = ::testing::TempDir() + "lockchoice";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/db");
    // A folder below a plain file cannot be made, whoever runs the test.
    std::ofstream(dir + "/plain") << "x";
    const std::string unusable = dir + "/plain/locks";

    tolma_tools::TLockFolderChoice choice = tolma_tools::ChooseLockFolder("", dir + "/db/cat", dir + "/default");
    EXPECT_EQ(choice.Folder, dir + "/default");
    EXPECT_EQ(choice.Note, "");
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/default"));

    choice = tolma_tools::ChooseLockFolder("", dir + "/db/cat", unusable);
    EXPECT_EQ(choice.Folder, dir + "/db/tolma_locks");
    EXPECT_NE(choice.Note.find("the lock folder " + unusable + " cannot be used (Not a directory)"), std::string::npos)
        << choice.Note;
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/db/tolma_locks"));

    choice = tolma_tools::ChooseLockFolder(unusable, dir + "/db/cat", dir + "/default");
    EXPECT_EQ(choice.Folder, "");
    EXPECT_NE(choice.Note.find("cannot be used: Not a directory"), std::string::npos) << choice.Note;

    choice = tolma_tools::ChooseLockFolder("", dir + "/plain/cat", unusable);
    EXPECT_EQ(choice.Folder, "");
    EXPECT_NE(choice.Note.find("name one with --locks"), std::string::npos) << choice.Note;
    std::filesystem::remove_all(dir);
}

}  // namespace
