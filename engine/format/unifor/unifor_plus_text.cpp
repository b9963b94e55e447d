#include "engine/format/unifor/unifor_plus_text.h"

#include <limits>

#include "engine/foundation/code_pages.h"

namespace tolma {
namespace {

constexpr char kLinkStart = 26;  // start of a link's hidden part
constexpr char kLinkEnd = 27;    // end of the link
constexpr uint8_t kNonSortingOpen = 136;   // in the ANSI code page
constexpr uint8_t kNonSortingClose = 137;

std::string AnsiCharAsUtf8(uint8_t byte) {
    const char c = static_cast<char>(byte);
    return AnsiToUtf8(std::string_view(&c, 1));
}

// "+R" text
void CutExtension(UniforCall& call) { call.Result = UniforCutExtension(call.Rest()); }

// "+S" m text
void ResolveAngleGroups(UniforCall& call) {
    const std::string_view rest = call.Rest();
    if (rest.empty()) return;
    call.Result = UniforResolveAngleGroups(rest.substr(1), rest[0]);
}

// "+Z" m text: byte by byte between the ANSI and the OEM code page.
void ConvertOem(UniforCall& call) {
    const std::string_view rest = call.Rest();
    if (rest.size() < 2) return;
    if (rest[0] == '0') call.Result = AnsiToOem(rest.substr(1));
    if (rest[0] == '1') call.Result = OemToAnsi(rest.substr(1));
}

// "+B" text: the sum of the byte values in a signed 32-bit number; a sum that
// does not fit gives "0".
void ByteSum(UniforCall& call) {
    int64_t sum = 0;
    for (const char c : call.Rest()) sum += static_cast<uint8_t>(c);
    call.Result = std::to_string(sum <= std::numeric_limits<int32_t>::max() ? sum : 0);
}

// "+V" n "#" text
void FirstCharacters(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    if (hash == std::string_view::npos) return;
    call.Result = UniforFirstAnsiCharacters(rest.substr(hash + 1), ReadArgumentNumber(rest.substr(0, hash), 0));
}

// "+U" n "#" text
void RepeatText(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    if (hash == std::string_view::npos) return;
    const int32_t n = ReadArgumentNumber(rest.substr(0, hash), 0);
    const std::string_view text = rest.substr(hash + 1);
    if (n <= 0 || static_cast<uint64_t>(n) * text.size() > kMaxRepeatedBytes) return;
    call.Result.reserve(static_cast<size_t>(n) * text.size());
    for (int32_t i = 0; i < n; ++i) call.Result.append(text);
}

// "+I" d target d visible
void LinkForm(UniforCall& call) { call.Result = UniforLinkForm(call.Rest()); }

// "+\" d text
void Backslashes(UniforCall& call) {
    const std::string_view rest = call.Rest();
    if (rest.size() < 2) return;
    const int mode = rest[0] >= '0' && rest[0] <= '9' ? rest[0] - '0' : 0;
    call.Result = UniforBackslashes(rest.substr(1), mode);
}

// "+T": does nothing, whatever follows.
void NoOperation(UniforCall&) {}

constexpr UniforSelector kRows[] = {
    {"+R", CutExtension},        // text before the last "."
    {"+S", ResolveAngleGroups},  // "<...>" groups by mode
    {"+Z", ConvertOem},          // ANSI <-> OEM code page
    {"+B", ByteSum},             // sum of the byte values
    {"+V", FirstCharacters},     // first n characters
    {"+U", RepeatText},          // text repeated n times
    {"+I", LinkForm},            // link marked for RTF output
    {"+\\", Backslashes},        // double or halve backslashes
    {"+T", NoOperation},         // nothing
};

}  // namespace

UniforSelectorTable PlusTextSelectors() { return kRows; }

int32_t ReadArgumentNumber(std::string_view text, int32_t fallback) noexcept {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return fallback;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return fallback;
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{1} << 31) return fallback;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return fallback;
    return static_cast<int32_t>(value);
}

std::string UniforCutExtension(std::string_view text) {
    const size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(text.substr(0, dot));
}

std::string UniforResolveAngleGroups(std::string_view text, char mode) {
    // Each group in turn is replaced and the search starts again from the
    // first "<". The text before a group holds neither "<" nor ">", nor does a
    // replacement hold ">", so the search goes on where the group was: out
    // holds what is done, pending the part of the last replacement from its
    // first "<" (searched again), rest the text not reached yet.
    std::string out;
    std::string pending;
    std::string_view rest = text;
    for (;;) {
        const size_t p = pending.empty() ? rest.find('<') : 0;
        const size_t q = rest.find('>');
        if (p == std::string_view::npos || q == std::string_view::npos || (pending.empty() && q < p)) break;
        std::string g;
        if (pending.empty()) {
            out.append(rest.substr(0, p));
            g.assign(rest.substr(p + 1, q - p - 1));
        } else {
            g.assign(pending, 1, std::string::npos).append(rest.substr(0, q));
            pending.clear();
        }
        rest.remove_prefix(q + 1);
        const size_t equals = g.find('=');
        std::string replacement;
        if (mode == '0') {
            if (equals != std::string::npos) replacement = g.substr(equals + 1);
        } else if (mode == '1') {
            replacement = equals != std::string::npos
                              ? g.substr(0, equals)
                              : AnsiCharAsUtf8(kNonSortingOpen) + g + AnsiCharAsUtf8(kNonSortingClose);
        } else {
            replacement = std::move(g);
        }
        const size_t open = replacement.find('<');
        out.append(replacement, 0, open);
        if (open != std::string::npos) pending.assign(replacement, open, std::string::npos);
    }
    out.append(pending).append(rest);
    return out;
}

std::string UniforBackslashes(std::string_view text, int mode) {
    bool single = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        if (i + 1 == text.size() || text[i + 1] != '\\') {
            single = true;
            break;
        }
        ++i;  // past the pair
    }
    std::string out;
    if (mode == 1 && !single) {
        for (size_t i = 0; i < text.size(); ++i) {
            out += text[i];
            if (text[i] == '\\') ++i;  // the pair's second backslash goes
        }
        return out;
    }
    if (mode == 0 && single) {
        for (const char c : text) {
            out += c;
            if (c == '\\') out += c;
        }
        return out;
    }
    return std::string(text);
}

std::string UniforLinkForm(std::string_view text) {
    if (text.size() <= 2) return std::string();
    const size_t second = text.find(text[0], 1);
    if (second == std::string_view::npos) return std::string();
    std::string link(text.substr(0, second + 1));
    if (link.size() > 2 && (link[1] == '0' || link[1] == '3')) link = UniforBackslashes(link, 0);
    std::string out = "{\\v ";
    out += kLinkStart;
    out += link;
    out += '}';
    out.append(text.substr(second + 1));
    out += "{\\v ";
    out += kLinkEnd;
    out += '}';
    return out;
}

std::string UniforFirstAnsiCharacters(std::string_view text, int32_t n) {
    if (n <= 0) return std::string();
    std::string ansi = Utf8ToAnsi(text);
    if (ansi.size() > static_cast<size_t>(n)) ansi.resize(static_cast<size_t>(n));
    return AnsiToUtf8(ansi);
}

}  // namespace tolma
