// The search-expression compiler: grouping pass over brackets, then five split
// levels per group text, each writing steps of its operators.
#include "engine/search/search_compiler.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tolma {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The operator table: code = index; entries 5..8 are never produced.
const std::array<std::string, 29>& OperatorTable() {
    static const std::array<std::string, 29> table = [] {
        std::array<std::string, 29> t{"+", "*", "^", "(G)", "(F)", "", "", "", ""};
        for (int n = 1; n <= 10; ++n) {
            t[static_cast<size_t>(8 + n)] = " " + std::string(static_cast<size_t>(n), '.') + " ";
            t[static_cast<size_t>(18 + n)] = " " + std::string(static_cast<size_t>(n), '$') + " ";
        }
        return t;
    }();
    return table;
}

// One operator of SplitByOperators with its blank requirements, search start
// and every place in the text where its text occurs.
struct TSplitOperator {
    std::string_view Text;
    bool BlankBefore = false;
    bool BlankAfter = false;
    size_t Start = 0;
    std::vector<size_t> Places;  // ascending
};

TSplitOperator ParseOperator(std::string_view op, std::string_view text) {
    TSplitOperator result;
    if (!op.empty() && op.front() == ' ') {
        result.BlankBefore = true;
        op.remove_prefix(1);
    }
    if (!op.empty() && op.back() == ' ') {
        result.BlankAfter = true;
        op.remove_suffix(1);
    }
    result.Text = op;
    if (!op.empty()) {
        for (size_t p = text.find(op); p != std::string_view::npos; p = text.find(op, p + 1)) result.Places.push_back(p);
    }
    return result;
}

std::string TrimBlanks(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && s[b] == ' ') ++b;
    while (e > b && s[e - 1] == ' ') --e;
    return std::string(s.substr(b, e - b));
}

// An accepted occurrence: [Begin, End) is the operator run, in text positions.
struct TOccurrence {
    size_t Begin = 0;
    size_t End = 0;
};

enum class TLookResult { Absent, Rejected, Accepted };

// Looks for op's next occurrence at or after its search start in the rest of
// text that begins at rest. quotes[i] is the number of double quotes before
// position i, so the quotes of the rest before an occurrence are a difference.
TLookResult LookForOperator(std::string_view text, size_t rest, const std::vector<uint32_t>& quotes,
                            TSplitOperator& op, TOccurrence& found) {
    if (op.Text.empty() || op.Start >= text.size()) return TLookResult::Absent;
    const auto it = std::lower_bound(op.Places.begin(), op.Places.end(), op.Start);
    if (it == op.Places.end()) return TLookResult::Absent;
    const size_t pos = *it;
    bool reject = op.BlankBefore && (pos == rest || text[pos - 1] != ' ');
    if (!reject) reject = (quotes[pos] - quotes[rest]) % 2 != 0;
    size_t end = pos + op.Text.size();
    if (!reject && op.Text.size() == 1) {
        while (end < text.size() && text[end] == op.Text[0]) ++end;
    }
    if (!reject && op.BlankAfter && (end >= text.size() || text[end] != ' ')) reject = true;
    if (reject) {
        op.Start = pos + 1;
        return TLookResult::Rejected;
    }
    found = {pos, end};
    return TLookResult::Accepted;
}

// A compiled text: a term (the text stands as an operand) or a step reference.
struct TCompiled {
    bool IsTerm = false;
    std::string Term;
};

class TCompiler {
public:
    TCompiler(TSearchStepList& steps, int32_t first) : Steps_(steps), First_(first), Last_(first - 1) {}

    int32_t LastStep() const { return Last_; }

    // Compiles one group text; its result is the last step written.
    void CompileGroup(const std::string& text) {
        TCompiled c = Compile(text, 1);
        if (c.IsTerm) WriteStep(c.Term, 0);
    }

private:
    void WriteStep(const std::string& operands, int32_t code) {
        std::string text = ReplaceAll(ReplaceAll(operands, "[G]", "(G)"), "[F]", "(F)");
        Steps_.push_back(TSearchStep{std::move(text), code});
        Last_ = static_cast<int32_t>(Steps_.size()) + First_ - 1;
    }

    std::string Reference() const { return "#" + std::to_string(Last_); }

    // Level 1: one OR step of all pieces.
    void WriteOrStep(const std::vector<std::string>& pieces) {
        std::string text;
        for (const std::string& p : pieces) {
            if (!text.empty()) text += kCrLf;
            text += p;
        }
        WriteStep(text, 0);
    }

    // Levels 3 and 4: one step of the non-empty pieces when there are two or more.
    void WriteJoinedStep(const std::vector<std::string>& pieces, int32_t code) {
        std::string text;
        int32_t n = 0;
        for (const std::string& p : pieces) {
            if (p.empty()) continue;
            if (n++ > 0) text += kCrLf;
            text += p;
        }
        if (n >= 2) WriteStep(text, code);
    }

    // Levels 2 and 5: runs of operands joined by the same operator form one
    // step; when the operator changes, the step so far becomes the first
    // operand of the next.
    void WriteChainSteps(const std::vector<std::string>& pieces, const std::vector<std::string>& operators) {
        std::string gathered;
        int32_t gatheredCount = 0;
        int32_t nonEmpty = 0;
        std::string current;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].empty()) continue;
            ++nonEmpty;
            const std::string& op = i > 0 && i - 1 < operators.size() ? operators[i - 1] : std::string();
            if (gatheredCount == 0) {
                gathered = pieces[i];
                gatheredCount = 1;
                continue;
            }
            if (gatheredCount == 1) {
                current = op;
            } else if (op != current) {
                WriteStep(gathered, SearchOperatorCode(current));
                gathered = Reference();
                current = op;
            }
            gathered += kCrLf;
            gathered += pieces[i];
            ++gatheredCount;
        }
        if (nonEmpty >= 2) WriteStep(gathered, SearchOperatorCode(current));
    }

    // Compile(text, level): grammar, loosest first:
    //   text -> l2 { "+" l2 };  l2 -> l3 { ("*" | "^") l3 };  l3 -> l4 { "[G]" l4 };
    //   l4 -> l5 { "[F]" l5 };  l5 -> term { (" . "-run | " $ "-run) term }
    TCompiled Compile(const std::string& text, int level) {
        static constexpr std::string_view kOp1[] = {"+", "*", "[G]", "[F]", " $ "};
        static constexpr std::string_view kOp2[] = {"", "^", "", "", " . "};
        std::vector<std::string> pieces;
        std::vector<std::string> operators;
        const size_t k = static_cast<size_t>(level - 1);
        if (SplitByOperators(pieces, operators, text, kOp1[k], kOp2[k]) == 0) {
            if (level == 5) return TCompiled{true, text};
            return Compile(text, level + 1);
        }
        if (level < 5) {
            for (std::string& piece : pieces) {
                TCompiled c = Compile(piece, level + 1);
                if (!c.IsTerm) piece = Reference();
            }
        }
        switch (level) {
            case 1: WriteOrStep(pieces); break;
            case 3: WriteJoinedStep(pieces, 3); break;
            case 4: WriteJoinedStep(pieces, 4); break;
            default: WriteChainSteps(pieces, operators); break;
        }
        return TCompiled{false, {}};
    }

    TSearchStepList& Steps_;
    int32_t First_;
    int32_t Last_;
};

// The group table: per level (index L - 1) the texts of its groups in order.
using TGroupTable = std::vector<std::vector<std::string>>;

std::string Placeholder(int32_t level, size_t k) { return "(" + std::to_string(level) + std::to_string(k) + ")"; }

// Every placeholder "(" + level + K + ")" of text, for K from 1 to the number
// of results, replaced by "#" + the step of group K. One scan does what a
// replacement per group would: a reference holds no bracket, so replacing one
// placeholder never makes or breaks another.
std::string ReplacePlaceholders(const std::string& text, int32_t level, const std::vector<int32_t>& results) {
    const std::string head = "(" + std::to_string(level);
    std::string out;
    size_t from = 0;
    for (size_t p = text.find(head); p != std::string::npos; p = text.find(head, p + 1)) {
        if (p < from) continue;
        size_t q = p + head.size();
        if (q >= text.size() || text[q] < '1' || text[q] > '9') continue;
        size_t k = 0;
        while (q < text.size() && text[q] >= '0' && text[q] <= '9' && k <= results.size()) k = k * 10 + (text[q++] - '0');
        if (q >= text.size() || text[q] != ')' || k < 1 || k > results.size()) continue;
        out.append(text, from, p - from);
        out += "#" + std::to_string(results[k - 1]);
        from = q + 1;
    }
    if (from == 0) return text;
    out.append(text, from, std::string::npos);
    return out;
}

// Grouping pass: the texts of the bracket groups by level. False when the
// nesting passes the table's depth.
bool GroupExpression(const std::string& e, TGroupTable& groups) {
    groups.assign(1, std::vector<std::string>{std::string()});
    int32_t level = 1;
    bool quoted = false;
    auto current = [&]() -> std::string* {
        return level >= 1 ? &groups[static_cast<size_t>(level - 1)].back() : nullptr;
    };
    for (size_t i = 0; i < e.size(); ++i) {
        const char c = e[i];
        if (c == '"') quoted = !quoted;
        if (c == '(' && !quoted) {
            if (i > 0 && e[i - 1] == '/') {
                // A field qualifier: kept in the term up to its ")".
                const size_t close = e.find(')', i);
                const size_t end = close == std::string::npos ? e.size() : close + 1;
                if (std::string* t = current()) t->append(e, i, end - i);
                i = end - 1;
                continue;
            }
            ++level;
            if (level > kMaxSearchGroupLevels) return false;
            if (level >= 1) {
                if (groups.size() < static_cast<size_t>(level)) groups.resize(static_cast<size_t>(level));
                groups[static_cast<size_t>(level - 1)].emplace_back();
            }
            continue;
        }
        if (c == ')' && !quoted) {
            if (level >= 2) {
                const auto& own = groups[static_cast<size_t>(level - 1)];
                groups[static_cast<size_t>(level - 2)].back() += Placeholder(level, own.size());
            }
            --level;
            continue;
        }
        if (std::string* t = current()) t->push_back(c);
    }
    return true;
}

}  // namespace

int32_t SearchOperatorCode(std::string_view op) noexcept {
    if (op.empty()) return -1;
    const auto& table = OperatorTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] == op) return static_cast<int32_t>(i);
    }
    return -1;
}

std::string ReplaceAll(std::string text, std::string_view find, std::string_view replacement) {
    if (find.empty() || text.find(find) == std::string_view::npos) return text;
    // One pass: out never holds an occurrence, so the only one that a byte
    // appended to it can complete is the one at its end, and that is the
    // leftmost one of what is left. A replacement that holds find would be
    // found again for ever: the search then goes on behind each inserted text
    // (floor). Any other replacement is read again as input (pending, last
    // byte first), so that an occurrence it forms with the text before it is
    // replaced too.
    const bool resumeBehind = replacement.find(find) != std::string_view::npos;
    const size_t m = find.size();
    const char last = find.back();
    std::string out;
    out.reserve(text.size());
    std::string pending;
    size_t floor = 0;
    size_t next = 0;
    while (next < text.size() || !pending.empty()) {
        char c;
        if (!pending.empty()) {
            c = pending.back();
            pending.pop_back();
        } else {
            // Up to the next possible end of an occurrence in one copy.
            const size_t at = std::string_view(text).find(last, next);
            const size_t stop = at == std::string_view::npos ? text.size() : at;
            out.append(text, next, stop - next);
            next = stop;
            if (next == text.size()) break;
            c = text[next++];
        }
        out.push_back(c);
        if (c != last || out.size() < floor + m || out.compare(out.size() - m, m, find) != 0) continue;
        out.resize(out.size() - m);
        if (resumeBehind) {
            out.append(replacement);
            floor = out.size();
        } else {
            pending.append(replacement.rbegin(), replacement.rend());
        }
    }
    return out;
}

int32_t SplitByOperators(std::vector<std::string>& pieces, std::vector<std::string>& operators,
                         std::string_view text, std::string_view op1, std::string_view op2) {
    TSplitOperator ops[2] = {ParseOperator(op1, text), ParseOperator(op2, text)};
    if (ops[0].Places.empty() && ops[1].Places.empty()) {
        pieces.emplace_back(text);
        return 0;
    }
    std::vector<uint32_t> quotes(text.size() + 1, 0);
    for (size_t i = 0; i < text.size(); ++i) quotes[i + 1] = quotes[i] + (text[i] == '"' ? 1 : 0);
    const size_t firstPiece = pieces.size();
    int32_t result = 0;
    size_t rest = 0;  // the text still to be scanned begins here
    for (;;) {
        TOccurrence found[2];
        TLookResult look[2];
        for (int k = 0; k < 2; ++k) look[k] = LookForOperator(text, rest, quotes, ops[k], found[k]);
        if (look[0] == TLookResult::Absent && look[1] == TLookResult::Absent) break;
        int take = -1;
        if (look[0] == TLookResult::Accepted) take = 0;
        if (look[1] == TLookResult::Accepted && (take < 0 || found[1].Begin < found[0].Begin)) take = 1;
        if (take < 0) continue;  // only rejected occurrences: the next pass
        const TSplitOperator& op = ops[take];
        pieces.emplace_back(text.substr(rest, found[take].Begin - rest));
        std::string opText = op.BlankBefore ? " " : "";
        opText.append(text.substr(found[take].Begin, found[take].End - found[take].Begin));
        if (op.BlankAfter) opText += ' ';
        operators.push_back(std::move(opText));
        rest = found[take].End;
        ops[0].Start = ops[1].Start = rest;
        result = 1;
    }
    pieces.emplace_back(text.substr(rest));
    for (size_t i = firstPiece; i < pieces.size(); ++i) pieces[i] = TrimBlanks(pieces[i]);
    return result;
}

TExpressionFault SearchExpressionFault(std::string_view expression) {
    const std::string text = ReplaceAll(ReplaceAll(std::string(expression), "(F)", "[F]"), "(G)", "[G]");
    int32_t depth = 0;
    bool quoted = false;
    // Whether an operand has been seen since the last operator or "(".
    bool operand = false;
    bool afterOperator = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            operand = true;
            afterOperator = false;
            continue;
        }
        if (quoted) continue;
        if (c == '(' && i > 0 && text[i - 1] == '/') {
            const size_t close = text.find(')', i);
            if (close == std::string::npos) return TExpressionFault::kUnbalancedBrackets;
            i = close;
            continue;
        }
        if (c == '(') {
            if (++depth > kMaxSearchGroupLevels) return TExpressionFault::kTooDeep;
            operand = false;
            afterOperator = false;
        } else if (c == ')') {
            if (--depth < 0) return TExpressionFault::kUnbalancedBrackets;
            if (!operand || afterOperator) return TExpressionFault::kMissingOperand;
            operand = true;  // the group is an operand of the level around it
        } else if (c == '+' || c == '*' || c == '^') {
            if (!operand || afterOperator) return TExpressionFault::kMissingOperand;
            afterOperator = true;
        } else if (static_cast<unsigned char>(c) > 0x20) {
            operand = true;
            afterOperator = false;
        }
    }
    if (quoted) return TExpressionFault::kOpenQuote;
    if (depth != 0) return TExpressionFault::kUnbalancedBrackets;
    if (afterOperator) return TExpressionFault::kMissingOperand;
    return TExpressionFault::kNone;
}

void UnpackSearchExpression(std::string_view expression, TSearchStepList& steps, int32_t first) {
    const std::string text = ReplaceAll(ReplaceAll(std::string(expression), "(F)", "[F]"), "(G)", "[G]");
    TGroupTable groups;
    if (!GroupExpression(text, groups)) return;
    TCompiler compiler(steps, first);
    for (size_t l = groups.size(); l >= 1; --l) {
        std::vector<int32_t> results;  // the step standing for group K at K - 1
        for (const std::string& group : groups[l - 1]) {
            compiler.CompileGroup(group);
            results.push_back(compiler.LastStep());
        }
        if (l >= 2) {
            for (std::string& outer : groups[l - 2]) outer = ReplacePlaceholders(outer, static_cast<int32_t>(l), results);
        }
    }
}

}  // namespace tolma
