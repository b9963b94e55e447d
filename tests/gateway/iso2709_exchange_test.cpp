// ISO 2709 records: the encoder's exact bytes, the bounded decoder on damaged
// records, exchange files split with their faults numbered, the slot routines
// and the byte helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/code_pages.h"
#include "gateway/http_fixture.h"
#include "gateway/records/iso2709_exchange.h"
#include "include/tolma64.h"

namespace fs = std::filesystem;
using namespace tolma::gateway;

namespace {

// Encodes with the standard field and record terminators and fails the current test without
// stopping it when the encoder refuses; out then stays empty, because a refused encoding leaves
// its output as it was (see TooLongRecordLeavesTheOutputAlone).
std::string Encode(const std::vector<TIsoField>& fields) {
    std::string out;
    EXPECT_TRUE(EncodeIsoRecord(fields, kIsoFieldEnd, kIsoRecordEnd, out));
    return out;
}

// A context with one record slot over a scratch database.
class IsoSlot : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so the pattern must be a writable array and not a
        // string literal.
        char pattern[] = "/tmp/tolma_iso_XXXXXX";
        folder_ = ::mkdtemp(pattern);
        // An empty database, with no records and no terms.
        gateway_test::MakeDatabase(folder_ + "/X", {}, {});
        space_ = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space_, (folder_ + "/X").c_str(), 2), 0);
        // Slot 0 starts as an empty record, which each test fills through Tolmafldadd.
        Tolmanewrec(space_, 0);
    }
    void TearDown() override {
        Tolmaclose(space_);
        fs::remove_all(folder_);
    }
    // Reads slot 0 back as (tag, text) pairs; field numbers run from 1 to the field count.
    std::vector<TIsoField> SlotFields() {
        std::vector<TIsoField> fields;
        for (int32_t i = 1; i <= Tolmanfields(space_, 0); ++i)
            fields.push_back({Tolmafldtag(space_, 0, i), Tolmafield(space_, 0, i, "")});
        return fields;
    }
    std::string folder_;
    TDbSpace* space_ = nullptr;
};

}  // namespace

TEST(IsoEncode, EmptyRecordAndOneFieldAreByteExact) {
    // Empty record: a 24-byte leader, the directory's terminator and the record terminator make 26
    // bytes, and leader bytes 12–16 hold base address 25.
    EXPECT_EQ(Encode({}), std::string("000260000022000250004500\x1e\x1d", 26));
    const std::string one = Encode({{200, "^aTitle"}});
    EXPECT_EQ(one.size(), 46u);
    // Base = 24 + 12 (one directory entry) + 1 = 37; "^aTitle" with its terminator is 8 bytes, so
    // 37 + 8 + 1 = 46; the entry reads tag 200, length 0008, start 00000.
    EXPECT_EQ(one, std::string("000460000022000370004500" "200000800000\x1e" "^aTitle\x1e\x1d"));
}

TEST(IsoEncode, LargeTagsBecome998AndLimitsAreKept) {
    const std::string record = Encode({{1000, "a"}, {5000, "b"}});
    // Directory entries start at byte 24 and are 12 bytes apart, so 24 and 36 are the two tags;
    // both four-digit tags come out as 998.
    EXPECT_EQ(record.substr(24, 3), "998");
    EXPECT_EQ(record.substr(36, 3), "998");

    // Eleven fields filling the record to exactly 95999 bytes.
    std::vector<TIsoField> fields;
    for (int i = 0; i < 10; ++i) fields.push_back({100, std::string(9000, 'x')});
    // Leader, eleven 12-byte entries, the directory terminator, ten texts of 9000 bytes plus a
    // terminator each, and the record terminator: 90168 bytes before the last text.
    const size_t used = 24 + 11 * 12 + 1 + 10 * 9001 + 1;
    // The last text gets 95999 − 90168 − 1 = 5830 bytes (the 1 is its own terminator), for exactly
    // 95999; the one byte added below makes 96000, which is refused.
    fields.push_back({101, std::string(95999 - used - 1, 'y')});
    std::string out = "kept";
    ASSERT_TRUE(EncodeIsoRecord(fields, kIsoFieldEnd, kIsoRecordEnd, out));
    EXPECT_EQ(out.size(), 95999u);
    EXPECT_EQ(out.substr(0, 5), "95999");
    fields.back().Text.push_back('y');
    out = "kept";
    EXPECT_FALSE(EncodeIsoRecord(fields, kIsoFieldEnd, kIsoRecordEnd, out));
    EXPECT_EQ(out, "kept");
    // 9999 bytes with the terminator fit the four digits of a field length; 10000 do not.
    EXPECT_TRUE(EncodeIsoRecord({{1, std::string(9998, 'z')}}, kIsoFieldEnd, kIsoRecordEnd, out));
    // Bytes 27–30 are the first directory entry's length.
    EXPECT_EQ(out.substr(27, 4), "9999");
    EXPECT_FALSE(EncodeIsoRecord({{1, std::string(9999, 'z')}}, kIsoFieldEnd, kIsoRecordEnd, out));
}

TEST(IsoDecode, RoundTripKeepsFieldsAndOrder) {
    const std::vector<TIsoField> fields = {{700, "^aSmith^bJ."}, {200, "^aМир"}, {10, "x"}, {700, "second"}};
    EXPECT_EQ(DecodeIsoRecord(Encode(fields)), fields);
}

TEST(IsoDecode, DamagedRecordsGiveOnlyWhatIsThere) {
    const std::string good = Encode({{200, "^aTitle"}, {300, "note"}});
    struct Case {
        const char* name;
        std::string record;
        std::vector<TIsoField> expected;
    };
    std::string longClaim = good;
    // The leader now claims 5000 bytes; the decoder still reads only the bytes that are present.
    longClaim.replace(0, 5, "05000");
    // good ends with "note" and then the field and record terminators, so cutting 4 bytes leaves
    // "no".
    std::string cut = good.substr(0, good.size() - 4);  // second text loses its last bytes
    std::string badBase = good;
    // The base address sits at bytes 12–16 of the leader.
    badBase.replace(12, 5, "0x049");
    std::string baseBeyond = good;
    baseBeyond.replace(12, 5, "90000");
    std::string tagZero = good;
    // The first directory entry's tag.
    tagZero.replace(24, 3, "000");
    // Only the first text is not UTF-8, so only that field drops.
    std::string notUtf8 = Encode({{200, "\xff\xfe"}, {300, "ok"}});
    const Case cases[] = {
        {"length claims more than there is", longClaim, {{200, "^aTitle"}, {300, "note"}}},
        {"text cut at the end of the bytes", cut, {{200, "^aTitle"}, {300, "no"}}},
        {"unreadable base address", badBase, {}},
        {"base address beyond the record", baseBeyond, {}},
        {"tag 0 skipped", tagZero, {{300, "note"}}},
        {"text that is not UTF-8 skipped", notUtf8, {{300, "ok"}}},
        {"shorter than a leader", "0002", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeIsoRecord(c.record), c.expected) << c.name;
}

TEST(IsoFile, RecordsSplitAndAFaultyOneIsNumbered) {
    const std::string a = Encode({{1, "a"}}), b = Encode({{2, "b"}});
    std::vector<std::string_view> records;
    // Starts at 9 so the test can see it reset to 0 for a sound file.
    size_t bad = 9;
    // Both CRLF and LF between records are skipped; the views need file to outlive records.
    const std::string file = a + "\r\n" + b + "\n";  // records are views into it
    EXPECT_EQ(SplitIsoRecords(file, records, bad), TIsoFault::Sound);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1], b);
    EXPECT_EQ(bad, 0u);

    std::string entryOutside = b;
    // b has base 37 and a 2-byte text ("b" and its terminator), so the record is 40 bytes; an
    // entry length of 99 runs past its end.
    entryOutside.replace(27, 4, "0099");
    std::string noEnd = b;
    noEnd.back() = 'x';
    std::string badEntry = b;
    // Byte 30 is the last digit of the entry's length.
    badEntry[30] = ' ';
    std::string badBase = b;
    // 30 points inside the directory, below b's real base of 37.
    badBase.replace(12, 5, "00030");
    const std::pair<std::string, TIsoFault> cases[] = {
        {b.substr(0, b.size() - 1), TIsoFault::Truncated}, {entryOutside, TIsoFault::EntryOutside},
        {noEnd, TIsoFault::NoTerminator},                  {badEntry, TIsoFault::BadEntry},
        {badBase, TIsoFault::BadBase},                     {"abcde" + b.substr(5), TIsoFault::BadLength},
    };
    for (const auto& [damaged, fault] : cases) {
        // A cut record can only be the file's last one.
        const std::string damagedFile = a + a + damaged + (fault == TIsoFault::Truncated ? "" : a);
        EXPECT_EQ(SplitIsoRecords(damagedFile, records, bad), fault) << static_cast<int>(fault);
        // The damaged record is the file's third, counted from 1; on any fault no records are
        // returned.
        EXPECT_EQ(bad, 3u);
        EXPECT_TRUE(records.empty());
    }
}

TEST_F(IsoSlot, SlotRoundTripAndCodePages) {
    Tolmafldadd(space_, 0, 200, 0, "^aМир");
    // Tag 1200 has four digits, so it comes back as 998 below.
    Tolmafldadd(space_, 0, 1200, 0, "big");
    std::string utf8, win, dos;
    ASSERT_EQ(RecordToIso(space_, 0, utf8, kIsoFieldEnd, kIsoRecordEnd, TIsoCharMode::Utf8), 0);
    ASSERT_EQ(RecordToIso(space_, 0, win, kIsoFieldEnd, kIsoRecordEnd, TIsoCharMode::Win), 0);
    ASSERT_EQ(RecordToIso(space_, 0, dos, kIsoFieldEnd, kIsoRecordEnd, TIsoCharMode::Dos), 0);
    EXPECT_NE(win.find(tolma::Utf8ToAnsi("^aМир")), std::string::npos);
    EXPECT_NE(dos.find(tolma::AnsiToOem(tolma::Utf8ToAnsi("^aМир"))), std::string::npos);
    EXPECT_EQ(dos.substr(27, 4), "0006");  // five single bytes and the terminator
    // In UTF-8 the three Cyrillic letters take two bytes each: 2 + 6 + 1 terminator = 9.
    EXPECT_EQ(utf8.substr(27, 4), "0009");

    // Field 5 goes in before the decode, and its absence afterwards shows IsoToRecord replaces the
    // slot's fields instead of appending to them.
    Tolmafldadd(space_, 0, 5, 0, "replaced");
    IsoToRecord(space_, 0, utf8);
    EXPECT_EQ(SlotFields(), (std::vector<TIsoField>{{200, "^aМир"}, {998, "big"}}));
    // Input that cannot be decoded leaves the slot empty.
    IsoToRecord(space_, 0, "garbage");
    EXPECT_EQ(Tolmanfields(space_, 0), 0);
}

TEST_F(IsoSlot, TooLongRecordLeavesTheOutputAlone) {
    // 24 + 11·12 + 1 + 11·9001 + 1 = 99169 bytes, over the 95999 limit.
    for (int i = 0; i < 11; ++i) Tolmafldadd(space_, 0, 100, 0, std::string(9000, 'x').c_str());
    std::string out = "previous";
    EXPECT_EQ(RecordToIso(space_, 0, out, kIsoFieldEnd, kIsoRecordEnd, TIsoCharMode::Utf8), -1);
    EXPECT_EQ(out, "previous");
}

TEST(IsoBytes, NumbersPaddingMovesAndComparisons) {
    EXPECT_EQ(DigitsToInt("00046", 5), 46);
    // A leading minus is read; any other non-digit makes the whole result 0.
    EXPECT_EQ(DigitsToInt("-12", 3), -12);
    EXPECT_EQ(DigitsToInt("0x046", 5), 0);
    EXPECT_EQ(DigitsToInt("", 0), 0);
    // A text longer than the width is not cut.
    EXPECT_EQ(PadWithZeros("1234", 3), "1234");
    EXPECT_EQ(PadWithZeros("7", 5), "00007");
    char text[] = "abcdef";
    // The first argument is the target: "abcd" lands at offset 2 across overlapping bytes, as if
    // copied through a buffer.
    EXPECT_EQ(MoveBytes(text + 2, text, 4), 0);
    EXPECT_STREQ(text, "ababcd");
    char back[] = "abcdef";
    // The opposite overlap, with the source after the target.
    MoveBytes(back, back + 2, 4);
    EXPECT_STREQ(back, "cdefef");
    EXPECT_EQ(CompareBytes("abc", "abd", 3), -1);
    EXPECT_EQ(CompareBytes("abc", "abd", 2), 0);
    // Bytes compare as unsigned, so 0xE0 ranks above 0x10; the result is only -1, 0 or 1.
    EXPECT_EQ(CompareBytes("ab\xe0", "ab\x10", 3), 1);
}

// ---- Fields from R21 parameter groups and the import permission ----------

#include "gateway/core/request_state.h"
#include "gateway/pages/export_command.h"
#include "gateway/records/record_updates.h"

namespace {

class ParamRecord : public IsoSlot {
protected:
    // A request state whose parameter set holds the name=value pairs.
    std::unique_ptr<TRequestState> Request(const std::vector<std::pair<std::string, std::string>>& params) {
        // Rebuilt empty on each call, so one case's parameters never reach the next.
        web_ = tolma::TMemIni();
        for (const auto& [name, value] : params) web_.WriteString("Form Literal", name, value);
        auto state = std::make_unique<TRequestState>(web_, response_, trace_);
        return state;
    }
    tolma::TMemIni web_;
    TResponse response_;
    std::vector<std::string> trace_;
};

}  // namespace

TEST_F(ParamRecord, GroupsDescriptionsAndModes) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> params;
        std::vector<TIsoField> expected;  // after the fields 10 "old" and 700 "kept"
    };
    const Case cases[] = {
        {"values without a code come first",
         {{"R21NUM1", "700"}, {"R21SUB1_1", "a"}, {"R21VOL1_1", "Smith"}, {"R21VOL1_2", "J."}},
         {{10, "old"}, {700, "kept"}, {700, "J.^aSmith"}}},
        {"groups in name order, whatever the request's order",
         {{"BR21NUM1", "2"}, {"BR21VOL1_1", "b"}, {"AR21NUM1", "1"}, {"AR21VOL1_1", "a"}},
         {{10, "old"}, {700, "kept"}, {1, "a"}, {2, "b"}}},
        {"mode 3 clears a tag once for all groups",
         {{"AR21UPD", "3"}, {"AR21NUM1", "10"}, {"AR21VOL1_1", "A"}, {"BR21UPD", "3"}, {"BR21NUM1", "10"},
          {"BR21VOL1_1", "B"}},
         {{700, "kept"}, {10, "A"}, {10, "B"}}},
        {"a missing first description ends the group", {{"R21NUM2", "5"}, {"R21VOL2_1", "x"}}, {{10, "old"}, {700, "kept"}}},
        {"control characters become blanks", {{"R21NUM1", "5"}, {"R21VOL1_1", "a\x01" "b"}},
         {{10, "old"}, {700, "kept"}, {5, "a b"}}},
        {"text that is not UTF-8 adds nothing", {{"R21NUM1", "5"}, {"R21VOL1_1", "\xff"}}, {{10, "old"}, {700, "kept"}}},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh record holding tags 10 and 700.
        Tolmanewrec(space_, 0);
        Tolmafldadd(space_, 0, 10, 0, "old");
        Tolmafldadd(space_, 0, 700, 0, "kept");
        UpdateRecordFromParams(*Request(c.params), space_, 0);
        EXPECT_EQ(SlotFields(), c.expected) << c.name;
    }
    // An update MFN of -1 leaves the record alone.
    Tolmanewrec(space_, 0);
    UpdateRecordFromParams(*Request({{"R21NUM1", "5"}, {"R21VOL1_1", "x"}}), space_, -1);
    EXPECT_EQ(Tolmanfields(space_, 0), 0);
}

// The permissions are judged by the address the web server gave (URLTag).
TEST_F(ParamRecord, ImportAndExportPermissionByAddress) {
    auto state = Request({});
    // An IMPORT_ISO_ key grants import to one address, and the bare address key grants export.
    state->Server.WriteString("BOOKS", "IMPORT_ISO_10.0.0.5", "1");
    state->Server.WriteString("BOOKS", "10.0.0.5", "1");
    // An empty address is refused both import and export.
    for (const auto& [address, allowed] : {std::pair{"10.0.0.5", 0}, {"10.0.0.6", -1}, {"", -1}}) {
        state->Web.WriteString("Form Literal", "URLTag", address);
        EXPECT_EQ(CheckImportPermission(*state, "BOOKS"), allowed) << address;
        EXPECT_EQ(CheckExportPermission(*state, "BOOKS"), allowed) << address;
    }
    // The wildcard key grants import to any address, but export still needs its own key; a
    // database with no keys refuses both.
    state->Server.WriteString("BOOKS", "IMPORT_ISO_*.*.*.*", "1");
    state->Web.WriteString("Form Literal", "URLTag", "10.0.0.6");
    EXPECT_EQ(CheckImportPermission(*state, "BOOKS"), 0);
    EXPECT_EQ(CheckExportPermission(*state, "BOOKS"), -1);
    EXPECT_EQ(CheckImportPermission(*state, "OTHER"), -1);
}

TEST_F(ParamRecord, ExportTableBuildsTheTargetRecord) {
    // The fourth line, "bad line", still yields an entry, with tag 0.
    gateway_test::WriteFile(folder_ + "/T.fst", "700 0 'L1'/'L2'/'L3'/\n200 x 'New title'\n0 0 '*'\nbad line\n");
    TExportTable table;
    ASSERT_TRUE(LoadExportFst(folder_ + "/T.fst", table));
    ASSERT_EQ(table.size(), 4u);
    // Entries are (format, tag) pairs.
    EXPECT_EQ(table[0], (std::pair<std::string, int32_t>{"'L1'/'L2'/'L3'/", 700}));
    EXPECT_EQ(table[3].second, 0);
    Tolmafldadd(space_, 0, 200, 0, "Title");
    Tolmafldadd(space_, 0, 300, 0, "copied");
    Tolmafldadd(space_, 0, 700, 0, "replaced");
    Tolmanewrec(space_, 1);
    // The tag-0 '*' line brings over the source's field 300, while 200 and 700 come only from
    // their own lines.
    ApplyExportFst(space_, 0, 1, {table[0], table[1], table[2]}, 2);
    std::vector<TIsoField> target;
    for (int32_t i = 1; i <= Tolmanfields(space_, 1); ++i)
        target.push_back({Tolmafldtag(space_, 1, i), Tolmafield(space_, 1, i, "")});
    // Each line goes in at the position of the tag's count so far.
    EXPECT_EQ(target, (std::vector<TIsoField>{{700, "L2"}, {700, "L3"}, {700, "L1"}, {200, "New title"}, {300, "copied"}}));
}
