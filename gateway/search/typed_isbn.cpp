/*
 * Copies text through character by character. At each digit with no letter, digit or hyphen just
 * before it, it reads a run of digits joined by single hyphens. The run is replaced by its bare
 * digits only when it held a hyphen, ends apart from letters, digits and hyphens, and passes the
 * ISBN-10 or ISBN-13 check; otherwise it is copied as typed.
 */
#include "gateway/search/typed_isbn.h"

namespace tolma::gateway {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// True when digits (an "X" last allowed in ten) are an ISBN with its check digit.
bool IsIsbn(std::string_view digits) {
    if (digits.size() == 10) {
        int sum = 0;
        for (size_t i = 0; i < 10; ++i) {
            const char c = digits[i];
            int value = 0;
            if (IsDigit(c)) value = c - '0';
            else if (i == 9 && (c == 'X' || c == 'x')) value = 10;
            else return false;
            // ISBN-10 weights run from 10 down to 1: for 0306406152 the sum is 132 = 11 × 12, so
            // it passes.
            sum += value * static_cast<int>(10 - i);
        }
        return sum % 11 == 0;
    }
    if (digits.size() == 13) {
        int sum = 0;
        for (size_t i = 0; i < 13; ++i) {
            if (!IsDigit(digits[i])) return false;
            // ISBN-13 weights alternate 1 and 3: for 9780814727355 the sum is 120, a multiple of
            // 10.
            sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
        }
        return sum % 10 == 0;
    }
    return false;
}

}  // namespace

std::string JoinTypedIsbns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        // A run may start only at the text's start or after a character that is not a digit, ASCII
        // letter or hyphen.
        const bool apart = at == 0 || !(IsDigit(text[at - 1]) || IsAsciiLetter(text[at - 1]) || text[at - 1] == '-');
        if (!apart || !IsDigit(text[at])) {
            out.push_back(text[at++]);
            continue;
        }
        // The run: digits and single hyphens between them; an "X" may end it.
        size_t end = at;
        std::string digits;
        bool hyphens = false;
        while (end < text.size()) {
            if (IsDigit(text[end])) {
                digits.push_back(text[end++]);
            } else if (text[end] == '-' && end + 1 < text.size() && (IsDigit(text[end + 1]) ||
                       ((text[end + 1] == 'X' || text[end + 1] == 'x') && digits.size() == 9))) {
                // A hyphen is taken only before a digit, or before an "X" once nine digits are
                // read, so a doubled or trailing hyphen ends the run.
                hyphens = true;
                ++end;
            } else if ((text[end] == 'X' || text[end] == 'x') && digits.size() == 9) {
                // "X" is accepted only as the tenth character, and it always ends the run.
                digits.push_back(text[end++]);
                break;
            } else {
                break;
            }
        }
        const bool alone = end == text.size() || !(IsDigit(text[end]) || IsAsciiLetter(text[end]) || text[end] == '-');
        // "1950-1955" has eight digits and fails IsIsbn, so it stays as typed.
        if (hyphens && alone && IsIsbn(digits)) out += digits;
        else out.append(text.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace tolma::gateway
