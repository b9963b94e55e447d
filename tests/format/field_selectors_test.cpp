// Subfield selection of field items: the span of the text a subfield code
// (or "*", or none) selects.
#include <gtest/gtest.h>

#include <string>

#include "engine/format/field_selectors.h"
#include "include/tolma64.h"

namespace tolma {
namespace {

struct SubfieldCase {
    const char* Text;
    uint8_t Code;
    const char* Selected;  // the text of [first, last]
};

const SubfieldCase kSubfieldCases[] = {
    {"abc", ' ', "abc"},           // no code: the whole field
    {"^aA^bB", 'A', "A"},          // first subfield
    {"^aA^bB", 'B', "B"},          // last subfield runs to the end
    {"^aA^bB^bC", 'B', "B"},       // the first of two
    {"x^bBB^a", 'B', "BB"},        // ends at the next mark
    {"^b", 'B', ""},               // code at the end, no text
    {"abc^", 'B', ""},             // a mark as the last byte has no code
    {"", 'A', ""},                 // empty field
    {"^^A^aZ", 'A', ""},           // "^^": the second mark begins ^A
    {"^cX", 'B', ""},              // absent code
    {"^aA^bB", '*', "A"},          // "*": the first subfield's text
    {"pre^aA", '*', "pre"},        // "*": the text before the first mark
    {"^", '*', ""},                // "*" on a lone mark
};

TEST(SubfieldSelection, Spans) {
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    for (const SubfieldCase& c : kSubfieldCases) {
        const std::string text = c.Text;
        int32_t first = -7;
        int32_t last = -7;
        SelectSubfield(text.data(), static_cast<int32_t>(text.size()), c.Code, first, last);
        const std::string selected = first <= last ? text.substr(static_cast<size_t>(first),
                                                                 static_cast<size_t>(last - first + 1))
                                                   : std::string();
        EXPECT_EQ(selected, c.Selected) << c.Text << " code " << c.Code;
    }
}

}  // namespace
}  // namespace tolma
