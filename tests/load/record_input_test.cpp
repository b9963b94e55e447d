// The loader's input: ISO 2709 records (byte 31 or "^" subfields), text-dump
// lines, chunked reading of whole files, and damaged input named by record.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/load/record_input.h"

namespace {

using tolma_load::ParseDumpLine;
using tolma_load::ParseIsoRecord;
using tolma_load::TInputField;
using tolma_load::TRecordReader;
using Fields = std::vector<TInputField>;

// An ISO 2709 record of the given fields, texts as they stand.
std::string Iso(const Fields& fields) {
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
    std::snprintf(leader, sizeof leader, "%05zunam  22%05zu   450 ", 24 + directory.size() + data.size() + 1,
                  24 + directory.size());
    return std::string(leader, 24) + directory + data + '\x1d';
}

std::string TempFile(const std::string& name, const std::string& bytes) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

TEST(LoadInput, IsoSubfieldsByByte31OrCaret) {
    Fields fields;
    std::string error;
    ASSERT_TRUE(ParseIsoRecord(Iso({{200, "\x1f" "aWar\x1f" "eand peace"}, {700, "^aTolstoy"}, {10, "Ёлка"}}), fields,
                               error))
        << error;
    EXPECT_EQ(fields, (Fields{{200, "^aWar^eand peace"}, {700, "^aTolstoy"}, {10, "Ёлка"}}));
}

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

TEST(LoadInput, ReaderTakesIsoFilesWithLineEndsBetweenRecords) {
    std::string bytes;
    std::vector<Fields> written;
    // Records larger than one chunk of reading apart, so that a record
    // straddles the chunks.
    for (int i = 0; i < 300; ++i) {
        written.push_back({{200, "^aTitle " + std::to_string(i)}, {330, std::string(4000 + i, 'x')}});
        bytes += Iso(written.back()) + (i % 2 == 0 ? "\r\n" : "");
    }
    TRecordReader reader;
    ASSERT_TRUE(reader.Open(TempFile("records.iso", bytes))) << reader.Error();
    EXPECT_EQ(reader.Format(), tolma_load::TInputFormat::Iso2709);
    Fields fields;
    size_t n = 0;
    while (reader.Next(fields)) {
        ASSERT_LT(n, written.size());
        EXPECT_EQ(fields, written[n]);
        ++n;
    }
    EXPECT_EQ(reader.Error(), "");
    EXPECT_EQ(n, written.size());
    EXPECT_EQ(reader.Consumed(), reader.Size());
}

TEST(LoadInput, ReaderTakesTextDumps) {
    const std::string path =
        TempFile("records.txt", "\r\n#200: ^aOne\r\n#700: ^aA\r\n*****\r\n*****\n#200: ^aTwo\n*****\n#200: ^aThree\n");
    TRecordReader reader;
    ASSERT_TRUE(reader.Open(path)) << reader.Error();
    EXPECT_EQ(reader.Format(), tolma_load::TInputFormat::TextDump);
    std::vector<Fields> read;
    Fields fields;
    while (reader.Next(fields)) read.push_back(fields);
    EXPECT_EQ(reader.Error(), "");
    EXPECT_EQ(read, (std::vector<Fields>{{{200, "^aOne"}, {700, "^aA"}}, {{200, "^aTwo"}}, {{200, "^aThree"}}}));
}

TEST(LoadInput, ReaderNamesTheDamagedRecord) {
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {Iso({{200, "^aOne"}}) + Iso({{200, "^aTwo"}}).substr(0, 30), "record 2: cut short"},
        {Iso({{200, "^aOne"}}) + "00010", "record 2: bad record length"},
        {"#200: ^aOne\n*****\n#200: ^aTwo\nnot a field\n", "record 2: not a field line"},
        {"<xml/>", "neither ISO 2709 nor a text dump"},
        {"\r\n", "holds no record"},
    };
    for (const Case& c : cases) {
        TRecordReader reader;
        Fields fields;
        if (reader.Open(TempFile("damaged", c.bytes))) {
            while (reader.Next(fields)) {
            }
        }
        EXPECT_NE(reader.Error().find(c.error), std::string::npos) << reader.Error();
    }
    TRecordReader missing;
    EXPECT_FALSE(missing.Open(::testing::TempDir() + "no/such/file"));
    EXPECT_NE(missing.Error().find("cannot be opened"), std::string::npos);
}

}  // namespace
