// Fuzzes the gateway's request parsing: arbitrary query strings and form
// bodies (URL-encoded or multipart) become the request parameter set, the
// query string is read again, and parameters are looked up; every parameter
// line that results is well-formed UTF-8 without control characters, the
// address fields are the server's own, and no value opens a section of its
// own, also when ANSIENCODING=1 asks for the Windows-1251 conversion.
//
// The high half of the first byte picks a shape that the rest of the input
// fills (most inputs take none and go as they are, so that the parse itself
// is explored):
//   8  one long value: a chunk repeated, in S21All of the query or Q of the
//      body; quote markers of the expression made and undone in one pass;
//   9  the seven values that a result page repeats in every row, each a
//      chunk repeated, with a large portion asked: the parameter-field bound
//      answers as the values demand;
//   10 an order of one issue named over and over in Z21NUM, with a long
//      comment: each issue ordered once, in the order first asked;
//   11 orders of many R21 groups of many numbered descriptions: the groups
//      read are those written, each description's text as its parts make it;
//   12 a full-text request of many "+"-separated chunks marked on a page
//      image: the words are looked up within the search budget, and the
//      words a document page marks are each once, within MaxFullTextWords;
//   13 a query string of many fields, half of them T21CHK items: the joined
//      T21CHK value is the one item-by-item joining gives.
// Every shape also goes through the bounds of the parameter fields and of
// the orders. The last byte of the input chooses the bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/foundation/ini_file.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/utf8.h"
#include "engine/search/search_compiler.h"
#include "engine/search/term_source.h"
#include "engine/storage/term_insertion.h"
#include "fuzz_database.h"
#include "fuzz_scratch.h"
#include "gateway/core/cgi_response.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/parameter_fields.h"
#include "gateway/core/request_fields.h"
#include "gateway/core/request_params.h"
#include "gateway/core/request_state.h"
#include "gateway/core/request_text.h"
#include "gateway/files/term_boxes.h"
#include "gateway/pages/file_download.h"
#include "gateway/records/field_descriptions.h"
#include "gateway/records/orders_command.h"
#include "include/tolma64.h"

namespace {

namespace gw = tolma::gateway;

void Check(bool condition) {
    if (!condition) std::abort();
}

enum TShape : uint8_t {
    kLongValue = 8,
    kRowValues = 9,
    kOrderIssues = 10,
    kOrderGroups = 11,
    kMarkedChunks = 12,
    kManyFields = 13,
};

// The parameters that the demonstration site's result rows repeat.
const char* const kRepeated[] = {"S21SCAN_FULL", "S21STR", "S21P03", "S21P01", "S21P02", "S21SRW", "LNG"};

std::string Repeat(const std::string& chunk, size_t times, const std::string& between = "") {
    std::string text;
    text.reserve((chunk.size() + between.size()) * times);
    for (size_t i = 0; i < times; ++i) text.append(i > 0 ? between : "").append(chunk);
    return text;
}

// Each byte as "%XX": the chunk stays one value whatever it holds.
std::string Encoded(const std::string& bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out.append({'%', kHex[c >> 4], kHex[c & 15]});
    return out;
}

// Takes the first n bytes of text (fewer when it is shorter).
std::string Take(std::string& text, size_t n) {
    const std::string head = text.substr(0, n);
    text.erase(0, head.size());
    return head;
}

uint8_t TakeByte(std::string& text) {
    return text.empty() ? 0 : static_cast<uint8_t>(Take(text, 1)[0]);
}

// How many times a shape repeats its chunk, by the next byte: 1 to 32 most
// of the time, and for one byte value in thirty-two 200 to 256 times (the
// many groups, chunks and fields of the costly requests), so that most
// inputs stay small and the fuzzer runs many of them.
size_t TakeCount(std::string& text) {
    const uint8_t byte = TakeByte(text);
    return (1 + byte % 32u) * (byte >= 248 ? 8u : 1u);
}

// The request input: what the shape made, and the rest of the input as the
// query string and the body (split at the first NUL).
struct TBuilt {
    std::string Query, Body;
    // Shape 11: the group prefix and description number of each text made.
    std::vector<std::pair<std::pair<int, int>, std::string>> Described;
    // Shape 13: the T21CHK items of the query, as decoded.
    std::vector<std::string> Checks;
    // What the shape made alone (the body of shape 11, the query of shape
    // 13), for its own check apart from the rest of the input.
    std::string Made;
};

void AddField(std::string& text, const std::string& field) {
    if (!text.empty() && text.back() != '&') text.push_back('&');
    text += field;
}

// Shape 11: groups G1.. of numbered descriptions, each with parts whose
// values and codes come from the input; the texts they make, as the parts'
// rule makes them.
void BuildOrderGroups(std::string& rest, TBuilt& built) {
    // 1 to 9 groups of as many descriptions as share the count (at least one).
    const int groups = 1 + TakeByte(rest) % 9;
    const int descriptions = std::max(1, static_cast<int>(TakeCount(rest)) / groups);
    const std::string seed = Take(rest, 6);
    std::string body = "C21COM=Z&Z21MFN=1";
    for (int g = 1; g <= groups; ++g) {
        const std::string prefix = "G" + std::to_string(g);
        for (int n = 1; n <= descriptions; ++n) {
            AddField(body, prefix + "R21NUM" + std::to_string(n) + "=" + std::to_string(100 + n));
            // Its three values, chosen by the input bytes: a value, and a code for some.
            std::string plain, coded;
            for (int m = 1; m <= 3; ++m) {
                const uint8_t b = seed.empty() ? 0 : static_cast<uint8_t>(seed[static_cast<size_t>(n + m) % seed.size()]);
                if (b % 3 == 0) continue;
                const std::string value(1 + b % 4, static_cast<char>('a' + b % 26));
                AddField(body, prefix + "R21VOL" + std::to_string(n) + "_" + std::to_string(m) + "=" + value);
                if (b % 3 == 2) {
                    AddField(body, prefix + "R21SUB" + std::to_string(n) + "_" + std::to_string(m) + "=c");
                    coded += "^c" + value;
                } else {
                    plain += value;
                }
            }
            built.Described.push_back({{g, n}, plain + coded});
        }
    }
    built.Made = body;
    AddField(built.Body, body);
}

// Shape 13: many query fields, half of them T21CHK items of input bytes.
void BuildManyFields(std::string& rest, TBuilt& built) {
    const size_t fields = 2 * TakeCount(rest);  // up to 512
    const std::string chunk = Take(rest, 4);
    for (size_t i = 0; i < fields; ++i) {
        if (i % 2 == 0) {
            AddField(built.Query, "F" + std::to_string(i) + "=" + Encoded(chunk));
            continue;
        }
        std::string item = chunk.substr(0, i % (chunk.size() + 1));
        if (!item.empty()) item[0] = static_cast<char>(item[0] + static_cast<char>(i % 3));
        built.Checks.push_back(item);
        AddField(built.Query, "T21CHK=" + Encoded(item));
    }
    built.Made = built.Query;
}

TBuilt Build(uint8_t flags, std::string rest) {
    TBuilt built;
    const uint8_t shape = flags >> 4;
    std::string made;  // fields the shape adds to the body
    if (shape == kLongValue && rest.size() >= 2) {
        const std::string chunk = Take(rest, 8);
        const uint8_t count = TakeByte(rest);
        const std::string value = Repeat(chunk, size_t{1} << (4 + count % 8));  // 16 .. 2,048 times
        AddField(count & 0x80 ? made : built.Query, (count & 0x80 ? "Q=" : "S21All=") + value);
    } else if (shape == kRowValues && rest.size() >= 2) {
        const std::string chunk = Take(rest, 8);
        const size_t times = TakeCount(rest);
        const std::string value = Repeat(chunk, times);
        AddField(made, "C21COM=S&S21CNR=" + std::to_string(times));
        for (const char* name : kRepeated) AddField(made, std::string(name) + "=" + value);
    } else if (shape == kOrderIssues && rest.size() >= 2) {
        const std::string chunk = Take(rest, 8);
        const size_t times = TakeCount(rest);
        AddField(made, "C21COM=Z&Z21MFN=1&Z21NUM=" + Repeat(chunk, times, ",") + "&Z21CMT=" + Repeat(chunk, times));
    } else if (shape == kOrderGroups) {
        BuildOrderGroups(rest, built);
    } else if (shape == kMarkedChunks && rest.size() >= 2) {
        const std::string chunk = Take(rest, 6);
        const size_t times = TakeCount(rest);
        const std::string prefix = Take(rest, TakeByte(rest) % 3);
        // The chunk, and its starts truncated, in turn.
        std::string request;
        for (size_t i = 0; i < times; ++i)
            request += (i > 0 ? "+" : "") + Encoded(i % 2 == 0 ? chunk : chunk.substr(0, i % (chunk.size() + 1)) + "$");
        AddField(made, "C21COM=2&SHOW_SELECTION=1&IMAGE_FILE_NAME=page.jpg&IMAGE_FILE_MFN=2&S21All=K%3DA&FT_PREFIX=" +
                           Encoded(prefix) + "&FT_REQUEST=" + request);
    } else if (shape == kManyFields) {
        BuildManyFields(rest, built);
    }
    // The rest of the input: its query string after what the shape made,
    // its body after the NUL also after what the shape made (the body's
    // first line decides whether it is multipart).
    const size_t cut = rest.find('\0');
    AddField(built.Query, rest.substr(0, cut));
    AddField(built.Body, made);
    if (cut != std::string::npos) built.Body += (built.Body.empty() ? "" : "&") + rest.substr(cut + 1);
    return built;
}

// The server ini of a site that maps the repeated parameters to fields,
// with bounds chosen by the input.
void LoadServer(tolma::TMemIni& server, uint8_t bound) {
    std::string text = "[MAIN]\nMaxParameterFieldBytes=" + std::to_string(1 + bound * 64) +
                       "\nMaxOrderIssues=" + std::to_string(1 + bound) +
                       "\nMaxOrderValueBytes=" + std::to_string(1 + bound * 32) + "\n[PARAMETRS]\nPARCOUNT=7\n";
    for (int n = 1; n <= 7; ++n)
        text += "PARNAME" + std::to_string(n) + "=" + kRepeated[n - 1] + "\nPARTAG" + std::to_string(n) + "=" +
                std::to_string(10 + n) + "\n";
    gw::LoadGatewayIni(server, gw::SplitLines(text));
}

// The bounds of the repeated values and of the orders against what the
// request's parameter set holds.
void CheckBounds(gw::TRequestState& state, uint8_t bound) {
    LoadServer(state.Server, bound);
    state.MaxParameterFieldBytes = state.Server.ReadInteger("MAIN", "MaxParameterFieldBytes", 0);
    gw::BuildParameterFields(state);
    // Within the bound exactly when no value of a mapped parameter is longer.
    size_t longest = 0;
    for (const std::string& line : state.Web.SectionLinesView(gw::kFormSection)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        for (const char* name : kRepeated)
            if (tolma::EqualNoCase(std::string_view(line).substr(0, eq), name))
                longest = std::max(longest, gw::CleanRequestText(line.substr(eq + 1)).size());
    }
    const bool within = longest <= static_cast<size_t>(state.MaxParameterFieldBytes);
    Check(gw::ParameterFieldsWithinBound(state) == within);

    // Each issue once, every issue asked for, in the order first asked.
    const std::string numbers = state.GetParam("Z21NUM", "");
    const std::vector<std::string> chunks = gw::IssuePieces(numbers);
    std::unordered_map<std::string, size_t> first;
    size_t start = 0;
    for (size_t order = 0;; ++order) {
        const size_t comma = numbers.find(',', start);
        first.emplace(numbers.substr(start, comma == std::string::npos ? std::string::npos : comma - start), order);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    Check(chunks.size() == first.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto at = first.find(chunks[i]);
        Check(at != first.end() && (i == 0 || at->second > first[chunks[i - 1]]));
    }
    const std::vector<gw::TParameterGroup> groups = gw::ReadParameterGroups(state);
    const bool ordered = gw::OrderWithinBounds(state, chunks, groups);
    const int64_t maxIssues = state.Server.ReadInteger("MAIN", "MaxOrderIssues", 0);
    const size_t maxBytes = static_cast<size_t>(state.Server.ReadInteger("MAIN", "MaxOrderValueBytes", 0));
    if (ordered) Check(static_cast<int64_t>(chunks.size()) <= maxIssues && numbers.size() <= maxBytes);
    for (const gw::TParameterGroup& group : groups) {
        Check(group.Fields.size() <= 1024);
        for (const gw::TFieldDescription& field : group.Fields) {
            Check(field.Tag >= 1 && tolma::IsValidUtf8(field.Text));
            if (ordered) Check(field.Text.size() <= maxBytes);
        }
    }
}

// The parameter set of the request that a shape made alone.
void ParseAlone(const std::string& method, const std::string& text, tolma::TMemIni& web) {
    gw::TRequestInput input;
    input.Method = method;
    (method == "GET" ? input.Query : input.Body) = text;
    input.RemoteAddr = "127.0.0.1";
    gw::BuildRequestIni(std::move(input), web);
    gw::ReparseQueryString(web, false);
}

// Shape 11: its groups G1.. hold the descriptions made, each with the text
// its parts make.
void CheckGroups(const TBuilt& built) {
    tolma::TMemIni web;
    ParseAlone("POST", built.Made, web);
    gw::TResponse response;
    std::vector<std::string> trace;
    const gw::TRequestState state(web, response, trace);
    const std::vector<gw::TParameterGroup> groups = gw::ReadParameterGroups(state);
    std::unordered_map<std::string, const gw::TParameterGroup*> byPrefix;
    for (const gw::TParameterGroup& group : groups) byPrefix.emplace(group.Prefix, &group);
    size_t described = 0;
    for (const auto& [place, text] : built.Described) {
        const auto at = byPrefix.find("G" + std::to_string(place.first));
        Check(at != byPrefix.end());
        const std::vector<gw::TFieldDescription>& fields = at->second->Fields;
        Check(static_cast<size_t>(place.second) <= fields.size());
        const gw::TFieldDescription& field = fields[static_cast<size_t>(place.second) - 1];
        Check(field.Tag == 100 + place.second && field.Text == text);
        ++described;
    }
    size_t read = 0;
    for (const gw::TParameterGroup& group : groups) read += group.Fields.size();
    Check(groups.size() == byPrefix.size() && read == described);
}

// A database of three records whose terms K=A, K=AB, K=ABC, ... K=B, ...
// hold word boxes of records 1 to 3, for the page image's look-ups.
TDbSpace* MarksDatabase() {
    static TDbSpace* space = [] {
        const std::string base = fuzz_scratch::Folder("fuzz_request_params") + "/MARKS";
        TDbSpace* writer = fuzz_database::NewThreeRecords(base, "page");
        std::string term = "K=";
        for (int i = 0; i < 40; ++i) {
            term.push_back(static_cast<char>('A' + i % 4));
            for (uint32_t mfn = 1; mfn <= 3; ++mfn)
                if ((i + mfn) % 2 == 0) tolma::InsertTermPosting(*writer, term.c_str(), tolma::TPosting{mfn, 0u - 1, 0u - 2, 1});
            if (i % 10 == 9) term.resize(2);
        }
        TDbSpace* reader = fuzz_database::ReopenForReading(writer, base);
        for (int c = 1; c < 256; ++c)
            reader->AlphabetTable[c - 1] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
        return reader;
    }();
    return space;
}

// Shape 12: the page image's look-ups stay within the budget, and the words
// a document page marks are each once, within MaxFullTextWords.
void CheckMarks(gw::TRequestState& state, uint8_t bound) {
    tolma::TSearchBudget budget;
    budget.MaxKeysPerScan = 1 + bound % 16;
    budget.MaxKeys = 1 + bound;
    budget.MaxPostings = 1 + bound / 2;
    budget.MaxWork = 1 + bound * 2;
    budget.MaxQueryWords = 1 + bound % 8;
    const std::string request = state.GetParam("FT_REQUEST", "");
    std::vector<std::string> boxes;
    gw::CollectTermPostings(MarksDatabase(), request, state.GetParam("FT_PREFIX", "K="), "+", boxes, 2, &budget);
    Check(budget.KeysRead <= budget.MaxKeys && budget.PostingsRead <= budget.MaxPostings &&
          budget.Work <= budget.MaxWork && budget.Work == budget.KeysRead + budget.PostingsRead);
    Check(static_cast<int64_t>(boxes.size()) <= budget.PostingsRead);
    state.Main = MarksDatabase();
    state.SearchBudget.MaxQueryWords = budget.MaxQueryWords;
    const std::vector<std::string> words = gw::HighlightWords(state, request);
    state.Main = nullptr;
    Check(static_cast<int64_t>(words.size()) <= budget.MaxQueryWords);
    Check(std::unordered_set<std::string>(words.begin(), words.end()).size() == words.size());
}

// Shape 13: T21CHK is its items joined one at a time, the whole value
// trimmed and cleaned again after each (kept to a few hundred items: the
// model is quadratic).
void CheckJoinedChecks(const TBuilt& built) {
    if (built.Checks.size() > 300) return;
    tolma::TMemIni web;
    ParseAlone("GET", built.Made, web);
    std::string value;
    bool any = false;
    for (const std::string& item : built.Checks) {
        if (item.empty()) continue;
        any = true;
        value = gw::Trim(gw::CleanRequestText(gw::Trim(value + " " + item)));
    }
    Check(web.ReadString(gw::kFormSection, "T21CHK", "(none)") == (any ? value : "(none)"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: method, code-page switch of the query, ANSIENCODING=1 as a
    // form field or as a multipart part, and the shape (high half).
    const uint8_t flags = data[0];
    const uint8_t bound = data[size - 1];
    const TBuilt built = Build(flags, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    gw::TRequestInput input;
    input.Method = (flags & 1) ? "GET" : "POST";
    input.Query = built.Query;
    input.Body = built.Body;
    if (flags & 4) input.Body = "ANSIENCODING=1&" + input.Body;
    // A part whose value line follows its header at once: the switch is on.
    if (flags & 8) input.Body += "\r\n--b\r\nContent-Disposition: form-data; name=\"ANSIENCODING\"\r\n1\r\n--b--\r\n";
    input.RemoteAddr = "127.0.0.1";
    input.Host = "host";
    input.UserAgent = "agent";

    // The bounds are read in one pass over the texts, whatever they hold. A
    // request outside them is refused before it is parsed, as the gateway
    // does; values are allowed up to the whole request's bound here (a site
    // may raise MaxRequestValueBytes so far), so that long values are parsed.
    gw::TRequestLimits limits;
    (void)gw::RequestWithinLimits(input, limits);
    limits.MaxValueBytes = limits.MaxBytes;
    limits.MaxFields = 60000;
    if (!gw::RequestWithinLimits(input, limits)) return 0;

    // The entry's own form of the parse.
    tolma::TMemIni web;
    const bool get = input.Method == "GET";
    gw::BuildRequestIni(std::move(input), web);
    gw::ReparseQueryString(web, (flags & 2) != 0);
    for (const std::string& line : web.SectionLinesView(gw::kFormSection)) {
        Check(tolma::IsValidUtf8(line));
        for (unsigned char c : line) Check(c >= 32);
    }
    Check(web.ReadString(gw::kFormSection, "URLTag", "") == "127.0.0.1");
    // No field makes a section: besides the fields there is only what the
    // gateway writes into "CGI" (a GET request's query string, the fields
    // that held bytes that are not UTF-8).
    for (const tolma::TMemIni::Section& section : web.Sections()) {
        if (section.Name == gw::kFormSection) continue;
        Check(section.Name == "CGI");
        for (const std::string& line : section.Lines) {
            const std::string name = gw::Trim(line.substr(0, line.find('=')));
            const bool query = tolma::EqualNoCase(name, "Query String") && get;
            Check(query || tolma::EqualNoCase(name, gw::kNotUtf8Key));
        }
    }
    tolma::TMemIni server;
    (void)gw::GetCommand(server, web);
    const std::string all = gw::GetParam(server, web, "S21All", "");
    // The expression's double quotes become markers and back in one pass each.
    const std::string markers = tolma::ReplaceAll(all, "\"", "<.>");
    Check(markers.size() == all.size() + 2 * static_cast<size_t>(std::count(all.begin(), all.end(), '"')));
    Check(markers.find('"') == std::string::npos);
    (void)tolma::ReplaceAll(markers, "<.>", "\"");

    gw::TResponse response;
    std::vector<std::string> trace;
    gw::TRequestState state(web, response, trace);
    CheckBounds(state, bound);
    const uint8_t shape = flags >> 4;
    if (shape == kOrderGroups) CheckGroups(built);
    if (shape == kMarkedChunks) CheckMarks(state, bound);
    if (shape == kManyFields) CheckJoinedChecks(built);
    return 0;
}
