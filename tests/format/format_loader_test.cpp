// The format loader: search order, library items, comments, code pages,
// includes, the cache and the buffer rules.
#include "engine/format/format_loader.h"

#include <chrono>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/format/format_cache.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/library_file.h"
#include "engine/storage/db_context.h"
#include "tests/settings_snapshot.h"

namespace tolma {
namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, so a test can write straight into folders like
// dep_USER, db2 or db/sub. Opens in binary with truncation, so CR/LF pairs and embedded NUL bytes
// reach the disk unchanged and a rewrite replaces the old contents completely.
void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Writes a library file with the items (name -> text; the text's first line
// is the title).
void WriteLibrary(const fs::path& path, const std::map<std::string, std::string>& items) {
    // Layout: a header, then a directory of `capacity` fixed-size entries, then each item as an
    // item header followed by its text. Items go out in std::map order, so they are sorted by
    // name.
    const int32_t capacity = kLibNewCapacity;
    // The header and the whole directory are zero-filled up front, so the directory slots no item
    // uses stay all zero.
    std::vector<uint8_t> bytes(kLibHeaderSize + capacity * kLibDirEntrySize, 0);
    TLibHeader header;
    std::memcpy(header.Signature, kLibSignature, 16);
    header.Capacity = capacity;
    header.Count = static_cast<int32_t>(items.size());
    EncodeLibHeader(header, bytes.data());
    int32_t slot = 1;
    for (const auto& [name, text] : items) {
        TLibDirEntry entry;
        // Read before anything is appended, so the entry points at the start of this item's
        // header. For the first item that is kLibHeaderSize + capacity * kLibDirEntrySize.
        entry.DataOffset = static_cast<int32_t>(bytes.size());
        entry.Name = name;
        // Slots count from 1, so slot 1 is encoded into the first directory entry, right after the
        // header.
        EncodeLibDirEntry(entry, bytes.data() + kLibHeaderSize + (slot - 1) * kLibDirEntrySize);
        TLibItemHeader item;
        // The item's Id repeats its directory slot number; Length counts only the text, not the
        // item header.
        item.Id = slot;
        item.Length = static_cast<int32_t>(text.size());
        uint8_t itemBytes[kLibItemHeaderSize];
        EncodeLibItemHeader(item, itemBytes);
        bytes.insert(bytes.end(), itemBytes, itemBytes + kLibItemHeaderSize);
        bytes.insert(bytes.end(), text.begin(), text.end());
        ++slot;
    }
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A temporary tree: db/ holds the database CAT, dep/ is the deposit folder.
// Restores the configuration it changes.
class FormatLoaderTest : public ::testing::Test {
protected:
    // Gives each test its own tree under the test binary folder. The snapshot is taken before any
    // setting changes, so TearDown can undo all of them. The cache and call rewriting start off,
    // while the strict-errors switch keeps its current value. With no main ini loaded, the search
    // uses its default order.
    void SetUp() override {
        std::string pattern = (fs::path(TOLMA_TEST_BINARY_DIR) / "loaderXXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so `pattern` holds the created folder's name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        db_ = root_ / "db";
        dep_ = root_ / "dep";
        fs::create_directories(db_);
        fs::create_directories(dep_);
        saved_.emplace();
        LibrarySettings().SetDepositPath(dep_.string() + "/");
        LibrarySettings().SetOptions(false, false, LibrarySettings().StrictFormatErrors());
        LibrarySettings().SetMainIni(nullptr);
        space_ = CreateContext();
        ASSERT_NE(space_, nullptr);
        // The database is CAT in db_. The libraries the tests write are named after it
        // (CAT_PFT.TLX, CAT_pft.TLX).
        SetMasterPath((db_ / "CAT").string());
    }

    // The context is destroyed before the settings are restored. The main ini is cleared again
    // after the restore. The error_code overload keeps a failed removal from throwing out of
    // TearDown.
    void TearDown() override {
        DestroyContext(space_);
        saved_.reset();
        LibrarySettings().SetMainIni(nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The context holds MstPath as a malloc'd string, so the old value is freed and the new one is
    // strdup'd.
    void SetMasterPath(const std::string& path) {
        std::free(space_->MstPath);
        space_->MstPath = strdup(path.c_str());
    }

    // Installs an in-memory main ini whose [MAIN] section sets DepositPriority. Ownership moves
    // into the settings.
    void SetDepositPriority(const char* value) {
        auto ini = std::make_unique<TMemIni>();
        ini->SetText(std::string("[MAIN]\nDepositPriority=") + value + "\n");
        LibrarySettings().SetMainIni(std::move(ini));
    }

    // The return value is the loader's status: 0 on success or kFormatNotFound. The loaded text is
    // read back from FormatText.
    int32_t Load(const std::string& text) { return LoadFormatText(*space_, text.c_str()); }
    std::string Program() const { return space_->FormatText; }
    // A reference is '@' plus a path without the .pft extension. The loader supplies the
    // extension, as the "name.pft: FILE NOT FOUND" texts show.
    std::string Ref(const std::string& name) const { return "@" + (db_ / name).string(); }

    fs::path root_, db_, dep_;
    TDbSpace* space_ = nullptr;
    std::optional<test_support::TSettingsSnapshot> saved_;

    // Turn one option switch on or off, keeping the others.
    static void UseCache(bool on) {
        // SetOptions always takes all three switches, so the current values of the two untouched
        // ones are read and passed back.
        TLibrarySettings& s = LibrarySettings();
        s.SetOptions(on, s.RewriteUniforCalls(), s.StrictFormatErrors());
    }
    static void RewriteCalls(bool on) {
        TLibrarySettings& s = LibrarySettings();
        s.SetOptions(s.UseFileCache(), on, s.StrictFormatErrors());
    }
};

// ---- Search order ----------------------------------------------------------

// Places a format file can lie in; each case puts the program 'tag' there.
enum Place { kUserDeposit, kDbFile, kDepositFile, kUserDb, kDbLibrary, kDepositLibrary };

// `present` lists the places the case writes a copy into. `result` and `program` are the expected
// status and loaded text.
struct OrderCase {
    const char* name;
    const char* priority;  // DepositPriority, nullptr for no main ini
    std::vector<Place> present;
    int32_t result;
    const char* program;
};

class FormatSearchOrder : public FormatLoaderTest,
                          public ::testing::WithParamInterface<OrderCase> {};

// Every place holds a different literal, so the loaded program shows which copy won. The user
// places are the folders db_USER and dep_USER beside db and dep.
TEST_P(FormatSearchOrder, FirstPlaceWins) {
    const OrderCase& c = GetParam();
    if (c.priority != nullptr) SetDepositPriority(c.priority);
    for (Place place : c.present) {
        switch (place) {
            case kUserDeposit: WriteFile(root_ / "dep_USER" / "brief.pft", "'user-deposit'"); break;
            case kDbFile: WriteFile(db_ / "brief.pft", "'db'"); break;
            case kDepositFile: WriteFile(dep_ / "brief.pft", "'deposit'"); break;
            case kUserDb: WriteFile(root_ / "db_USER" / "brief.pft", "'user-db'"); break;
            // Library items carry a title line that the loader drops. The item name is upper case
            // while the reference is lower case.
            case kDbLibrary:
                WriteLibrary(db_ / "CAT_PFT.TLX", {{"BRIEF", "title\r\n'db-library'"}});
                break;
            case kDepositLibrary:
                WriteLibrary(dep_ / "CAT_pft.TLX", {{"BRIEF", "title\r\n'deposit-library'"}});
                break;
        }
    }
    EXPECT_EQ(Load(Ref("brief")), c.result);
    EXPECT_EQ(Program(), c.program);
}

// The lambda turns each case's name into its test name. Read together: without a main ini, or with
// a DepositPriority other than "1" (even "01"), the user-deposit copy beats the database folder,
// which beats the deposit. The user-db copy is ignored in that order. With "1", user-db comes
// first, then the deposit, then the database folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatSearchOrder,
    ::testing::Values(
        // Database folder first (default order).
        OrderCase{"DefaultAll", nullptr,
                  {kUserDeposit, kDbFile, kDepositFile, kUserDb, kDbLibrary}, 0, "'user-deposit'"},
        OrderCase{"DefaultDbBeforeDeposit", "0", {kDbFile, kDepositFile, kDbLibrary}, 0, "'db'"},
        OrderCase{"DefaultDeposit", "0", {kDepositFile, kDbLibrary}, 0, "'deposit'"},
        OrderCase{"DefaultLibraryBesidePath", nullptr, {kDbLibrary}, 0, "'db-library'"},
        OrderCase{"DefaultUserDbIgnored", nullptr, {kUserDb, kDbFile}, 0, "'db'"},
        OrderCase{"PriorityOtherThanOne", "01", {kDbFile, kDepositFile}, 0, "'db'"},
        // Deposit folder first.
        OrderCase{"DepositFirstUserDb", "1", {kUserDb, kDepositFile, kDbFile}, 0, "'user-db'"},
        OrderCase{"DepositFirst", "1", {kUserDeposit, kDepositFile, kDbFile}, 0, "'deposit'"},
        OrderCase{"DepositFirstThenDb", "1", {kUserDeposit, kDbFile}, 0, "'db'"},
        OrderCase{"DepositFirstLibraryInDeposit", "1", {kDbLibrary, kDepositLibrary}, 0,
                  "'deposit-library'"},
        // The existence check passes but the search finds nothing: empty program.
        OrderCase{"DepositFirstDbLibraryOnly", "1", {kDbLibrary}, 0, ""},
        OrderCase{"DefaultUserDepositOnly", nullptr, {kUserDeposit}, 0, "'user-deposit'"},
        // Nothing the existence check looks at: not found.
        OrderCase{"NothingAnywhere", nullptr, {}, kFormatNotFound, ""},
        OrderCase{"OnlyUserDb", "1", {kUserDb}, kFormatNotFound, ""},
        OrderCase{"OnlyDepositLibrary", nullptr, {kDepositLibrary}, kFormatNotFound, ""}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// A library that exists but lacks the item still returns 0. The earlier inline program is loaded
// first to show that the old text is cleared, not left in place.
TEST_F(FormatLoaderTest, LibraryWithoutItemGivesEmptyProgram) {
    WriteLibrary(db_ / "CAT_PFT.TLX", {{"OTHER", "t\r\n'x'"}});
    ASSERT_EQ(Load("!'previous'"), 0);
    EXPECT_EQ(Load(Ref("brief")), 0);
    EXPECT_EQ(Program(), "");
}

// The file on disk is upper case and the reference lower case, yet the file is found.
TEST_F(FormatLoaderTest, FileNamesFoundWithoutRegardToCase) {
    WriteFile(db_ / "BRIEF.PFT", "'upper'");
    EXPECT_EQ(Load(Ref("brief")), 0);
    EXPECT_EQ(Program(), "'upper'");
}

// The last separator is a backslash, and the reference still resolves to db/brief.pft.
TEST_F(FormatLoaderTest, WindowsStyleReference) {
    WriteFile(db_ / "brief.pft", "'win'");
    std::string ref = "@" + db_.string() + "\\brief";
    EXPECT_EQ(Load(ref), 0);
    EXPECT_EQ(Program(), "'win'");
}

// An inline load names the format "*". A failed file load empties the program and records the
// reference path without '@' and without an extension.
TEST_F(FormatLoaderTest, MissingFormatEmptiesProgramAndNamesIt) {
    ASSERT_EQ(Load("!V100"), 0);
    EXPECT_STREQ(space_->FormatName, "*");
    EXPECT_EQ(Load(Ref("nothere")), kFormatNotFound);
    EXPECT_EQ(Program(), "");
    EXPECT_EQ(std::string(space_->FormatName), (db_ / "nothere").string());
}

// A null pointer, an empty string and a bare '@' all report not found.
TEST_F(FormatLoaderTest, NullAndEmptyTextNameTheBarePft) {
    EXPECT_EQ(LoadFormatText(*space_, nullptr), kFormatNotFound);
    EXPECT_EQ(Load(""), kFormatNotFound);
    EXPECT_EQ(Load("@"), kFormatNotFound);
}

// ---- Program text: comments, code pages, trimming -------------------------

struct InlineCase {
    // `text` is what is passed to the loader; `program` is the expected FormatText.
    const char* name;
    std::string text;
    std::string program;
};

class InlinePrograms : public FormatLoaderTest, public ::testing::WithParamInterface<InlineCase> {};

// Every inline case loads with status 0 and sets FormatName to "*", whatever the text.
TEST_P(InlinePrograms, Load) {
    EXPECT_EQ(Load(GetParam().text), 0);
    EXPECT_EQ(Program(), GetParam().program);
    EXPECT_STREQ(space_->FormatName, "*");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InlinePrograms,
    ::testing::Values(
        InlineCase{"Utf8Marked", "!V200", "V200"},
        InlineCase{"Utf8Kept", "!'\xD0\x90'", "'\xD0\x90'"},
        InlineCase{"AnsiConverted", "'\xC0\xE1'", "'\xD0\x90\xD0\xB1'"},
        InlineCase{"CommentCut", "V200 /* note", "V200 "},
        InlineCase{"CommentInApostrophes", "'a/*b'", "'a/*b'"},
        InlineCase{"CommentInQuotes", "\"a/*b\",V1", "\"a/*b\",V1"},
        InlineCase{"CommentInBars", "|a/*b|V1/*x", "|a/*b|V1"},
        InlineCase{"UnclosedApostropheKeepsAll", "V1,'a /* b", "V1,'a /* b"},
        InlineCase{"CommentRunsToEnd", "V1/*x\r\nV2", "V1"},
        InlineCase{"LineEndTrimmed", "V200\r\n", "V200"},
        InlineCase{"TabAloneIsEmpty", "\t", ""}),
    [](const ::testing::TestParamInfo<InlineCase>& info) { return std::string(info.param.name); });

TEST_F(FormatLoaderTest, FileLinesJoinedCommentsCutPerLine) {
    WriteFile(db_ / "brief.pft", "V200, /* first\r\n/* whole line\r\nV300\n'a/*b'\rV400\r\n\r\n");
    ASSERT_EQ(Load(Ref("brief")), 0);
    EXPECT_EQ(Program(), "V200, V300'a/*b'V400");
    EXPECT_EQ(std::string(space_->FormatName), (db_ / "brief").string());
}

// Files follow the inline rule: the unmarked file is converted, and the '!'-marked one is kept
// with its marker dropped.
TEST_F(FormatLoaderTest, FileCodePages) {
    WriteFile(db_ / "ansi.pft", "'\xC0'");
    WriteFile(db_ / "utf.pft", "!'\xD0\x90'");
    ASSERT_EQ(Load(Ref("ansi")), 0);
    EXPECT_EQ(Program(), "'\xD0\x90'");
    ASSERT_EQ(Load(Ref("utf")), 0);
    EXPECT_EQ(Program(), "'\xD0\x90'");
}

TEST_F(FormatLoaderTest, AFolderIsNoFormatFile) {
    // A folder named like the format is skipped: the deposit copy is read.
    fs::create_directories(db_ / "brief.pft");
    WriteFile(dep_ / "brief.pft", "'deposit'");
    ASSERT_EQ(Load(Ref("brief")), 0);
    EXPECT_EQ(Program(), "'deposit'");
    // Only folders: no candidate file exists.
    fs::create_directories(db_ / "only.pft");
    EXPECT_EQ(Load(Ref("only")), kFormatNotFound);
    // An include named like a folder is missing.
    fs::create_directories(db_ / "dir.pft");
    // The literal is split because "\x1Cdir" would parse as one hex escape that swallows the 'd'.
    // \x1C opens an include and \x1D closes it. A missing include becomes a quoted literal with a
    // comma on each side.
    ASSERT_EQ(Load("!V1,\x1C" "dir\x1D"), 0);
    EXPECT_EQ(Program(), "V1,,' !dir.pft: FILE NOT FOUND! ',");
}

TEST_F(FormatLoaderTest, NulByteEndsTheFormatFile) {
    // The reading of a format file stops at a NUL byte, so an included
    // format cannot cut off the program that includes it.
    const char inc[] = "'a'\0'junk'\r\nV9";
    // Taking sizeof - 1 keeps the embedded NUL but drops the terminator; the (pointer, length)
    // constructor copies the NUL too.
    WriteFile(db_ / "inc.pft", std::string(inc, sizeof inc - 1));
    ASSERT_EQ(Load("!V1,\x1C" "inc\x1D,V2"), 0);
    // Only "'a'", the part before the NUL, is spliced in, so ",V2" after the include mark
    // survives.
    EXPECT_EQ(Program(), "V1,'a',V2");
    const char top[] = "V1,\0V2\r\nV3";
    WriteFile(db_ / "top.pft", std::string(top, sizeof top - 1));
    ASSERT_EQ(Load(Ref("top")), 0);
    EXPECT_EQ(Program(), "V1,");
}

// Unlike the inline "\t" case, a file holding only a tab keeps it.
TEST_F(FormatLoaderTest, FileOfOneTabKeepsIt) {
    WriteFile(db_ / "tab.pft", "\t");
    ASSERT_EQ(Load(Ref("tab")), 0);
    EXPECT_EQ(Program(), "\t");
}

// The 70000 characters follow the '!' marker, so the program is exactly 70000 bytes once the
// marker is dropped.
TEST_F(FormatLoaderTest, BufferGrowsForLongPrograms) {
    std::string program = "!" + std::string(70000, 'x');
    ASSERT_EQ(Load(program), 0);
    EXPECT_EQ(Program().size(), 70000u);
    EXPECT_GE(space_->FormatCapacity, 70000);
    const int32_t grown = space_->FormatCapacity;
    ASSERT_EQ(Load("!V1"), 0);
    EXPECT_EQ(space_->FormatCapacity, grown);  // never shrinks
    EXPECT_EQ(Program(), "V1");
}

// ---- Includes --------------------------------------------------------------

TEST_F(FormatLoaderTest, IncludeExpandsFromDatabaseFolder) {
    // The file's two lines join into "V10,V20", which replaces the mark between "V1," and ",V2".
    WriteFile(db_ / "part.pft", "V10,\r\nV20");
    ASSERT_EQ(Load("!V1,\x1Cpart\x1D,V2"), 0);
    EXPECT_EQ(Program(), "V1,V10,V20,V2");
}

// Includes search the deposit folder and the database library too. The lower-case name "fromlib"
// finds the upper-case item FROMLIB.
TEST_F(FormatLoaderTest, IncludeFromDepositAndLibrary) {
    WriteFile(dep_ / "fromdep.pft", "'dep'");
    WriteLibrary(db_ / "CAT_pft.TLX", {{"FROMLIB", "t\r\n'lib'"}});
    ASSERT_EQ(Load("!\x1C" "fromdep\x1D,\x1C" "fromlib\x1D"), 0);
    EXPECT_EQ(Program(), "'dep','lib'");
}

// The text's own comma before the mark plus the literal's leading comma give the doubled comma.
TEST_F(FormatLoaderTest, MissingIncludeBecomesLiteral) {
    ASSERT_EQ(Load("!V1,\x1Cgone\x1D"), 0);
    EXPECT_EQ(Program(), "V1,,' !gone.pft: FILE NOT FOUND! ',");
}

// A file whose text is empty after comment removal is reported the same way as a missing one.
TEST_F(FormatLoaderTest, EmptyIncludeBecomesLiteral) {
    WriteFile(db_ / "empty.pft", "/* only a comment");
    ASSERT_EQ(Load("!\x1C" "empty\x1D"), 0);
    EXPECT_EQ(Program(), ",' !empty.pft: FILE NOT FOUND! ',");
}

TEST_F(FormatLoaderTest, UnclosedIncludeMarkBecomesComma) {
    // Neither \x1C has a closing \x1D, and each one comes out as a comma.
    ASSERT_EQ(Load("!V1\x1CV2\x1C"), 0);
    EXPECT_EQ(Program(), "V1,V2,");
}

// The nested file has no '!' and is converted on its own, after the outer file is included.
TEST_F(FormatLoaderTest, NestedIncludesAndAnsiInclude) {
    WriteFile(db_ / "outer.pft", "'o',\x1Cinner\x1D");
    WriteFile(db_ / "inner.pft", "'\xC0'");
    ASSERT_EQ(Load(Ref("outer")), 0);
    EXPECT_EQ(Program(), "'o','\xD0\x90'");
}

TEST_F(FormatLoaderTest, SelfIncludeIsBounded) {
    // The '!' of each included copy is dropped too. The top file plus kMaxIncludeDepth nested
    // copies each contribute "'x',". The include one level further gives the not-found literal.
    WriteFile(db_ / "loop.pft", "!'x',\x1Cloop\x1D");
    ASSERT_EQ(Load(Ref("loop")), 0);
    std::string expected;
    for (int i = 0; i <= kMaxIncludeDepth; ++i) expected += "'x',";
    expected += ",' !loop.pft: FILE NOT FOUND! ',";
    EXPECT_EQ(Program(), expected);
}

TEST_F(FormatLoaderTest, BranchingSelfIncludeEndsWithinTheLoadBudget) {
    // Four includes of itself at every level would mean 4^16 expansions;
    // the load stops including after its budget and still succeeds.
    std::string fan = "!'x',";
    for (int i = 0; i < 4; ++i) fan += "\x1C" "fan\x1D";
    WriteFile(db_ / "fan.pft", fan);
    ASSERT_EQ(Load(Ref("fan")), 0);
    const std::string program = Program();
    size_t copies = 0;
    // Each search restarts one byte past the last match, so every occurrence is counted once.
    for (size_t at = program.find("'x',"); at != std::string::npos; at = program.find("'x',", at + 1)) {
        ++copies;
    }
    // At least one copy per depth level. At most one copy per include the load allows, plus the
    // top-level copy.
    EXPECT_GT(copies, static_cast<size_t>(kMaxIncludeDepth));
    EXPECT_LE(copies, static_cast<size_t>(kMaxIncludesPerLoad) + 1);
    EXPECT_NE(program.find(",' !fan.pft: FILE NOT FOUND! ',"), std::string::npos);
}

TEST_F(FormatLoaderTest, IncludeFanOutIsBoundedAndFast) {
    // An inline program includes "wide" 101 times; "wide" includes "leaf" 101
    // times. Whatever the leaf's size, the load stays within its bounds.
    std::string wide;
    for (int i = 0; i < 101; ++i) wide += "\x1Cleaf\x1D";
    WriteFile(db_ / "wide.pft", wide);
    std::string program = "!";
    for (int i = 0; i < 101; ++i) program += "\x1Cwide\x1D";
    // Leaf sizes of 1 KiB, 10 KiB and 1 MiB. The leaf is a quoted run of 'x' whose total length is
    // exactly leafSize.
    for (const size_t leafSize : {size_t{1} << 10, size_t{10} << 10, size_t{1} << 20}) {
        WriteFile(db_ / "leaf.pft", "'" + std::string(leafSize - 2, 'x') + "'");
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(Load(program), 0);
        const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const std::string loaded = Program();
        // 101 * 64 bytes of slack allow for the not-found texts beyond kMaxProgramBytes.
        EXPECT_LE(loaded.size(), kMaxProgramBytes + 101 * 64) << leafSize;  // + missing-file texts
        EXPECT_NE(loaded.find("FILE NOT FOUND!"), std::string::npos) << leafSize;
        EXPECT_NE(loaded.find("'xxx"), std::string::npos) << leafSize;  // what fits is there
        EXPECT_LT(seconds, 5.0) << leafSize;
    }
}

TEST_F(FormatLoaderTest, IncludeNameCannotLeaveDatabaseFolder) {
    WriteFile(root_ / "secret.pft", "'secret'");
    // root/secret.pft exists, yet ".." in an include name yields the not-found literal.
    ASSERT_EQ(Load("!\x1C..\\secret\x1D"), 0);
    EXPECT_EQ(Program(), ",' !..\\secret.pft: FILE NOT FOUND! ',");
    WriteFile(db_ / "sub" / "ok.pft", "'ok'");
    // A backslash into a subfolder of the database folder is allowed.
    ASSERT_EQ(Load("!\x1Csub\\ok\x1D"), 0);
    EXPECT_EQ(Program(), "'ok'");
}

TEST_F(FormatLoaderTest, AtMost101IncludesPerLevel) {
    WriteFile(db_ / "i.pft", "1");
    std::string text = "!";
    // 102 marks: the first 101 expand to "1" each, and the 102nd is left in the program as raw
    // mark bytes.
    for (int i = 0; i < 102; ++i) text += "\x1Ci\x1D";
    ASSERT_EQ(Load(text + ",V1"), 0);
    EXPECT_EQ(Program(), std::string(101, '1') + "\x1Ci\x1D,V1");
}

TEST_F(FormatLoaderTest, UniforSixCallsRewrittenOnlyWhenAsked) {
    WriteFile(db_ / "brief.pft", "'BRIEF TEXT'");
    // With rewriting off (the SetUp default) the call is kept. With it on, the call becomes ",S("
    // + include + ")," and the include then expands from brief.pft, giving "V200," + ",S('BRIEF
    // TEXT')," + ",V300".
    const std::string text = "!V200,&unifor('6brief'),V300";
    ASSERT_EQ(Load(text), 0);
    EXPECT_EQ(Program(), "V200,&unifor('6brief'),V300");
    RewriteCalls(true);
    ASSERT_EQ(Load(text), 0);
    EXPECT_EQ(Program(), "V200,,S('BRIEF TEXT'),,V300");
}

TEST(UniforRewrite, MarksTheNamedFormat) {
    // The snapshot restores the settings when the test ends, since this test has no fixture.
    const test_support::TSettingsSnapshot saved;
    TLibrarySettings& settings = LibrarySettings();
    settings.SetOptions(settings.UseFileCache(), true, settings.StrictFormatErrors());
    // The function name matches in any case. Only a leading '6' triggers the rewrite, and the
    // format name is upper-cased and wrapped in include marks. Each adjacent call gets its own
    // commas.
    EXPECT_EQ(RewriteUniforFormatCalls("V200,&Unifor('6brief'),V300"),
              "V200,,S(\x1C" "BRIEF\x1D),,V300");
    EXPECT_EQ(RewriteUniforFormatCalls("a&UNIFOR('6x')&unifor('6y')"),
              "a,S(\x1CX\x1D),,S(\x1CY\x1D),");
    // No closing apostrophe: empty name, two characters dropped.
    EXPECT_EQ(RewriteUniforFormatCalls("&unifor('6abc"), ",S(\x1C\x1D),c");
    EXPECT_EQ(RewriteUniforFormatCalls("&unifor('7x')"), "&unifor('7x')");
    // Names are upper-cased as characters, not as bytes.
    EXPECT_EQ(RewriteUniforFormatCalls("&unifor('6\xD0\xB1\xD0\xB2')"),
              ",S(\x1C\xD0\x91\xD0\x92\x1D),");
    settings.SetOptions(settings.UseFileCache(), false, settings.StrictFormatErrors());
    // With the switch off, the function returns its input unchanged.
    EXPECT_EQ(RewriteUniforFormatCalls("&unifor('6x')"), "&unifor('6x')");
}

// ---- Cache -----------------------------------------------------------------

TEST_F(FormatLoaderTest, CacheServesLaterLoadsWithoutReadingTheFile) {
    // With the cache on, the second load returns the first text even though the file changed.
    UseCache(true);
    WriteFile(db_ / "brief.pft", "'first'");
    ASSERT_EQ(Load(Ref("brief")), 0);
    WriteFile(db_ / "brief.pft", "'second'");
    ASSERT_EQ(Load(Ref("brief")), 0);
    EXPECT_EQ(Program(), "'first'");
    // The key ignores the case of the letters; the entry outlives the switch
    // and the file.
    UseCache(false);
    fs::remove(db_ / "brief.pft");
    std::string upper = Ref("brief");
    // The whole reference is upper-cased, directory included. The later load therefore hits the
    // cache entry only because the key ignores case.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(Load(upper), 0);
    EXPECT_EQ(Program(), "'first'");
}

// The cache is off from SetUp, so the changed file is read again.
TEST_F(FormatLoaderTest, WithoutCacheEveryLoadReadsTheFile) {
    WriteFile(db_ / "brief.pft", "'first'");
    ASSERT_EQ(Load(Ref("brief")), 0);
    WriteFile(db_ / "brief.pft", "'second'");
    ASSERT_EQ(Load(Ref("brief")), 0);
    EXPECT_EQ(Program(), "'second'");
}

TEST_F(FormatLoaderTest, SameNameUnderTwoFoldersGivesTwoEntries) {
    UseCache(true);
    WriteFile(db_ / "brief.pft", "'one'");
    WriteFile(root_ / "db2" / "brief.pft", "'two'");
    // FormatCache() is shared and its entries outlive each test, so growth is measured from the
    // current count.
    const size_t before = FormatCache().Count();
    ASSERT_EQ(Load(Ref("brief")), 0);
    EXPECT_EQ(Program(), "'one'");
    ASSERT_EQ(Load("@" + (root_ / "db2" / "brief").string()), 0);
    EXPECT_EQ(Program(), "'two'");
    // The key includes the folder, so the same format name in two folders makes two entries.
    EXPECT_EQ(FormatCache().Count(), before + 2);
}

TEST_F(FormatLoaderTest, InlineProgramsAndMissingFilesAreNotCached) {
    UseCache(true);
    const size_t before = FormatCache().Count();
    ASSERT_EQ(Load("!V1,'inline'"), 0);
    ASSERT_EQ(Load(Ref("absent")), kFormatNotFound);
    // Neither an inline program nor a failed file load adds an entry.
    EXPECT_EQ(FormatCache().Count(), before);
}

TEST(FormatCacheKeys, CompareWithoutRegardToAsciiCase) {
    // Find returns a pointer to the stored text or nullptr. A shorter prefix of a key does not
    // match.
    TFormatCache cache;
    cache.Add("c:\\db\\brief", "text");
    ASSERT_NE(cache.Find("C:\\DB\\BRIEF"), nullptr);
    EXPECT_EQ(*cache.Find("c:\\Db\\brief"), "text");
    EXPECT_EQ(cache.Find("c:\\db\\brie"), nullptr);
    // Adding a key that equals an existing one apart from case keeps the first text and does not
    // raise the count.
    cache.Add("C:\\DB\\BRIEF", "other");  // the first text stands
    EXPECT_EQ(*cache.Find("c:\\db\\brief"), "text");
    EXPECT_EQ(cache.Count(), 1u);
}

}  // namespace
}  // namespace tolma
