#include "gateway/pages/dictionary_command.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/pages/term_expression.h"
#include "gateway/search/walk_budget.h"
#include "gateway/templates/template_processor.h"

namespace tolma::gateway {

namespace {

constexpr size_t kTermBuffer = 256;
constexpr size_t kLongestStart = 254;

bool HasPrefix(const char* term, const std::string& prefix) {
    return std::strncmp(term, prefix.c_str(), prefix.size()) == 0;
}

// The results in ascending order, for the filter's binary search: the list
// itself when it is so already, else a sorted copy (a result list can be
// descending, sorted by a key or ranked).
std::vector<int32_t> AscendingResults(const std::vector<int32_t>& results) {
    std::vector<int32_t> ascending = results;
    if (!std::is_sorted(ascending.begin(), ascending.end())) std::sort(ascending.begin(), ascending.end());
    return ascending;
}

// True when one of the current term's postings lies in the (ascending)
// results; each posting read is charged to the walk, and ended is set when
// the budget ended it before the answer was known.
bool TermInResults(TDbSpace* space, const std::vector<int32_t>& results, int32_t postings, TBudgetedWalk& walk,
                   bool& ended) {
    for (int32_t k = 0; k < postings; ++k) {
        if (!walk.TakePosting()) {
            ended = true;
            return false;
        }
        if (Tolmanxtpost(space) != 0) break;
        if (std::binary_search(results.begin(), results.end(), Tolmaposting(space, 1))) return true;
    }
    return false;
}

// The terms a page shows: those with postings, longer than the prefix and
// the highlight length, and, when the request has a search result, with a
// posting in a found record.
struct TShownTerms {
    TDbSpace* Space;
    size_t PrefixBytes;
    int64_t MinColorCount;
    std::vector<int32_t> Results;  // ascending

    // Whether the current term (with postings) is shown; ended is set when
    // the budget ended the look at its postings.
    bool Shows(const char* term, int32_t postings, TBudgetedWalk& walk, bool& ended) const {
        const int64_t length = static_cast<int64_t>(Utf16Length(term));
        return postings > 0 && length > static_cast<int64_t>(PrefixBytes) + MinColorCount &&
               (Results.empty() || TermInResults(Space, Results, postings, walk, ended));
    }
};

// After the last term a page shows, with the cursor on it: true when a term
// that a page would show follows it under the prefix, or when the budget
// ends the look before that is known. The look is no part of the page: a
// budget it ends leaves the page whole (not marked partial).
bool ShownTermFollows(const TShownTerms& shown, char* term, const std::string& prefix, TBudgetedWalk& walk,
                      TSearchBudget& budget) {
    const bool cut = budget.Cut;
    for (;;) {
        bool ended = false;
        if (!walk.TakeKey()) ended = true;
        else if (Tolmanxtterm(shown.Space, term) < 0 || !HasPrefix(term, prefix)) return false;
        else if (shown.Shows(term, Tolmanposts(shown.Space), walk, ended)) return true;
        if (ended) {
            budget.Cut = cut;
            return true;
        }
    }
}

void DeleteFirstField(TDbSpace* space, int32_t tag) {
    if (tag <= 0) return;
    const int32_t index = Tolmafieldn(space, 0, tag, 1);
    if (index > 0) Tolmafldrep(space, 0, index, "");
}

}  // namespace

void RunDictionaryCommand(TRequestState& state, std::string& text) {
    state.AddTrace("START TOLMA_DICTIONRY");
    TDbSpace* space = state.Main;
    const int32_t termTag = state.Server.ReadInteger("PARAMETRS", "DictTermTag", 0);
    const int32_t countTag = state.Server.ReadInteger("PARAMETRS", "DictNDocsTag", 0);
    const int32_t searchTag = state.Server.ReadInteger("PARAMETRS", "DictSearchTag", 0);
    const std::string formatName = state.Server.ReadString(state.DbName, "DICT_FORMAT", "web_dict");
    const std::string format = IsPlainName(formatName) ? "@" + JoinPath(state.Folders.DatabaseDir, formatName) : "";
    Tolma_InitPFT(space, format.c_str());
    int32_t count = 20;
    if (!ParseIniInteger(state.GetParam("T21CNR", "20"), count)) count = 20;
    // A page lists no more terms than a result page shows records.
    count = std::min(count, std::max(state.MaxFormatInPacket, 1));
    const std::string prefix = state.GetParam("T21PRF", "K=");
    const std::string start = TruncateUtf8(prefix + state.GetParam("T21TRM", " "), kLongestStart);
    char term[kTermBuffer] = {};
    start.copy(term, kLongestStart);
    UpperCaseUtf8Buffer(term);
    // Behind the last term the cursor stands on no term at all.
    if (Tolmafind(space, term) == kEndOfDictionary) term[0] = '\0';
    if (state.Server.ReadBool("MAIN", "SHOW_PREVTERM", false)) {
        Tolmaprevterm(space, term);
        if (!HasPrefix(term, prefix)) Tolmanxtterm(space, term);
    }
    // Every term the page passes and every posting its filter reads are work
    // of the request's search: at a bound the page ends, marked partial.
    TBudgetedWalk walk(&state.SearchBudget);
    if (HasPrefix(term, prefix) && walk.TakeKey()) {
        const TShownTerms shows{space, prefix.size(), state.MinColorCount, AscendingResults(state.Results)};
        std::string lastTerm;
        int32_t postings = Tolmanposts(space);
        bool ended = false;
        // Whether terms to show may follow the page's last: the end of the
        // prefix's terms says no, a budget that ends the page leaves it open.
        bool more = true;
        for (int32_t shown = 1; shown <= count;) {
            std::string shownText;
            const bool showsTerm = shows.Shows(term, postings, walk, ended);
            if (ended) break;
            if (showsTerm) {
                lastTerm = std::string(term + prefix.size());
                if (termTag > 0) Tolmafldadd(space, 0, termTag, 0, lastTerm.c_str());
                if (countTag > 0) Tolmafldadd(space, 0, countTag, 0, std::to_string(postings).c_str());
                if (searchTag > 0)
                    Tolmafldadd(space, 0, searchTag, 0, TermSearchExpression(term, space->LetterFolding).c_str());
                if (space->OutputText != nullptr) space->OutputText[0] = '\0';
                Tolma_Format(space, 0, 1, 1, 32000, "TOLMA64");
                DeleteFirstField(space, termTag);
                DeleteFirstField(space, countTag);
                DeleteFirstField(space, searchTag);
                shownText = OutputText(space);
                text += shownText;
                state.CheckAnswerBytes(text.size());
            }
            if (!shownText.empty() && shown + 1 > count) {
                more = ShownTermFollows(shows, term, prefix, walk, state.SearchBudget);
                break;
            }
            if (!walk.TakeKey()) break;
            if (Tolmanxtterm(space, term) < 0 || !HasPrefix(term, prefix)) {
                more = false;
                break;
            }
            postings = Tolmanposts(space);
            if (!shownText.empty()) ++shown;
        }
        // The next page's start is handed on, only when the page is not the
        // last: a page after the last term would be empty, and one that
        // names no start would begin again. It is the term the cursor stands
        // on now, the first term that the next page shows (or where the
        // request's bounds stopped this page's look at the terms): a page
        // started from the last term shown would repeat it, and one started
        // just after it by a start text of its own (the term and a mark)
        // would pass over the terms that sort between the two, such as the
        // term followed by a second blank.
        if (termTag > 0 && more) {
            const std::string next = HasPrefix(term, prefix) ? std::string(term + prefix.size()) : lastTerm;
            state.ParameterFields.emplace_back(next.empty() ? lastTerm : next, termTag);
        }
    }
    state.AddTrace("END TOLMA_DICTIONRY");
}

}  // namespace tolma::gateway
