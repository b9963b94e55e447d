#include "engine/format/output_cleanup.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/format/format_state.h"

namespace tolma {
namespace {

// Deletes count bytes at position pos of the NUL-terminated text of length
// length; answers the new length.
size_t DeleteBytes(char* text, size_t length, size_t pos, size_t count) {
    std::memmove(text + pos, text + pos + count, length - pos - count + 1);
    return length - count;
}

size_t Find(const char* text, size_t length, size_t from, std::string_view pattern) {
    if (from > length) return std::string_view::npos;
    return std::string_view(text, length).find(pattern, from);
}

// One pattern of a repeated search: the bytes to find, and which of them to
// delete when it is found.
struct CleanupPattern {
    std::string_view Text;
    size_t DeleteAt;
    size_t DeleteCount;
};

// Repeats until none of the patterns is found: takes the first pattern (in
// priority order) that occurs anywhere, deletes its bytes at its first
// occurrence. A deletion at d changes no text before d, so a pattern that had
// no occurrence before some position has none there afterwards unless it
// reaches d: each pattern keeps the lowest position where it can still start.
size_t DeleteRepeatedly(char* text, size_t length, const CleanupPattern* patterns, size_t count) {
    size_t low[4] = {0, 0, 0, 0};
    for (;;) {
        bool deleted = false;
        for (size_t i = 0; i < count && !deleted; ++i) {
            const size_t p = Find(text, length, low[i], patterns[i].Text);
            if (p == std::string_view::npos) {
                low[i] = length;
                continue;
            }
            low[i] = p;
            const size_t at = p + patterns[i].DeleteAt;
            length = DeleteBytes(text, length, at, patterns[i].DeleteCount);
            const size_t back = at > 8 ? at - 8 : 0;
            for (size_t j = 0; j < count; ++j) low[j] = std::min(low[j], back);
            deleted = true;
        }
        if (!deleted) return length;
    }
}

}  // namespace

void StripRtfControlWords(char* text) {
    size_t w = 0;
    size_t r = 0;
    while (text[r] != 0) {
        const char c = text[r];
        if (c == '\\') {
            const char next = text[r + 1];
            if (next == 0) break;  // a final lone backslash is dropped
            if (next == '{' || next == '}' || next == '\\') {
                text[w++] = next;
                r += 2;
                continue;
            }
            // A control word: up to the next backslash, blank or end; a
            // blank that ends it goes with it.
            ++r;
            while (text[r] != 0 && text[r] != '\\' && text[r] != ' ') ++r;
            if (text[r] == ' ') ++r;
            continue;
        }
        if (c != '{' && c != '}') text[w++] = c;
        ++r;
    }
    text[w] = 0;
}

void CleanPunctuation(char* text) {
    size_t length = std::strlen(text);
    static constexpr CleanupPattern kDoubledPeriods[] = {
        {".\\b0 .", 5, 1},
        {".</b>.", 5, 1},
    };
    length = DeleteRepeatedly(text, length, kDoubledPeriods, 2);
    static constexpr CleanupPattern kDanglingDashes[] = {
        {". - . - ", 0, 4},
        {". - \\par", 0, 4},
        {". - <br>", 0, 4},
        {". - \r", 0, 4},
    };
    length = DeleteRepeatedly(text, length, kDanglingDashes, 4);
    // Doubled periods, ellipses of exactly three excepted.
    size_t pos = 0;
    for (;;) {
        const size_t p = Find(text, length, pos, "..");
        if (p == std::string_view::npos) return;
        if (text[p + 2] == '.' && text[p + 3] != '.') {
            pos = p + 3;
        } else {
            length = DeleteBytes(text, length, p, 1);
            pos = p + 1;
        }
    }
}

void RemoveDoubleBracketSpans(char* text) {
    const size_t length = std::strlen(text);
    const std::string_view all(text, length);
    size_t w = 0;
    size_t r = 0;
    for (;;) {
        const size_t open = all.find("[[", r);
        const size_t close = open == std::string_view::npos ? open : all.find("]]", open);
        const size_t keepEnd = close == std::string_view::npos ? length : open;
        std::memmove(text + w, text + r, keepEnd - r);
        w += keepEnd - r;
        if (close == std::string_view::npos) break;
        r = close + 2;
    }
    text[w] = 0;
}

void RunRequestedCleanupPasses(char* output) {
    FormatUnitState& unit = FormatUnit();
    if (output == nullptr) return;
    char* const marker = std::strstr(output, "&&&&&");
    char* const scope = marker != nullptr ? marker : output;
    if (unit.StripRtfPassFlag) {
        StripRtfControlWords(scope);
        unit.StripRtfPassFlag = 0;
    }
    if (unit.PunctuationPassFlag) {
        CleanPunctuation(scope);
        unit.PunctuationPassFlag = 0;
    }
    if (unit.BracketPassFlag) {
        RemoveDoubleBracketSpans(scope);
        unit.BracketPassFlag = 0;
    }
}

}  // namespace tolma
