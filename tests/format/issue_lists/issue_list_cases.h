// Shared by the issue-number list tests: a (list -> result) case and the
// engine run in either mode.
#pragma once
#include <string>
#include <vector>

#include "engine/format/issue_lists/issue_list_selectors.h"

namespace tolma {

struct ListCase {
    const char* list;
    const char* result;
};

inline std::string Cumulate(const std::string& list, const std::vector<std::string>* months = nullptr) {
    return UniforIssueList(months, list, "", 1);
}

inline std::string Expand(const std::string& list, const std::vector<std::string>* months = nullptr) {
    return UniforIssueList(months, list, "", 0);
}

}  // namespace tolma
