// The loader's input: ISO 2709 records (byte 31 or "^" subfields), text-dump
// lines, chunked reading of whole files, damaged records named and passed
// over, padding, and the leader field.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/load/record_input.h"

namespace {

using tolma_load::LeaderFieldText;
using tolma_load::ParseDumpLine;
using tolma_load::ParseIsoRecord;
using tolma_load::TInputField;
using tolma_load::TInputRecord;
using tolma_load::TReadResult;
using tolma_load::TRecordReader;
using Fields = std::vector<TInputField>;

// An ISO 2709 record of the given fields, texts as they stand.
std::string Iso(const Fields& fields) {
    // Builds a well-formed record: each directory entry is a 3-digit tag, 4-digit length and
    // 5-digit start in the data, and each field ends with byte 30. For one field 200 "^aOne", the
    // entry is "200000600000", the directory is 13 bytes and the data 6, so the leader claims
    // length 24+13+6+1 = 44 and base address 24+13 = 37.
    std::string directory, data;
    char entry[16];
    for (const TInputField& f : fields) {
        const std::string text = f.Text + '\x1e';
        std::snprintf(entry, sizeof entry, "%03d%04zu%05zu", f.Tag, text.size(), data.size());
        directory += entry;
        data += text;
    }
    directory += '\x1e';
    char leader[32];
    // The leader is exactly 24 characters: length, "nam  22", base address, "   450 "; snprintf's
    // terminating null falls past the 24 kept.
    std::snprintf(leader, sizeof leader, "%05zunam  22%05zu   450 ", 24 + directory.size() + data.size() + 1,
                  24 + directory.size());
    return std::string(leader, 24) + directory + data + '\x1d';
}

// Each call overwrites the file under the test temp folder, so cases reusing a name start from
// exactly the given bytes.
std::string TempFile(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// Byte 31 subfield marks come back as "^", a text already using "^" is unchanged, and multibyte
// UTF-8 text passes through untouched.
TEST(LoadInput, IsoSubfieldsByByte31OrCaret) {
    Fields fields;
    std::string error;
    ASSERT_TRUE(ParseIsoRecord(Iso({{200, "\x1f" "aWar\x1f" "eand peace"}, {700, "^aTolstoy"}, {10, "Ёлка"}}), fields,
                               error))
        << error;
    EXPECT_EQ(fields, (Fields{{200, "^aWar^eand peace"}, {700, "^aTolstoy"}, {10, "Ёлка"}}));
}

// Each case breaks one part of a good record: the last byte dropped, the first length digit made
// non-numeric, the base address at bytes 12–16, the terminator swapped for byte 30, and bytes
// 27–30, which hold the first directory entry's length.
TEST(LoadInput, DamagedIsoRecordsAreRefusedWithTheirFault) {
    const std::string good = Iso({{200, "^aTitle"}});
    struct Case {
        std::string record;
        const char* fault;
    } cases[] = {
        {good.substr(0, good.size() - 1), "bad record length"},
        {"x" + good.substr(1), "bad record length"},
        {good.substr(0, 12) + "99999" + good.substr(17), "bad base address"},
        {good.substr(0, good.size() - 1) + "\x1e", "no record terminator"},
        {good.substr(0, 27) + "9999" + good.substr(31), "bad directory entry 1"},
    };
    for (const Case& c : cases) {
        Fields fields;
        std::string error;
        EXPECT_FALSE(ParseIsoRecord(c.record, fields, error));
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    }
}

// Only the first blank after the colon is dropped, as the "#700" case shows; a zero or non-numeric
// tag, a missing "#" or a missing ":" is refused.
TEST(LoadInput, DumpLines) {
    struct Case {
        const char* line;
        bool ok;
        TInputField field;
    } cases[] = {
        {"#200: ^aWar and peace", true, {200, "^aWar and peace"}},
        {"#10:x", true, {10, "x"}},
        {"#700:  two blanks", true, {700, " two blanks"}},
        {"#0: zero tag", false, {}},
        {"#abc: text", false, {}},
        {"200: no hash", false, {}},
        {"#200 no colon", false, {}},
    };
    for (const Case& c : cases) {
        TInputField field;
        EXPECT_EQ(ParseDumpLine(c.line, field), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(field, c.field) << c.line;
        }
    }
}

// Every record of a file, good or bad, in order.
struct TRead {
    std::vector<Fields> Good;
    std::vector<TInputRecord> Bad;
    std::string Error;
    int64_t Consumed = 0, Size = 0;
};

// Any result other than End or Record counts as a damaged record. Error, Consumed and Size are
// read only after the loop, so they describe the finished read.
TRead ReadAll(const std::string& path) {
    TRead out;
    TRecordReader reader;
    if (!reader.Open(path)) {
        out.Error = reader.Error();
        return out;
    }
    TInputRecord record;
    for (;;) {
        const TReadResult got = reader.Next(record);
        if (got == TReadResult::End) break;
        if (got == TReadResult::Record) out.Good.push_back(record.Fields);
        else out.Bad.push_back(record);
    }
    out.Error = reader.Error();
    out.Consumed = reader.Consumed();
    out.Size = reader.Size();
    return out;
}

// Each record carries a field of 4000+i bytes, about 1.2 MB in all, and only even-numbered records
// are followed by CRLF. Consumed equal to Size shows the reader reached the end of the file.
TEST(LoadInput, ReaderTakesIsoFilesWithLineEndsBetweenRecords) {
    std::string bytes;
    std::vector<Fields> written;
    // Records larger than one chunk of reading apart, so that a record
    // straddles the chunks.
    for (int i = 0; i < 300; ++i) {
        written.push_back({{200, "^aTitle " + std::to_string(i)}, {330, std::string(4000 + i, 'x')}});
        bytes += Iso(written.back()) + (i % 2 == 0 ? "\r\n" : "");
    }
    const TRead read = ReadAll(TempFile("records.iso", bytes));
    EXPECT_EQ(read.Error, "");
    EXPECT_EQ(read.Good, written);
    EXPECT_TRUE(read.Bad.empty());
    EXPECT_EQ(read.Consumed, read.Size);
}

// Number counts from 1, and Offset is the record's first byte in the file.
TEST(LoadInput, ReaderKeepsTheLeader) {
    TRecordReader reader;
    ASSERT_TRUE(reader.Open(TempFile("leader.iso", Iso({{200, "^aOne"}}))));
    TInputRecord record;
    ASSERT_EQ(reader.Next(record), TReadResult::Record);
    EXPECT_EQ(record.Leader, Iso({{200, "^aOne"}}).substr(0, 24));
    EXPECT_EQ(record.Number, 1);
    EXPECT_EQ(record.Offset, 0);
}

// Leading blank lines, mixed CRLF and LF endings and two "*****" in a row add no empty record, and
// a last record with no separator after it still counts.
TEST(LoadInput, ReaderTakesTextDumps) {
    const TRead read =
        ReadAll(TempFile("records.txt", "\r\n#200: ^aOne\r\n#700: ^aA\r\n*****\r\n*****\n#200: ^aTwo\n*****\n#200: ^aThree\n"));
    EXPECT_EQ(read.Error, "");
    EXPECT_EQ(read.Good, (std::vector<Fields>{{{200, "^aOne"}, {700, "^aA"}}, {{200, "^aTwo"}}, {{200, "^aThree"}}}));
}

// A damaged record is passed over with its number, offset and fault, and the
// records after it are read; padding after the last record is no record.
TEST(LoadInput, ReaderGoesOnAfterADamagedRecord) {
    // In every case the second record is the damaged one, so the expected offset is one.size(),
    // where it starts.
    const std::string one = Iso({{200, "^aOne"}}), two = Iso({{200, "^aTwo"}}), three = Iso({{200, "^aThree"}});
    std::string badEntry = two;
    // Bytes 24–26 are the first directory entry's tag.
    badEntry.replace(24, 3, "x1z");  // the first directory entry's tag
    std::string longer = two;
    longer.replace(0, 5, "00099");  // the record length claims more than the record holds
    std::string shorter = two;
    shorter.replace(0, 5, "00030");
    struct Case {
        std::string bytes;
        std::vector<std::string> good;  // titles read
        int64_t badNumber, badOffset;
        const char* fault;
    } cases[] = {
        {one + badEntry + three + "\x1d\x1d" + std::string(1, '\0'), {"^aOne", "^aThree"}, 2, int64_t(one.size()),
         "bad directory entry 1"},
        {one + longer + three, {"^aOne", "^aThree"}, 2, int64_t(one.size()), "does not match the record terminator"},
        {one + shorter + three + "\r\n  \n", {"^aOne", "^aThree"}, 2, int64_t(one.size()),
         "does not match the record terminator"},
        {one + "x" + two.substr(1) + three, {"^aOne", "^aThree"}, 2, int64_t(one.size()), "not a number"},
        {one + two.substr(0, 30), {"^aOne"}, 2, int64_t(one.size()), "cut short"},
        {"#200: ^aOne\n*****\n#200: ^aTwo\nnot a field\n*****\n#200: ^aThree\n", {"^aOne", "^aThree"}, 2, 18,
         "not a field line"},
    };
    // The dump case's offset 18 is the length of "#200: ^aOne\n" (12) plus "*****\n" (6).
    for (const Case& c : cases) {
        const TRead read = ReadAll(TempFile("damaged", c.bytes));
        EXPECT_EQ(read.Error, "");
        std::vector<std::string> titles;
        for (const Fields& f : read.Good) titles.push_back(f.at(0).Text);
        EXPECT_EQ(titles, c.good);
        ASSERT_EQ(read.Bad.size(), 1u) << c.fault;
        EXPECT_EQ(read.Bad[0].Number, c.badNumber);
        EXPECT_EQ(read.Bad[0].Offset, c.badOffset);
        EXPECT_NE(read.Bad[0].Fault.find(c.fault), std::string::npos) << read.Bad[0].Fault;
        EXPECT_EQ(read.Consumed, read.Size);
    }
}

// Bytes of neither format are refused outright, while a file holding only line ends, a null byte
// and byte 29 is recognised but holds no record.
TEST(LoadInput, FilesThatHoldNoRecordAreNamed) {
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {"<xml/>", "neither ISO 2709 nor a text dump"},
        {std::string("\x7f" "ELF\x02\x01", 6), "neither ISO 2709 nor a text dump"},
        {std::string("\r\n\0\x1d", 4), "holds no record"},
    };
    for (const Case& c : cases) {
        TRecordReader reader;
        EXPECT_FALSE(reader.Open(TempFile("nothing", c.bytes)));
        EXPECT_NE(reader.Error().find(c.error), std::string::npos) << reader.Error();
    }
    TRecordReader missing;
    EXPECT_FALSE(missing.Open(::testing::TempDir() + "no/such/file"));
    EXPECT_NE(missing.Error().find("cannot be opened"), std::string::npos);
}

// The kept text is leader bytes 5–9 followed by 17–19: "cam a" and "1  " give "cam a1  ". With the
// second argument true, byte 9 comes out as "a" even though the leader has a blank there. An
// all-zero leader or an empty one gives an empty text.
TEST(LoadInput, LeaderFieldKeepsWhatTheExportRestores) {
    EXPECT_EQ(LeaderFieldText("01388cam a22002771  4500", false), "cam a1  ");
    EXPECT_EQ(LeaderFieldText("01388cam  22002771  4500", true), "cam a1  ");  // decoded from MARC-8
    EXPECT_EQ(LeaderFieldText("013880000022002770004500", false), "");       // what the export writes anyway
    EXPECT_EQ(LeaderFieldText("", false), "");
}

}  // namespace
