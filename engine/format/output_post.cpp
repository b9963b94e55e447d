// Style tags and record-link markers of a format run's output.
#include "engine/format/output_post.h"

#include <charconv>
#include <string>

#include "engine/format/format_state.h"

namespace tolma {

// Index 0 repeats index 1's text, lining up with the RTF table below, whose entry 0 is the empty
// one before its sixteen listed colours; a colour tag's number picks the same entry in both.
const std::string_view kHtmlColourNames[17] = {
    "#000000", "#000000", "#0000FF", "#00FFFF", "#00FF00", "#FF00FF",
    "#FF0000", "#FFFF00", "#FFFFFF", "#000080", "#008080", "#008000",
    "#800080", "#800000", "#808000", "#808080", "#C0C0C0",
};

const std::string_view kRtfColourTable =
    "{\\colortbl;\\red0\\green0\\blue0;\\red0\\green0\\blue255;\\red0\\green255\\blue255;"
    "\\red0\\green255\\blue0;\\red255\\green0\\blue255;\\red255\\green0\\blue0;"
    "\\red255\\green255\\blue0;\\red255\\green255\\blue255;\\red0\\green0\\blue128;"
    "\\red0\\green128\\blue128;\\red0\\green128\\blue0;\\red128\\green0\\blue128;"
    "\\red128\\green0\\blue0;\\red128\\green128\\blue0;\\red128\\green128\\blue128;"
    "\\red192\\green192\\blue192;}";

namespace {

constexpr std::string_view kSectionMarker = "&&&&&";

enum class OutputKind { kOther, kRtf, kHtml };

// Offset of the text after the first "&&&&&", or 0.
size_t DocumentStart(std::string_view text) {
    size_t marker = text.find(kSectionMarker);
    return marker == std::string_view::npos ? 0 : marker + kSectionMarker.size();
}

// A decimal integer with an optional sign filling the whole text; 0 when the
// text is not one or does not fit 32 bits.
int32_t ParseInteger(std::string_view text) {
    // std::from_chars accepts a minus sign but no plus, so a leading '+' is dropped first; an
    // empty text, trailing bytes or a value past 32 bits all give 0, e.g. "12x" and "99999999999"
    // both answer 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

// Appends the replacement of a known style tag; false for any other tag.
// letter is the tag letter, number the text between the letter and "]]".
bool AppendStyleTag(std::string& out, OutputKind kind, bool closing, char letter,
                    std::string_view number, bool& colourUsed) {
    const bool html = kind == OutputKind::kHtml;
    switch (letter) {
        // Each RTF control word carries a trailing blank that ends the word, so the output text
        // after it is not read as part of it; closing RTF tags use the 0 form to switch the
        // attribute off.
        case 'b': out += closing ? (html ? "</b>" : "\\b0 ") : (html ? "<b>" : "\\b "); return true;
        case 'u': out += closing ? (html ? "</u>" : "\\ul0 ") : (html ? "<u>" : "\\ul "); return true;
        case 'i': out += closing ? (html ? "</i>" : "\\i0 ") : (html ? "<i>" : "\\i "); return true;
        case 'p': out += closing ? (html ? "</sup>" : "\\up0 ") : (html ? "<sup>" : "\\up "); return true;
        case 'd': out += closing ? (html ? "</sub>" : "\\dn0 ") : (html ? "<sub>" : "\\dn "); return true;
        case 'c': {
            if (closing) {
                out += html ? "</font>" : "\\cf0 ";
                return true;
            }
            int32_t n = ParseInteger(number);
            // An out-of-range or unparsable number falls back to entry 0: "[[c7]]" gives "\cf7 "
            // in RTF and kHtmlColourNames[7] in HTML, while "[[c20]]" gives entry 0.
            if (n < 0 || n > 16) n = 0;
            if (html) {
                out += "<font style=\"color: ";
                out += kHtmlColourNames[n];
                out += "\">";
            } else {
                out += "\\cf";
                out += std::to_string(n);
                out += ' ';
                // Only RTF needs the colour table, so only this branch asks the caller to insert
                // it.
                colourUsed = true;
            }
            return true;
        }
        case 's': {
            if (closing) {
                // RTF font sizes are in half-points, so a closing tag returns to \fs16 and an
                // opening tag doubles n: "[[s12]]" gives "\fs24 " in RTF and "font-size: 12pt" in
                // HTML; n is 64-bit, so doubling a 32-bit value cannot overflow.
                out += html ? "</font>" : "\\fs16 ";
                return true;
            }
            int64_t n = ParseInteger(number);
            if (html) {
                out += "<font style=\"font-size: ";
                out += std::to_string(n);
                out += "pt\">";
            } else {
                out += "\\fs";
                out += std::to_string(2 * n);
                out += ' ';
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

void ConvertStyleTags(char*& text, int32_t& capacity) {
    // The converted text is built in a separate string and stored only at the end, so source stays
    // valid throughout and a bad_alloc leaves text untouched.
    const std::string_view source(text);
    const size_t documentStart = DocumentStart(source);
    const std::string_view document = source.substr(documentStart);
    OutputKind kind = OutputKind::kOther;
    if (document.size() >= 5) {
        if (document.front() == '{' || document.front() == '\\') kind = OutputKind::kRtf;
        else if (document.starts_with("</>")) kind = OutputKind::kHtml;
    }
    if (kind == OutputKind::kOther) return;

    // Tags are searched for only from documentStart on; everything before it is copied verbatim.
    size_t tag = source.find("[[", documentStart);
    if (tag == std::string_view::npos) return;

    std::string result;
    result.reserve(source.size() + 64);
    size_t copied = 0;  // source bytes before this offset are in result
    bool colourUsed = false;
    while (tag != std::string_view::npos) {
        size_t close = source.find("]]", tag + 2);
        // An unclosed "[[" ends the conversion; it and everything after it are appended unchanged
        // after the loop.
        if (close == std::string_view::npos) break;
        size_t letterAt = tag + 2;
        const bool closing = source[letterAt] == '/';
        if (closing) ++letterAt;
        // An empty tag such as "[[]]" or "[[/]]" has no letter; ']' is used instead, so it reaches
        // AppendStyleTag's default case and stays as written.
        const char letter = letterAt < close ? source[letterAt] : ']';
        const std::string_view number =
            letterAt < close ? source.substr(letterAt + 1, close - letterAt - 1) : std::string_view();
        result.append(source, copied, tag - copied);
        if (!AppendStyleTag(result, kind, closing, letter, number, colourUsed)) {
            result.append(source, tag, close + 2 - tag);  // unknown tag stays as it is
        }
        copied = close + 2;
        tag = source.find("[[", copied);
    }
    result.append(source, copied, std::string_view::npos);

    if (colourUsed) {
        // The colour table goes to the front of the document group: after the
        // document's opening brace. A document that opens with a control word
        // instead gets the table group in front of it, so nothing is lost.
        std::string withTable;
        withTable.reserve(result.size() + kRtfColourTable.size() + 1);
        withTable.append(result, 0, documentStart);
        // The byte at documentStart is the same as in source, because the document starts with '{'
        // or '\' and no tag can start there.
        if (result[documentStart] == '{') {
            withTable += '{';
            withTable += kRtfColourTable;
            withTable.append(result, documentStart + 1, std::string::npos);
        } else {
            withTable += kRtfColourTable;
            withTable.append(result, documentStart, std::string::npos);
        }
        result.swap(withTable);
    }
    StoreContextText(text, capacity, result);
}

void PostProcessOutput(char*& text, int32_t& capacity, int32_t recordMfn) {
    const std::string_view source(text);
    const size_t documentStart = DocumentStart(source);
    const std::string_view document = source.substr(documentStart);
    OutputKind kind = OutputKind::kOther;
    // Unlike ConvertStyleTags, RTF here needs a leading '{', and there is no five-character
    // minimum.
    if (document.starts_with("{")) kind = OutputKind::kRtf;
    else if (document.starts_with("</>")) kind = OutputKind::kHtml;
    if (kind == OutputKind::kOther) return;

    std::string result;
    size_t copied = 0;
    bool changed = false;
    size_t p = documentStart;
    for (;;) {
        size_t open = source.find("[[", p);
        if (open == std::string_view::npos) break;
        size_t close = source.find("]]", open + 2);
        // Without a closing "]]", the search moves past this "[[" and continues, so a later "[["
        // is still tried.
        if (close == std::string_view::npos) {
            p = open + 2;
            continue;
        }
        int32_t n = ParseInteger(source.substr(open + 2, close - open - 2));
        // Zero means the content is not a non-zero number, e.g. "[[b]]" or "[[0]]"; such markers
        // stay in place, while "[[-3]]" parses to -3 and is replaced.
        if (n == 0) {
            p = close + 2;
            continue;
        }
        // result is built only once a marker is replaced; when none is, the function returns
        // without storing anything.
        if (!changed) {
            result.reserve(source.size() + 64);
            changed = true;
        }
        result.append(source, copied, open - copied);
        if (kind == OutputKind::kHtml) {
            // With recordMfn 5, "[[12]]" becomes <TOLMA TYPE="1" VALUE=",5,12">&nbsp;.
            result += "<TOLMA TYPE=\"1\" VALUE=\",";
            result += std::to_string(recordMfn);
            result += ',';
            result += std::to_string(n);
            result += "\">&nbsp;";
        } else {
            result += " ... ";
        }
        copied = close + 2;
        p = copied;
    }
    if (!changed) return;
    result.append(source, copied, std::string_view::npos);
    StoreContextText(text, capacity, result);
}

}  // namespace tolma
