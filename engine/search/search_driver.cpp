// The search driver: compile, then evaluate the steps in order.
#include "engine/search/search_driver.h"

#include <charconv>
#include <memory>
#include <vector>

#include "engine/search/committed_search.h"
#include "engine/search/search_compiler.h"
#include "engine/search/step_evaluator.h"

namespace tolma {

namespace {

// Evaluator code of a compiled step: codes above 4 (every distance operator)
// become 5; -1 (an operator the table lacks) travels as 255, taken as 6.
uint8_t EvaluatorCode(int32_t stepCode) {
    if (stepCode < 0) return 255;
    return static_cast<uint8_t>(stepCode > 4 ? 5 : stepCode);
}

// The step number of a "#N" line; 0 when the rest is not a number.
int32_t StepReference(std::string_view line) {
    int32_t n = 0;
    const char* begin = line.data() + 1;
    const char* end = line.data() + line.size();
    const auto r = std::from_chars(begin, end, n);
    return r.ec == std::errc() && r.ptr == end ? n : 0;
}

// The operands of a step's text: one per non-empty line.
std::vector<TStepOperand> StepOperands(const std::string& text, const std::vector<std::unique_ptr<TIntList>>& done) {
    std::vector<TStepOperand> ops;
    size_t from = 0;
    while (from <= text.size()) {
        size_t end = text.find("\r\n", from);
        if (end == std::string::npos) end = text.size();
        const std::string_view line(text.data() + from, end - from);
        from = end + 2;
        if (line.empty()) continue;
        if (line[0] != '#') {
            ops.push_back(TStepOperand{std::string(line), nullptr});
            continue;
        }
        const int32_t n = StepReference(line);
        if (n >= 1 && static_cast<size_t>(n) <= done.size()) {
            ops.push_back(TStepOperand{std::string(line), done[static_cast<size_t>(n - 1)].get()});
        }
    }
    return ops;
}

void Reverse(TIntList& list) {
    for (int32_t i = 0, j = list.Count - 1; i < j; ++i, --j) std::swap(list.Items[i], list.Items[j]);
}

// The steps of RunSearchExpression, at whatever state they read.
int32_t RunSteps(const TSearchBuild& build, TDbSpace* space, std::string_view expression, TIntList& result,
                 bool descending) {
    result.Clear();
    TSearchStepList steps;
    UnpackSearchExpression(expression, steps, 1);
    std::vector<std::unique_ptr<TIntList>> done;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::vector<TStepOperand> ops = StepOperands(steps[i].Operands, done);
        const bool last = i + 1 == steps.size();
        TIntList* target = &result;
        if (!last) {
            done.push_back(std::make_unique<TIntList>());
            target = done.back().get();
        }
        if (EvaluateSearchStep(build, space, ops, EvaluatorCode(steps[i].Code), kStepCapacity, *target) < 0) {
            result.Clear();
            return kFail;
        }
    }
    if (descending) Reverse(result);
    return kOk;
}

}  // namespace

int32_t RunSearchExpression(const TSearchBuild& build, TDbSpace* space, std::string_view expression,
                            TIntList& result, bool descending) {
    int32_t answer = kOk;
    if (EvaluateAtOneCommit(build, space, answer, [&] { return RunSteps(build, space, expression, result, descending); }))
        return answer;
    result.Clear();
    return kFail;
}

}  // namespace tolma
