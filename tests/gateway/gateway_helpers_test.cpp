// Pure helpers of the gateway: request field parsing, the parameter lookup,
// the gateway's ini, parameter files, reader keys and the shared utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/ini_file.h"
#include "engine/foundation/utf8.h"
#include "gateway/core/database_par.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"
#include "gateway/core/request_params.h"
#include "gateway/core/request_text.h"
#include "gateway/files/binary_resource.h"
#include "gateway/files/content_types.h"
#include "gateway/records/session_key.h"
#include "test_support.h"

namespace gw = tolma::gateway;
using tolma::TMemIni;

namespace {

TMemIni Ini(const std::vector<std::string>& lines) {
    TMemIni ini;
    gw::LoadGatewayIni(ini, lines);
    return ini;
}

std::vector<std::string> FormLines(const gw::TRequestInput& input) {
    std::string diagnostic;
    std::vector<std::string> lines = gw::BuildParameterLines(input, diagnostic);
    return std::vector<std::string>(lines.begin() + 4, lines.end());  // after the fixed lines
}

}  // namespace

TEST(GatewayIni, TrimsLinesNamesAndValues) {
    const TMemIni ini = Ini({"dropped=1", "  [ Main ]  ", " Key  =  value  ", "; comment", "", "Key=second"});
    EXPECT_EQ(ini.ReadString("MAIN", "key", "?"), "value");
    EXPECT_EQ(ini.ReadString("MAIN", "dropped", "?"), "?");
}

TEST(RequestFields, UrlEncodedBody) {
    gw::TRequestInput input;
    input.Method = "POST";
    input.Body = "a=1&b=%41&c=x+y";
    EXPECT_EQ(FormLines(input), (std::vector<std::string>{"a=1", "b=A", "c=x y"}));
}

TEST(RequestFields, ServerSetFieldsCannotBeChosenByTheClient) {
    gw::TRequestInput input;
    input.Method = "POST";
    input.RemoteAddr = "127.0.0.1";
    input.Body = "urltag=6.6.6.6&HOST=evil&UserAgent=x&a=1";
    std::string diagnostic;
    TMemIni web;
    gw::BuildRequestIni(input, web, diagnostic);
    EXPECT_EQ(web.ReadString(gw::kFormSection, "URLTag", ""), "127.0.0.1");
    EXPECT_EQ(web.ReadSectionLines(gw::kFormSection).size(), 4u);
    web.WriteString("CGI", "Query String", "URLTag=6.6.6.6&b=2");
    gw::ReparseQueryString(web, false);
    EXPECT_EQ(web.ReadString(gw::kFormSection, "URLTag", ""), "127.0.0.1");
    EXPECT_EQ(web.ReadString(gw::kFormSection, "b", ""), "2");
}

TEST(RequestFields, MultipartValuesAndChecks) {
    gw::TRequestInput input;
    input.Method = "POST";
    input.Body =
        "--XX\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nfirst line\r\nsecond line\r\n"
        "--XX\r\nContent-Disposition: form-data; name=\"T21CHK\"\r\n\r\nx\r\n"
        "--XX\r\nContent-Disposition: form-data; name=\"T21CHK\"\r\n\r\ny\r\n"
        "--XX\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nthe name is\r\nNAME=\"x\"\r\n--XX--\r\n"
        "Content-Disposition: form-data; name=\"after\"\r\n\r\nepilogue\r\n";
    const std::vector<std::string> lines = FormLines(input);
    // A value line holding "name" stays in its value; the closing boundary
    // ends the body.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(gw::Trim(lines[0]), "title= first line second line");
    EXPECT_EQ(gw::Trim(lines[1]), "note= the name is NAME=\"x\"");
    EXPECT_EQ(lines[2], "T21CHK=x y");
}

// Only a header line right after a boundary starts a part: a value is all
// its lines up to the next boundary, whatever they hold.
TEST(RequestFields, MultipartPartsStartAtBoundaries) {
    struct Case {
        const char* body;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        // A value line that reads like a part header.
        {"--B\nContent-Disposition: form-data; name=\"a\"\n\nContent-Disposition: form-data; name=\"b\"\n\n"
         "text\n--B--\n",
         {"a= Content-Disposition: form-data; name=\"b\"  text"}},
        // A second header line (a file's type) and LF line ends.
        {"--B\nContent-Disposition: form-data; name=\"f\"; filename=\"x.txt\"\nContent-Type: text/plain\n\n"
         "one\ntwo\n--B\nContent-Disposition: form-data; name=\"g\"\n\n2\n--B--",
         {"f= one two", "g= 2"}},
        // A part without a value, a part without a name, a line that only
        // starts like the boundary.
        {"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n--B\r\nX-Other: 1\r\n\r\nv\r\n"
         "--B\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\n--Bx\r\n--B--\r\n",
         {"c= --Bx"}},
        // A body cut before its closing boundary keeps what it holds.
        {"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\npartial", {"a= partial"}},
    };
    for (const Case& c : cases) {
        gw::TRequestInput input;
        input.Method = "POST";
        input.Body = c.body;
        std::vector<std::string> lines = FormLines(input);
        EXPECT_EQ(lines, c.lines) << c.body;
    }
}

// A value whose lines hold "name" is one value, measured whole.
TEST(RequestFields, MultipartValueWithNameLinesIsBoundWhole) {
    gw::TRequestLimits limits;
    limits.MaxValueBytes = 300;
    gw::TRequestInput input;
    input.Method = "POST";
    std::string value;
    for (int i = 0; i < 40; ++i) value += "name x\r\n";
    input.Body = "--XX\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n" + value + "--XX--\r\n";
    EXPECT_FALSE(gw::RequestWithinLimits(input, limits));
    limits.MaxValueBytes = 400;
    EXPECT_TRUE(gw::RequestWithinLimits(input, limits));
}

// A part's name is the rest of its header line, whatever that line holds:
// "name" written again and again in one line measures no shorter.
TEST(RequestFields, MultipartNamesAndValuesAreBound) {
    gw::TRequestLimits limits;
    limits.MaxValueBytes = 300;
    auto within = [&](const std::string& name, const std::string& value) {
        gw::TRequestInput input;
        input.Method = "POST";
        input.Body = "--XX\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n--XX--\r\n";
        return gw::RequestWithinLimits(input, limits);
    };
    std::string names, words;
    for (int i = 0; i < 100; ++i) names += "xname";
    for (int i = 0; i < 100; ++i) words += "word ";
    EXPECT_TRUE(within("title", "a short value"));
    EXPECT_FALSE(within(names, "1"));   // 500 bytes of name, "name" every 5 bytes
    EXPECT_FALSE(within("title", words));
    EXPECT_TRUE(within("title", words.substr(0, 200)));
}

// Bytes that are not UTF-8 become "?" in place, and section "CGI" names the
// fields that held them (a field of the client cannot stand there).
TEST(RequestFields, BytesThatAreNotUtf8KeepTheirPlace) {
    gw::TRequestInput input;
    input.Method = "POST";
    input.Body = "a=%FFx%C3%A9%E2%82&I21ISO=ok%C0y&b=%D0%90";
    std::string diagnostic;
    TMemIni web;
    gw::BuildRequestIni(input, web, diagnostic);
    EXPECT_EQ(web.ReadString(gw::kFormSection, "a", ""), "?xé??");
    EXPECT_EQ(web.ReadString(gw::kFormSection, "I21ISO", ""), "ok?y");
    EXPECT_EQ(web.ReadString(gw::kFormSection, "b", ""), "А");
    EXPECT_EQ(web.ReadString("CGI", gw::kNotUtf8Key, ""), "a I21ISO");
    gw::TRequestInput clean;
    clean.Method = "POST";
    clean.Body = "a=1&Not%20UTF-8=I21ISO";
    TMemIni plain;
    gw::BuildRequestIni(clean, plain, diagnostic);
    EXPECT_EQ(plain.ReadString("CGI", gw::kNotUtf8Key, ""), "");
    // A GET query's fields join the body's, once read again.
    web.WriteString("CGI", "Query String", "q=%C3%A9&i21iso=x%FF&c=%E2%82");
    gw::ReparseQueryString(web, false);
    EXPECT_EQ(web.ReadString(gw::kFormSection, "i21iso", ""), "x?");
    EXPECT_EQ(web.ReadString("CGI", gw::kNotUtf8Key, ""), "a I21ISO i21iso c");
    plain.WriteString("CGI", "Query String", "q=%C3%A9");
    gw::ReparseQueryString(plain, false);
    EXPECT_EQ(plain.ReadString("CGI", gw::kNotUtf8Key, ""), "");
}

TEST(RequestFields, AnsiEncodingSwitchConvertsEveryLine) {
    gw::TRequestInput input;
    input.Method = "POST";
    input.Body = "AnsiEncoding=1&w=%C2%EE%E9%ED%E0";
    const std::vector<std::string> lines = FormLines(input);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "w=Война");
}

TEST(RequestFields, MarkupAndControlCharactersBlanked) {
    gw::TRequestInput input;
    input.Method = "GET";
    input.Query = "q=%3Cscript%3Ex%09<b>";
    std::string diagnostic;
    TMemIni web;
    gw::BuildRequestIni(input, web, diagnostic);
    // The query string is kept as it came; its values are decoded and cleaned
    // when it is read again.
    EXPECT_EQ(web.ReadString("CGI", "Query String", ""), "q=%3Cscript%3Ex%09<b>");
    gw::ReparseQueryString(web, false);
    EXPECT_EQ(web.ReadString(gw::kFormSection, "q", ""), "script x <b>");
}

// Split at "&" and "=" first, then each name and value decoded once.
TEST(RequestFields, OneDecodingOfQueryAndBody) {
    struct Case {
        const char* raw;
        const char* name;
        const char* value;  // nullptr: no such parameter
    } cases[] = {
        {"S21All=K%3DGARDEN%26S21CNR%3D2", "S21All", "K=GARDEN&S21CNR=2"},
        {"S21All=K%3DGARDEN%26S21CNR%3D2", "S21CNR", nullptr},
        {"S21All=A%2526B", "S21All", "A%26B"},
        {"S21%41ll=x", "S21All", "x"},            // names are decoded too
        {"a%3Db=1", "a", nullptr},                 // a name holding "=" is dropped
        {"q=%5Bx%5D%0D%0A%5BCGI%5D", "q", "[x]  [CGI]"},  // line breaks blanked, no section
        {"%5Ba=b%5D", "[a", nullptr},                      // would read as a section header
    };
    for (const Case& c : cases) {
        TMemIni web = Ini({"[Form Literal]", "URLTag=1.2.3.4"});
        web.WriteString("CGI", "Query String", c.raw);
        gw::ReparseQueryString(web, false);
        gw::TRequestInput input;
        input.Method = "POST";
        input.Body = c.raw;
        std::string diagnostic;
        TMemIni posted;
        gw::BuildRequestIni(input, posted, diagnostic);
        for (const TMemIni* ini : {&web, &posted}) {
            const bool get = ini == &web;
            if (c.value == nullptr) {
                EXPECT_FALSE(ini->ValueExists(gw::kFormSection, c.name)) << c.raw << (get ? " GET" : " POST");
            } else {
                EXPECT_EQ(ini->ReadString(gw::kFormSection, c.name, "?"), c.value) << c.raw << (get ? " GET" : " POST");
            }
        }
    }
}

// A form writes a blank as "+" and a "+" as "%2B"; a search written by hand
// uses "+" as its operator. The query reads "+" as a blank once an escape
// stood before it anywhere in the query, as when the whole query is decoded
// at once, and keeps it before the query's first escape; a record update's
// values (the R21 family) read it as a blank wherever it stands.
TEST(RequestFields, PlusIsABlankAfterTheQuerysFirstEscape) {
    struct Case {
        const char* raw;
        const char* name;
        const char* value;
    } cases[] = {
        {"T21PRF=T%3D&T21TRM=concertos+%28violin%29", "T21TRM", "concertos (violin)"},
        {"T21PRF=T%3D&T21TRM=garden+of+eden", "T21TRM", "garden of eden"},
        {"T21TRM=garden+of+eden&T21PRF=T%3D", "T21TRM", "garden+of+eden"},
        {"T21TRM=a+%28b%29+c", "T21TRM", "a+(b) c"},
        {"FT_REQUEST=pride+a+b", "FT_REQUEST", "pride+a+b"},
        {"S21All=K%3DA%2BK%3DB", "S21All", "K=A+K=B"},
        {"T21PRF=T%3D&T21TRM=c%2B%2B+x", "T21TRM", "c++ x"},
        {"e%41=&q=x+y", "q", "x y"},     // the escape of a skipped item counts too
        {"S21%41ll=x+y", "S21All", "x y"},  // and the name's before its value
        {"q=x+y&r=%", "q", "x+y"},       // a "%" without two characters after it is no escape
        // A record's values are no search: "+" is a blank there, escape or not.
        {"R21VOL1_1=get+plus%20space", "R21VOL1_1", "get plus space"},
        {"C21COM=R&g1r21vol2_1=a+b&S21All=K=A+K=B", "g1r21vol2_1", "a b"},
        {"C21COM=R&g1r21vol2_1=a+b&S21All=K=A+K=B", "S21All", "K=A+K=B"},
        {"R21VOL1_1=c%2B%2B+x", "R21VOL1_1", "c++ x"},
    };
    for (const Case& c : cases) {
        TMemIni web = Ini({"[Form Literal]", "URLTag=1.2.3.4"});
        web.WriteString("CGI", "Query String", c.raw);
        gw::ReparseQueryString(web, false);
        EXPECT_EQ(web.ReadString(gw::kFormSection, c.name, "?"), c.value) << c.raw;
    }
}

TEST(RequestFields, QueryReparseJoinsChecksAndConvertsCp1251) {
    TMemIni web = Ini({"[Form Literal]", "URLTag=1.2.3.4"});
    web.WriteString("CGI", "Query String", "T21CHK=a&T21CHK=b&empty=&w=%C2%EE%E9%ED%E0");
    gw::ReparseQueryString(web, true);
    EXPECT_EQ(web.ReadString(gw::kFormSection, "T21CHK", ""), "a b");
    EXPECT_FALSE(web.ValueExists(gw::kFormSection, "empty"));
    EXPECT_EQ(web.ReadString(gw::kFormSection, "w", ""), "Война");
}

TEST(RequestParams, ThreeLayers) {
    const TMemIni server = Ini({"[WEB]", "S21CNR=50", "EMPTY=", "S=F", "T=Z", "X=FIND"});
    struct Case {
        std::vector<std::string> request;
        const char* name;
        const char* expected;
    } cases[] = {
        {{"S21CNR="}, "S21CNR", ""},      // present and empty wins
        {{}, "S21CNR", "50"},             // site value
        {{}, "EMPTY", "20"},              // empty site value: caller's default
        {{"s21cnr=7"}, "S21CNR", "7"},    // letter case of the name ignored
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = {"[Form Literal]"};
        lines.insert(lines.end(), c.request.begin(), c.request.end());
        const TMemIni web = Ini(lines);
        EXPECT_EQ(gw::GetParam(server, web, c.name, "20"), c.expected) << c.name;
    }
}

TEST(RequestParams, CommandRemappedOnce) {
    const TMemIni server = Ini({"[WEB]", "S=T", "T=Z", "F=FIND"});
    struct Case {
        const char* command;
        char expected;
    } cases[] = {{"S", 'T'}, {"F", 'F'}, {"G", 'G'}, {"", '\0'}};
    for (const Case& c : cases) {
        const TMemIni web = Ini({"[Form Literal]", std::string("C21COM=") + c.command});
        EXPECT_EQ(gw::GetCommand(server, web), c.expected) << c.command;
    }
    const TMemIni site = Ini({"[WEB]", "C21COM=F"});
    EXPECT_EQ(gw::GetCommand(site, Ini({"[Form Literal]"})), 'F');
}

TEST(RequestParams, SetParamReplacesTheFirstLine) {
    TMemIni server;
    TMemIni web = Ini({"[Form Literal]", "a=1"});
    gw::SetParam(web, "S21STN", "3");
    gw::SetParam(web, "s21stn", "4");
    EXPECT_EQ(gw::GetParam(server, web, "S21STN", "1"), "4");
    EXPECT_EQ(web.ReadSectionLines(gw::kFormSection).size(), 2u);
}

TEST(DatabaseParFile, RelativeValues) {
    EXPECT_EQ(gw::ResolveParValue(".\\DATAI\\BOOKS\\", "C:\\SYS\\DATAI\\", ""), "C:\\SYS\\DATAI\\BOOKS\\");
    EXPECT_EQ(gw::ResolveParValue("..\\BOOKS\\", "C:\\SYS\\DATAI\\", ""), "C:\\SYS\\DATAI\\\\BOOKS\\");
    EXPECT_EQ(gw::ResolveParValue(".\\X\\", "C:\\SYS\\DATAI\\", "D:\\OTHER\\"), "D:\\OTHER\\X\\");
    EXPECT_EQ(gw::ResolveParValue("/abs/", "C:\\SYS\\", ""), "/abs/");
}

TEST(DatabaseParFile, LinesByPosition) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "gw_par_test";
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, int count) {
        std::ofstream out(dir / (std::string(name) + ".par"));
        for (int i = 1; i <= count; ++i) out << i << "=" << char('A' + i - 1) << "\r\n";
    };
    write("TEN", 10);
    write("ELEVEN", 11);
    write("TWELVE", 12);
    write("SHORT", 5);
    struct Case {
        const char* name;
        int32_t rc;
        const char* master;
        const char* inverted;
        const char* database;
        const char* file;
    } cases[] = {
        {"TEN", 0, "B", "C", "J", "B"},
        {"ELEVEN", 0, "B", "C", "J", "K"},
        {"TWELVE", 0, "B", "C", "J", "B"},
        {"SHORT", gw::kParFileMissing, "B", "C", "old", "old"},
        {"NONE", gw::kParFileMissing, "old", "old", "old", "old"},
        {"../TEN", gw::kParFileMissing, "old", "old", "old", "old"},
    };
    for (const Case& c : cases) {
        gw::TParFolders folders{"old", "old", "old", "old"};
        EXPECT_EQ(gw::ReadDatabaseParFile(c.name, dir.string(), "", folders), c.rc) << c.name;
        EXPECT_EQ(folders.MasterDir, c.master) << c.name;
        EXPECT_EQ(folders.InvertedDir, c.inverted) << c.name;
        EXPECT_EQ(folders.DatabaseDir, c.database) << c.name;
        EXPECT_EQ(folders.FileDir, c.file) << c.name;
    }
    std::filesystem::remove_all(dir);
}

TEST(SessionKey, LifetimeAndTag) {
    gw::TKeySettings keys;
    keys.LifetimeMinutes = 30;
    keys.Secret = std::string(40, 's');
    const int64_t now = 1'800'000'000'000;  // milliseconds
    const std::string key = gw::ScrambleSessionKey("R1", keys, now);
    EXPECT_NE(key, "R1");
    EXPECT_EQ(gw::UnscrambleSessionKey(key, keys, now + 29 * 60000), "R1");
    EXPECT_EQ(gw::UnscrambleSessionKey(key, keys, now + 30 * 60000), "");      // expired
    EXPECT_EQ(gw::UnscrambleSessionKey(key, keys, now - 60000), "");           // from the future
    std::string forged = key;
    forged[3] = forged[3] == '9' ? '8' : '9';                                 // a changed key
    EXPECT_EQ(gw::UnscrambleSessionKey(forged, keys, now), "");
    gw::TKeySettings other = keys;
    other.Secret = std::string(40, 't');
    EXPECT_EQ(gw::UnscrambleSessionKey(key, other, now), "");               // another site's secret
    keys.Unlimited = true;
    EXPECT_EQ(gw::UnscrambleSessionKey(key, keys, now + 400LL * 86400000), "R1");
    keys.Unlimited = false;
    keys.LifetimeMinutes = -1;
    EXPECT_EQ(gw::UnscrambleSessionKey(gw::ScrambleSessionKey("R1", keys, now), keys, now + 400LL * 86400000), "R1");
}

// A key hides its reader, and every change to it, or a key made another way,
// names nobody.
TEST(SessionKey, HidesTheReaderAndRefusesEveryChange) {
    gw::TKeySettings keys;
    keys.LifetimeMinutes = 30;
    keys.Secret = std::string(40, 's');
    const int64_t now = 1'800'000'000'000;
    const std::string identifier = "READER2";
    const std::string key = gw::ScrambleSessionKey(identifier, keys, now);
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(gw::UnscrambleSessionKey(key, keys, now), identifier);
    // Neither the identifier nor the time stamp shows, in any letter case.
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upper.find("READER"), std::string::npos) << key;
    EXPECT_EQ(key.find(std::to_string(now)), std::string::npos) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    // Two keys for the same reader and time share nothing visible.
    const std::string again = gw::ScrambleSessionKey(identifier, keys, now);
    EXPECT_NE(again, key);
    EXPECT_EQ(gw::UnscrambleSessionKey(again, keys, now), identifier);
    // A key is accepted in either letter case of its digits (it is the same key).
    EXPECT_EQ(gw::UnscrambleSessionKey(upper, keys, now), identifier);

    auto flipped = [&](size_t at) {
        std::string changed = key;
        changed[at] = changed[at] == '0' ? '1' : '0';
        return changed;
    };
    const std::string hmacForm = "007READER2" + std::to_string(now) + "-" + std::string(64, 'a');
    struct Case {
        const char* what;
        std::string key;
    } refused[] = {
        {"nonce changed", flipped(0)},
        {"sealed text changed", flipped(24 + 6)},
        {"tag changed", flipped(key.size() - 1)},
        {"cut short", key.substr(0, key.size() - 2)},
        {"lengthened", key + "00"},
        {"odd length", key.substr(1)},
        {"not hexadecimal", key.substr(0, key.size() - 1) + "g"},
        {"the identifier itself", identifier},
        {"the plain signed form", hmacForm},
        {"empty", ""},
        {"all zeros", std::string(key.size(), '0')},
    };
    for (const Case& c : refused) EXPECT_EQ(gw::UnscrambleSessionKey(c.key, keys, now), "") << c.what;
}

TEST(SessionKey, KeysOffOrNoSecret) {
    gw::TKeySettings keys;
    EXPECT_EQ(gw::ScrambleSessionKey("R1", keys, 1), "R1");
    EXPECT_EQ(gw::UnscrambleSessionKey("R1", keys, 1), "");
    keys.LifetimeMinutes = 30;
    keys.Secret = "short";
    EXPECT_EQ(gw::ScrambleSessionKey("R1", keys, 1), "");
    EXPECT_EQ(gw::UnscrambleSessionKey("xx", keys, 1), "");
}

TEST(GatewayUtils, UrlDecodeToBuffer) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {{"%2F", "\x2F"}, {"%2f", "\x1F"}, {"a&b", "a\r\nb"}, {"a+b", "a b"}, {"%4", "%4"}};
    for (const Case& c : cases) {
        char buffer[16];
        const size_t n = gw::UrlDecodeToBuffer(c.text, buffer);
        EXPECT_EQ(std::string(buffer, n), c.bytes) << c.text;
    }
}

TEST(GatewayUtils, ReplaceMarkupChars) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {{"<script>", " script "}, {"<b>x</b>", "<b>x /b "}, {"a\tb", "a b"}, {"<.>", "<.>"},
                 {"a<", "a<"},             {">a", ">a"}};
    for (const Case& c : cases) EXPECT_EQ(gw::ReplaceMarkupChars(c.text, ' '), c.expected) << c.text;
}

TEST(GatewayUtils, CharsetAndContentType) {
    EXPECT_EQ(gw::DetectCharset("<meta CHARSET=UTF-8>"), "utf-8");
    EXPECT_EQ(gw::DetectCharset("charset=koi8-r"), "koi8-r");
    EXPECT_EQ(gw::DetectCharset("<html>"), "windows-1251");
    EXPECT_EQ(gw::ContentTypeByExtension("scan.Jpeg"), "image/jpeg");
    EXPECT_EQ(gw::ContentTypeByExtension("README"), "text/plain");
    EXPECT_EQ(gw::ContentTypeByExtension("a.b.pdf"), "application/pdf");
}

TEST(GatewayUtils, BinaryResourceMarkers) {
    std::string text = "a[[2]]b[[]]c[[12345]]";
    gw::MakeBinaryResourceImgTag(text, 15, "/cgi", "BOOKS");
    EXPECT_EQ(text,
              "a<img src=\"/cgi?C21COM=3&I21DBN=BOOKS&P21DBN=BOOKS&BINARY_RESOURCE_MFN=15&BINARY_RESOURCE_OCC=2\">b"
              "<img src=\"/cgi?C21COM=3&I21DBN=BOOKS&P21DBN=BOOKS&BINARY_RESOURCE_MFN=15&BINARY_RESOURCE_OCC=\">c"
              "[[12345]]");
}

namespace {

// Each byte as "%XX": the query string's decoding gives the bytes back.
std::string PercentEncoded(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    return out;
}

// The T21CHK value that the query's items make when each item is joined to
// the whole value held, which is then trimmed, cleaned and trimmed again.
std::string JoinedChecks(const std::string& held, const std::vector<std::string>& items) {
    std::string value = held;
    for (const std::string& item : items)
        if (!item.empty()) value = gw::Trim(gw::CleanRequestText(gw::Trim(value + " " + item)));
    return value;
}

}  // namespace

// The T21CHK items of a query string are joined into one value in one pass;
// the value is the one that joining each item to the whole value held, then
// trimming and cleaning it again, makes: blanks, control characters, markup
// next to the joins (a "<" that ended the value held is blanked once text
// follows it), bytes that are not UTF-8.
TEST(RequestFields, QueryChecksJoinAsIfTheWholeValueWereCleanedAfterEach) {
    struct Case {
        std::string held;  // T21CHK of the body, "" for none
        std::vector<std::string> items;
    };
    std::vector<Case> cases = {
        {"", {"a", "b"}},
        {"x<", {"b"}},
        {"x<", {".>"}},
        {"<ab", {"c"}},
        {"", {" \x01", "<", "b", ">"}},
        {"", {"a>", ">b", "  ", "<.", ">"}},
        {"old", {"\xFF" "a", "\xD0", "\x90 "}},
        {"", {"\t", " "}},
    };
    // Random items over the bytes that the rules treat apart.
    const std::string bytes = std::string(" \t\x01<>.ab[]\xD0\x90\xFF", 13);
    std::mt19937 random(20240517);
    for (int n = 0; n < 3000; ++n) {
        Case c;
        for (int i = std::uniform_int_distribution<int>(0, 3)(random); i > 0; --i)
            c.held.push_back(bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random)]);
        c.held = gw::Trim(gw::CleanRequestText(c.held));  // as the body's parse leaves it
        for (int k = std::uniform_int_distribution<int>(1, 6)(random); k > 0; --k) {
            std::string item;
            for (int i = std::uniform_int_distribution<int>(0, 4)(random); i > 0; --i)
                item.push_back(bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random)]);
            c.items.push_back(item);
        }
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        TMemIni web = Ini({"[Form Literal]", "URLTag=1.2.3.4"});
        if (!c.held.empty()) web.WriteString(gw::kFormSection, "T21CHK", c.held);
        std::string query = "a=1";
        bool wellFormed = true;
        for (const std::string& item : c.items) {
            query += "&T21CHK=" + PercentEncoded(item);
            if (!item.empty() && !tolma::IsValidUtf8(item)) wellFormed = false;
        }
        web.WriteString("CGI", "Query String", query);
        gw::ReparseQueryString(web, false);
        std::string shown = c.held;
        for (const std::string& item : c.items) shown += "|" + item;
        const bool any = !c.held.empty() ||
                         std::any_of(c.items.begin(), c.items.end(), [](const std::string& item) { return !item.empty(); });
        EXPECT_EQ(web.ReadString(gw::kFormSection, "T21CHK", "(none)"), any ? JoinedChecks(c.held, c.items) : "(none)")
            << shown;
        EXPECT_EQ(web.ReadString("CGI", gw::kNotUtf8Key, "").find("T21CHK") != std::string::npos, !wellFormed) << shown;
        EXPECT_EQ(web.ReadSectionLines(gw::kFormSection).size(), any ? 3u : 2u) << shown;
    }
}

// Reading the query string again is one pass: a hundred times the fields
// (half of them T21CHK items joined into one value) take about a hundred
// times as long (a few hundred with the memory's own costs), never the ten
// thousand times that a look-up of each name through every line, or a copy
// of the joined value for each item, would. The best of three rounds each.
TEST(RequestFields, QueryStringIsReadInOnePass) {
    const auto seconds = [](size_t fields) {
        std::string query;
        for (size_t i = 0; i < fields; ++i) query += (i % 2 == 0 ? "F" + std::to_string(i) + "=value" : "T21CHK=v") + "&";
        TMemIni web = Ini({"[Form Literal]", "URLTag=1.2.3.4"});
        web.WriteString("CGI", "Query String", query);
        const test_support::TCpuTimer timer;
        gw::ReparseQueryString(web, false);
        const double spent = timer.Seconds();
        EXPECT_EQ(web.ReadString(gw::kFormSection, "T21CHK", "").size(), fields - 1);  // "v v ... v"
        EXPECT_EQ(web.ReadString(gw::kFormSection, "F" + std::to_string(fields - 2), ""), "value");
        return spent;
    };
    const auto [small, large] = test_support::LeastSecondsOfThree(seconds, 1000, 100000);
    EXPECT_LT(large, 1000 * small) << "1,000 fields " << small << " s, 100,000 fields " << large << " s";
}
