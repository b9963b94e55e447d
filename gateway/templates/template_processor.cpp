#include "gateway/templates/template_processor.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_utils.h"
#include "engine/search/search_compiler.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/message_page.h"
#include "gateway/core/request_text.h"
#include "gateway/templates/url_fetch.h"

namespace tolma::gateway {

namespace {

// Depth of a line: 0 for the template's own lines, n for lines of a file
// included n levels deep, kData for text that is never scanned for directives.
constexpr int kData = -1;
constexpr int kMaxFileDepth = 8;
constexpr const char* kBom = "\xEF\xBB\xBF";
// Shown in place of <--SEARCHLIMIT--> when the search stopped at its bounds.
constexpr const char* kSearchLimitText =
    "<p class=\"searchlimit\">The search stopped at the site's limit: the count is partial.</p>";

bool StartsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// The directive's argument: t from position start without its last character.
std::string DirectiveName(const std::string& t, size_t start) {
    return t.size() > start ? t.substr(start, t.size() - start - 1) : std::string();
}

// A name that stays inside the folder it is appended to.
bool IsNameInsideFolder(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// A program written in a template for the loader: templates are UTF-8, so
// an inline program goes in the loader's UTF-8 form ("!" in front), which it
// would otherwise read as Windows-1251. A file reference, and a program
// already in that form, stay as they are.
std::string TemplateProgram(const std::string& format) {
    return !format.empty() && (format.front() == '@' || format.front() == '!') ? format : "!" + format;
}

struct TFrameRun {
    TRequestState& State;
    std::vector<std::string>& Lines;
    std::vector<int> Depth;
    std::vector<std::string> Folders;  // frames, format, default frames, deposit
    TResultSource Result;
};

void InsertLines(TFrameRun& run, size_t at, const std::vector<std::string>& lines, int depth) {
    run.Lines.insert(run.Lines.begin() + static_cast<std::ptrdiff_t>(at), lines.begin(), lines.end());
    run.Depth.insert(run.Depth.begin() + static_cast<std::ptrdiff_t>(at), lines.size(), depth);
}

// Inserts the lines of text at position at; the position after them.
size_t InsertText(TFrameRun& run, size_t at, const std::string& text, int depth) {
    const std::vector<std::string> lines = SplitLines(text);
    InsertLines(run, at, lines, depth);
    return at + lines.size();
}

void EraseLine(TFrameRun& run, size_t i) {
    run.Lines.erase(run.Lines.begin() + static_cast<std::ptrdiff_t>(i));
    run.Depth.erase(run.Depth.begin() + static_cast<std::ptrdiff_t>(i));
}

// Hidden inputs (or one query text) for the mapped request parameters; the
// values are escaped for the place they land.
std::vector<std::string> InsertAllParameters(const TRequestState& state, bool inQuery) {
    std::vector<std::string> out;
    std::string query;
    const int32_t count = state.Server.ReadInteger("PARAMETRS", "PARCOUNT", 0);
    for (int32_t n = 1; n <= count; ++n) {
        const std::string name = state.Server.ReadString("PARAMETRS", "PARNAME" + std::to_string(n), "");
        const std::string value = state.GetParam(name, "");
        if (EqualNoCase(name, "Z21ID") || name.empty() || value.empty()) continue;
        if (inQuery) query += UrlEncode(name) + "=" + UrlEncode(value) + "&";
        else out.push_back("<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" + HtmlAttributeEscape(value) + "\">");
    }
    if (inQuery && !query.empty()) out.push_back(query);
    return out;
}

std::vector<std::string> FormatDirective(TFrameRun& run, const std::string& name) {
    TRequestState& state = run.State;
    std::string format = name;
    if (StartsWith(name, "@")) {
        const std::string file = name.substr(1);
        format = "'FORMAT " + file + " NOT FIND'";
        if (IsNameInsideFolder(file)) {
            for (const std::string& folder : run.Folders) {
                if (folder.empty() || !PathExists(JoinPath(folder, file + ".pft"))) continue;
                format = "@" + JoinPath(folder, file);
                break;
            }
        }
    }
    const std::string upper = AsciiUpperCase(format);
    if (upper == "INSERT_ALL_PARAMETERS") return InsertAllParameters(state, false);
    if (upper == "INSERT_ALL_PARAMETERS_IN_QUERY") return InsertAllParameters(state, true);
    state.AddTrace("START FORMAT=" + format.substr(0, 100));
    const std::string output = RunFormatOverSlot0(state.Main, TemplateProgram(format));
    state.AddTrace("END FORMAT");
    return SplitLines(output);
}

std::vector<std::string> FileDirective(TFrameRun& run, const std::string& name) {
    std::vector<std::string> lines;
    bool found = false;
    if (IsNameInsideFolder(name)) {
        for (size_t k = 0; k < 3 && !found; ++k)
            if (!run.Folders[k].empty()) found = ReadTextLines(JoinPath(run.Folders[k], name), lines);
    }
    if (!found) return {"'FILE " + name + " NOT FIND'"};
    if (AsciiUpperCase(run.State.PageCharset) == "WINDOWS-1251")
        for (std::string& line : lines) line = AnsiToUtf8(line);
    return lines;
}

// "<!PHP=" [ENCODING=name,] [IP=host[:port],] url: the page's body, after one
// empty line that stands for the end of its headers.
std::vector<std::string> FetchDirective(TFrameRun& run, std::string spec) {
    const TMemIni& server = run.State.Server;
    std::string encoding = "UTF-8";
    if (StartsWith(AsciiUpperCase(spec), "ENCODING=") && spec.find(',') != std::string::npos) {
        const size_t comma = spec.find(',');
        encoding = AsciiUpperCase(spec.substr(9, comma - 9));
        spec = spec.substr(comma + 1);
    }
    std::string host = server.ReadString("PHP", "DefaultServerIP", "127.0.0.1");
    std::string port = server.ReadString("PHP", "DefaultServerPORT", "80");
    if (StartsWith(AsciiUpperCase(spec), "IP=") && spec.find(',') != std::string::npos) {
        const size_t comma = spec.find(',');
        const std::string part = spec.substr(3, comma - 3);
        const size_t colon = part.find(':');
        host = colon == std::string::npos ? part : part.substr(0, colon);
        if (colon != std::string::npos) port = part.substr(colon + 1);
        spec = spec.substr(comma + 1);
    }
    const TFetchSettings settings = ReadFetchSettings(server);
    const bool tls = AsciiUpperCase(spec).find("HTTPS") != std::string::npos;
    std::string reply = tls ? HttpsGet(host, port, spec, settings) : HttpGet(host, port, spec, settings);
    if (encoding == "WINDOWS-1251") reply = AnsiToUtf8(reply);
    // The status line and the headers go; the empty line after them stays.
    std::vector<std::string> lines = SplitLines(reply);
    const auto blank = std::find(lines.begin(), lines.end(), std::string());
    if (blank == lines.end()) return {};
    lines.erase(lines.begin(), blank);
    return lines;
}

// Runs the format block text and puts its lines in place of the block.
void CloseBlock(TFrameRun& run, size_t i, std::string& block, const std::string& prefix, const std::string& suffix) {
    for (char& c : block)
        if (c == '\t') c = ' ';
    std::vector<std::string> out = SplitLines(RunFormatOverSlot0(run.State.Main, TemplateProgram(block)));
    block.clear();
    if (out.empty()) out.push_back(prefix + suffix);
    else {
        out.front() = prefix + out.front();
        out.back() += suffix;
    }
    InsertLines(run, i, out, kData);
}

void DirectivePass(TFrameRun& run) {
    bool open = false;
    std::string block, prefix, suffix;
    size_t i = 0;
    while (i < run.Lines.size()) {
        if (run.Depth[i] == kData) {
            ++i;
            continue;
        }
        const std::string raw = run.Lines[i];
        std::string t = Trim(raw);
        const size_t a = raw.find("<?");
        const size_t b = raw.find("?>");
        if (a == std::string::npos && b == std::string::npos && open) {
            block += raw;
            EraseLine(run, i);
            continue;
        }
        if (a != std::string::npos || b != std::string::npos) {
            size_t close = b;
            if (a != std::string::npos) {
                open = true;
                prefix = raw.substr(0, a);
                close = raw.find("?>", a + 2);
                if (close == std::string::npos) {
                    block = raw.substr(a + 2);
                    EraseLine(run, i);
                    continue;
                }
                block = raw.substr(a + 2, close - a - 2);
            } else {
                block += raw.substr(0, b);
            }
            suffix = raw.substr(close + 2);
            open = false;
            EraseLine(run, i);
            const size_t before = run.Lines.size();
            CloseBlock(run, i, block, prefix, suffix);
            i += run.Lines.size() - before;
            continue;
        }
        const int depth = run.Depth[i];
        if (StartsWith(t, kBom)) {
            t = t.substr(3);
            run.Lines[i] = t;
        }
        if (StartsWith(t, "<!RESULT>")) {
            // The site's template text in it is scanned like this template;
            // record texts and messages are not. A marker inside that text
            // (a frame that holds itself) runs at most kMaxFileDepth deep.
            const TResultText result = depth < kMaxFileDepth ? run.Result(run.State) : TResultText{};
            run.Lines[i].clear();
            size_t at = i + 1;
            at = InsertText(run, at, result.Notice, kData);
            at = InsertText(run, at, result.Header, depth + 1);
            at = InsertText(run, at, result.Body, result.BodyIsTemplate ? depth + 1 : kData);
            InsertText(run, at, result.Footer, depth + 1);
        }
        if (StartsWith(t, "<!FORMAT=")) {
            const std::vector<std::string> out = FormatDirective(run, DirectiveName(t, 9));
            run.Lines[i].clear();
            InsertLines(run, i + 1, out, kData);
        }
        t = Trim(run.Lines[i]);
        if (StartsWith(t, "<!FILE=")) {
            std::vector<std::string> out;
            if (depth < kMaxFileDepth) out = FileDirective(run, DirectiveName(t, 7));
            run.Lines[i].clear();
            InsertLines(run, i + 1, out, depth + 1);
        }
        if (StartsWith(t, "<!PHP=")) {
            const std::vector<std::string> out = FetchDirective(run, DirectiveName(t, 6));
            run.Lines[i].clear();
            InsertLines(run, i + 1, out, kData);
        }
        ++i;
    }
}

void CounterPass(const TRequestState& state, std::vector<std::string>& lines) {
    for (const auto& [text, value] : state.Counters)
        for (std::string& line : lines) line = ReplaceFirst(line, text, std::to_string(value));
}

std::vector<std::string> LanguageList(const TRequestState& state) {
    std::vector<std::string> list;
    const std::string code = state.GetParam("LNG", state.Server.ReadString("MAIN", "lng", ""));
    if (code.empty() || !IsPlainName(code)) return list;
    const std::string path = JoinPath(state.CgiFolder, code + ".lng");
    std::string text;
    if (ReadTextFile(path, text)) list = SplitLines(text);
    return list;
}

// The language list's phrases: key lines and their texts, alternately; the
// first text of a key counts, an empty one replaces nothing.
using TPhrases = std::unordered_map<std::string, std::string>;

TPhrases Phrases(const std::vector<std::string>& language) {
    TPhrases phrases;
    for (size_t k = 0; k + 1 < language.size(); k += 2)
        if (!language[k + 1].empty()) phrases.emplace(language[k], language[k + 1]);
    return phrases;
}

// line with each "~~key~~" of a known key replaced by its text, in one pass:
// from each "~~" the text up to the next "~~" is looked up once; a "~~" that
// opens no known key stays for the pass that removes the markers.
std::string ReplacePhrases(std::string_view line, const TPhrases& phrases) {
    constexpr std::string_view kMark = "~~";
    std::string out;
    out.reserve(line.size());
    size_t from = 0;
    for (size_t at = line.find(kMark); at != std::string_view::npos; at = line.find(kMark, from)) {
        out.append(line.substr(from, at - from));
        const size_t close = line.find(kMark, at + kMark.size());
        if (close != std::string_view::npos) {
            const auto phrase = phrases.find(std::string(line.substr(at + kMark.size(), close - at - kMark.size())));
            if (phrase != phrases.end()) {
                out.append(phrase->second);
                from = close + kMark.size();
                continue;
            }
        }
        out.append(kMark);
        from = at + kMark.size();
    }
    out.append(line.substr(from));
    return out;
}

void PlaceholderPass(const TRequestState& state, std::vector<std::string>& lines) {
    const TPhrases phrases = Phrases(LanguageList(state));
    const std::string date = LocalTimeText("%d.%m.%Y");
    const std::string maxMfn = state.Main != nullptr ? std::to_string(Tolmamaxmfn(state.Main)) : "0";
    const std::string cgiAlias = state.Server.ReadString("WEB", "CGI_ALIAS", "/cgi-bin/tolma64r/cgitolma64.exe");
    const std::string httpPath = state.Server.ReadString("WEB", "http_path", "/tolma64r");
    for (std::string& line : lines) {
        if (line.find("<--") != std::string::npos) {
            line = ReplaceFirst(line, "<--TIME-->", date);
            line = ReplaceFirst(line, "<--MAXIMUMMFN-->", maxMfn);
            // Both stand in links as often as in form fields: what would
            // end their value in a query is encoded too.
            line = ReplaceFirst(line, "<--RUNTIMEPID-->", HtmlAttributeEscape(QueryValueEscape(state.ReaderKey)));
            line = ReplaceFirst(line, "<--DATABASE-->", HtmlAttributeEscape(QueryValueEscape(state.DbName)));
            line = ReplaceAllOccurrences(line, "<--CGI_PATH-->", cgiAlias);
            line = ReplaceAllOccurrences(line, "<--HTTP_PATH-->", httpPath);
            line = ReplaceAllOccurrences(line, "<--SEARCHLIMIT-->", state.SearchBudget.Cut ? kSearchLimitText : "");
        }
        if (line.find("~~") == std::string::npos) continue;
        if (!phrases.empty()) line = ReplacePhrases(line, phrases);
        line = ReplaceAllOccurrences(line, "~~", "");
    }
}

}  // namespace


std::string OutputText(const TDbSpace* space) {
    return space != nullptr && space->OutputText != nullptr ? std::string(space->OutputText) : std::string();
}

std::string RunFormatOverSlot0(TDbSpace* space, const std::string& format) {
    if (space == nullptr) return {};
    if (space->OutputText != nullptr) space->OutputText[0] = '\0';
    Tolma_InitPFT(space, format.c_str());
    Tolma_Format(space, 0, 1, 1, 32000, "TOLMA64");
    return OutputText(space);
}

void FillFrame(TRequestState& state, TResultSource result, const std::string& dbName,
               std::vector<std::string>& lines, const std::string& formatFolder, bool linesAreData) {
    const std::string defaults = DefaultFramesFolder(state, dbName);
    TFrameRun run{state, lines, std::vector<int>(lines.size(), linesAreData ? kData : 0),
                  {state.FrameList.empty() ? defaults : state.FrameList[0], formatFolder, defaults, state.DepositPath},
                  result};
    DirectivePass(run);
    CounterPass(state, lines);
    PlaceholderPass(state, lines);
}

std::string ReplaceFirst(std::string_view text, std::string_view pattern, std::string_view replacement) {
    std::string out(text);
    const size_t at = pattern.empty() ? std::string::npos : out.find(pattern);
    if (at != std::string::npos) out.replace(at, pattern.size(), replacement);
    return out;
}

std::string ReplaceAllOccurrences(std::string_view text, std::string_view pattern, std::string_view replacement) {
    return ReplaceAll(std::string(text), pattern, replacement);
}

}  // namespace tolma::gateway
