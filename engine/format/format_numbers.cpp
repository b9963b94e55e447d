/*
 * Implements the numeric format functions. ExtractNumbers scans an argument's text, already
 * written into the output buffer, and pushes each number it finds with PushNumber; ParseNumberText
 * parses each one. ExecuteNumberFunction pops those values back to fold them into RSUM, RMIN,
 * RMAX, RAVR or VAL, then gives the argument's text back. ExecuteFFunction evaluates up to three
 * numeric arguments, pops them in reverse order and writes what FormatFNumber builds.
 * FormatFNumber picks exponent form (SignificantDigits, ExponentForm), fixed form (FixedForm) or a
 * rounded integer, padded on the left to the width.
 */
#include "engine/format/format_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/format/format_expressions.h"
#include "engine/format/format_output.h"
#include "engine/format/format_scanner.h"

namespace tolma {
namespace {

// Only the first 51 bytes of a longer number are stored, though the scan still moves past the
// rest; only the stored prefix is parsed.
constexpr int kMaxNumberText = 51;   // bytes kept of one number text
constexpr int kMaxDigits = 18;       // significant digits F builds its forms from
constexpr int32_t kMaxWidth = 255;   // widths above count as this
constexpr int32_t kMaxDecimals = 216;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsSignOrDigit(char c) { return c == '+' || c == '-' || IsDigit(c); }

// Adds one unit at the last digit of digits[0 .. n); a carry out of the first
// digit answers true (the caller prefixes a "1").
bool IncrementDigits(std::string& digits, size_t n) {
    // Worked example: "129" with n 3 becomes "130" and answers false; "99" becomes "00" and
    // answers true.
    for (size_t i = n; i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return false;
        }
        digits[i] = '0';
    }
    return true;
}

// Significant digits of magnitude (> 0), rounded half up to d digits, and the
// decimal exponent of the first one.
std::string SignificantDigits(double magnitude, int d, int& exponent) {
    char buffer[80];
    // 40 digits after the first: enough that rounding them cannot move the
    // digits that matter here.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 40);
    const std::string_view text(buffer, static_cast<size_t>(r.ptr - buffer));
    const size_t e = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e)) {
        if (IsDigit(c)) digits += c;
    }
    exponent = 0;
    // from_chars for an integer takes no leading "+", so the exponent's "+" is stepped over.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    // The scientific text has 41 digits, so d must stay below 41; callers pass 15 or 2..18.
    // Example: 9.96 with d 2 gives "99", rounded up to "00" with a carry, so the digits become
    // "10" and the exponent goes from 0 to 1.
    const bool up = digits[static_cast<size_t>(d)] >= '5';
    digits.resize(static_cast<size_t>(d));
    if (up && IncrementDigits(digits, digits.size())) {
        digits.insert(digits.begin(), '1');
        digits.pop_back();
        ++exponent;
    }
    return digits;
}

// sign, digit, ".", d - 1 digits, "E", exponent sign, four exponent digits.
std::string ExponentForm(double value, int d) {
    int exponent = 0;
    const std::string digits = SignificantDigits(std::fabs(value), d, exponent);
    std::string text;
    // A positive value gets a blank in the sign place: ExponentForm(-1234.5, 3) gives
    // "-1.23E+0003".
    text += value < 0 ? '-' : ' ';
    text += digits[0];
    text += '.';
    text.append(digits, 1, std::string::npos);
    text += 'E';
    text += exponent < 0 ? '-' : '+';
    char expDigits[16];
    const int magnitude = exponent < 0 ? -exponent : exponent;
    std::snprintf(expDigits, sizeof expDigits, "%04d", magnitude);
    text += expDigits;
    return text;
}

// "-", the whole part, ".", exactly `decimals` digits; rounded half up at the
// last decimal, digits beyond the 18th significant written as 0.
std::string FixedForm(double value, int decimals) {
    // Callers give at most 216 decimals and values below 1e36, so there are at most 36 whole
    // digits plus 246 fraction digits, which fit here.
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed,
                                 decimals + 30);
    const std::string_view text(buffer, static_cast<size_t>(r.ptr - buffer));
    const size_t point = text.find('.');
    // "0" in front absorbs a carry into a new leading digit.
    std::string digits = "0";
    digits.append(text.substr(0, point));
    const size_t wholeDigits = digits.size();
    digits.append(text.substr(point + 1));
    const size_t firstSignificant = digits.find_first_not_of('0');
    size_t keep = wholeDigits + static_cast<size_t>(decimals);
    // Rounding uses the exact binary value: 1.005 is stored as 1.00499999..., so 2 decimals give
    // "1.00", while 0.125 gives "0.13" (the digit at keep is '5').
    if (firstSignificant != std::string::npos && firstSignificant + kMaxDigits < keep) {
        keep = firstSignificant + kMaxDigits;
    }
    const bool up = keep < digits.size() && digits[keep] >= '5';
    if (up) IncrementDigits(digits, keep);
    // Places past the 18th significant digit but inside the requested decimals are written as '0'.
    for (size_t i = keep; i < wholeDigits + static_cast<size_t>(decimals); ++i) digits[i] = '0';
    digits.resize(wholeDigits + static_cast<size_t>(decimals));
    std::string whole = digits.substr(0, wholeDigits);
    const size_t lead = whole.find_first_not_of('0');
    whole = lead == std::string::npos ? "0" : whole.substr(lead);
    std::string out = value < 0 ? "-" : "";
    out += whole;
    out += '.';
    out.append(digits, wholeDigits, std::string::npos);
    return out;
}

// An exponent form is d + 8 bytes long (sign, point, "E", exponent sign and four exponent digits),
// so d is the width less 8, kept within 2..18. Width 12 gives 4 digits, " 1.234E+0003".
int ExponentDigitsFor(int32_t width) {
    const int64_t d = static_cast<int64_t>(width) - 8;
    return d < 2 ? 2 : (d > kMaxDigits ? kMaxDigits : static_cast<int>(d));
}

std::string PadLeft(std::string text, int32_t width) {
    if (width > kMaxWidth) width = kMaxWidth;
    // A width of zero or less, or one shorter than the text, adds nothing and never cuts the text.
    if (static_cast<int64_t>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
    return text;
}

}  // namespace

bool ParseNumberText(std::string_view text, double& value) {
    size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    int digits = 0;
    int points = 0;
    for (size_t j = i; j < text.size(); ++j) {
        if (IsDigit(text[j])) {
            ++digits;
        } else if (text[j] == '.' && points == 0) {
            ++points;
        } else {
            return false;
        }
    }
    if (digits == 0) return false;
    // from_chars wants a digit on each side of the point.
    std::string normal(text.substr(i));
    if (normal.front() == '.') normal.insert(normal.begin(), '0');
    if (normal.back() == '.') normal.pop_back();
    double parsed = 0;
    const auto r = std::from_chars(normal.data(), normal.data() + normal.size(), parsed, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != normal.data() + normal.size()) return false;
    value = i > 0 ? -parsed : parsed;
    return true;
}

int32_t ExtractNumbers(TFormatRun& run, const TFunctionArgument& argument, bool firstOnly) {
    const char* const text = run.Context->OutputText;
    int64_t pos = argument.Start;
    // end is inclusive: it is the index of the argument's last byte.
    const int64_t end = static_cast<int64_t>(argument.Start) + argument.Length - 1;
    char number[kMaxNumberText];
    int length = 0;
    // Keeps the byte at the scan position (while there is room) and moves on.
    auto take = [&] {
        if (length < kMaxNumberText) number[length++] = text[pos];
        ++pos;
    };
    int32_t count = 0;
    for (;;) {
        length = 0;
        while (pos <= end && !IsSignOrDigit(text[pos])) ++pos;
        // Text with no number still pushes one 0, so the count is never below 1.
        if (pos > end) {
            PushNumber(run, 0);
        } else {
            // A "+" is kept, but ParseNumberText rejects it, so "+5" pushes 0; so does a lone "-".
            if (text[pos] == '+' || text[pos] == '-') take();
            while (pos <= end && (text[pos] == '.' || IsDigit(text[pos]))) take();
            // An exponent is taken into the number text (whatever the
            // character tables), which then does not convert.
            if (pos <= end && (text[pos] == 'E' || text[pos] == 'e')) {
                // "1E5" is stored whole and fails to parse, so it pushes 0.
                take();
                if (pos <= end && (text[pos] == '+' || text[pos] == '-')) take();
                while (pos <= end && IsDigit(text[pos])) take();
            }
            double value = 0;
            PushNumber(run, ParseNumberText(std::string_view(number, static_cast<size_t>(length)), value) ? value : 0);
        }
        ++count;
        if (firstOnly) return count;
        while (pos <= end && !IsSignOrDigit(text[pos]) && text[pos] != '.') ++pos;
        // A "." left after the last number makes one more pass that finds nothing and pushes 0:
        // "3, 5 ." pushes 3, 5 and 0.
        if (pos > end) return count;
    }
}

void ExecuteNumberFunction(TFormatRun& run, int32_t code, int32_t k) {
    const bool first = code == kFnVal;
    const TFunctionArgument argument = RunFunctionArgument(run, first ? k : 0);
    if (argument.Length == 0) {
        PushNumber(run, 0);
    } else if (first) {
        ExtractNumbers(run, argument, true);
    } else {
        const int32_t n = ExtractNumbers(run, argument, false);
        // Values come off in reverse order of pushing, so the first pop is the last number found.
        double r = PopNumber(run);
        for (int32_t i = 1; i < n; ++i) {
            const double x = PopNumber(run);
            if (code == kFnRmin) {
                if (x < r) r = x;
            } else if (code == kFnRmax) {
                if (x > r) r = x;
            } else {
                r += x;
            }
        }
        // n is at least 1 here: "2 4 9" gives 15 / 3 = 5.
        if (code == kFnRavr) r /= n;
        // A sum that overflows to infinity throws rather than being pushed.
        if (!std::isfinite(r)) throw NumericFailure{};
        PushNumber(run, r);
    }
    DiscardFunctionArgument(run, argument);
}

std::string FormatFNumber(double value, int argCount, int32_t width, int32_t decimals) {
    if (!std::isfinite(value)) throw NumericFailure{};
    // Zero gives empty text, so F writes nothing for it.
    if (value == 0) return {};
    // One argument always gives 15 significant digits: 1234.5 becomes " 1.23450000000000E+0003".
    if (argCount <= 1) return ExponentForm(value, 15);
    if (argCount == 2 || decimals < 0) return PadLeft(ExponentForm(value, ExponentDigitsFor(width)), width);
    if (decimals == 0) {
        // Values whose distance from 1 is 2147483647 or more turn into `width` asterisks (width 5
        // gives "*****"); a width of zero or less gives empty text.
        if (!(std::fabs(value - 1) < 2147483647.0)) {
            const int64_t stars = width > kFormatOutputLimit ? kFormatOutputLimit + 1 : width;
            return stars > 0 ? std::string(static_cast<size_t>(stars), '*') : std::string();
        }
        const int64_t whole = static_cast<int64_t>(std::nearbyint(value));  // halfway: to the even neighbour
        // Unlike the other forms, this rounds halfway cases to even: 2.5 gives "2" and 3.5 gives
        // "4".
        return PadLeft(std::to_string(whole), width);
    }
    // With decimals above zero, magnitudes of 1e36 and more still use the exponent form.
    if (std::fabs(value) >= 1e36) return PadLeft(ExponentForm(value, ExponentDigitsFor(width)), width);
    return PadLeft(FixedForm(value, decimals > kMaxDecimals ? kMaxDecimals : decimals), width);
}

// F -> "F" "(" expression [ "," ] [ expression [ "," ] [ expression ] ] ")"
void ExecuteFFunction(TFormatRun& run, int32_t k) {
    int count = 0;
    for (;;) {
        const int32_t kind = EvalCondition(run, k);
        // A non-numeric argument is swapped for 0, so that each later pop still finds a number.
        if (kind != kValueNumber) {
            RaiseFormatError(run, kFmtNotNumber);
            DropValue(run, kind);
            PushNumber(run, 0);
        }
        // The comma between arguments is optional.
        if (FirstWordChar(run) == ',') NextFormatSymbol(run);
        ++count;
        if (count == 3 || run.Kind == kSymEnd || FirstWordChar(run) == ')') break;
    }
    // The last argument was pushed last, so decimals come off first, then width, then the value.
    const int32_t decimals = count == 3 ? TruncateToInt32(PopNumber(run)) : 0;
    const int32_t width = count >= 2 ? TruncateToInt32(PopNumber(run)) : 0;
    const double value = PopNumber(run);

    if (run.FirstError != 0) return;  // an error in the arguments: nothing is written
    std::string& text = run.Buffers->NumberText;
    text = FormatFNumber(value, count, width, decimals);
    int64_t length = static_cast<int64_t>(text.size());
    // Text longer than the line width is cut to that width, keeping its first bytes.
    if (run.LineWidth < length) length = run.LineWidth;
    if (length <= 0) return;
    // Starts a new line first when the text would run past the line's end: with width 80, column
    // 75 and length 10, 75 + 9 = 84 > 80.
    if (run.Column + length - 1 > run.LineWidth) OutputNewLine(run);
    EmitBytes(run, text.data(), length);
    run.Column += length;
}

}  // namespace tolma
