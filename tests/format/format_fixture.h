// Shared fixture of the interpreter tests: a dummy context with one record
// slot, records built field by field, programs loaded inline as UTF-8.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "include/tolma64.h"

namespace tolma_test {

using Fields = std::vector<std::pair<int32_t, std::string>>;

struct FormatResult {
    int32_t Code = 0;
    std::string Text;  // the output up to its terminating zero byte
};

class FormatFixture : public ::testing::Test {
protected:
    void SetUp() override {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        tolma_set_options(0, 0, 0);
        Space = Tolmainit();
        ASSERT_NE(Space, nullptr);
        ASSERT_EQ(TolmaInitSpaceDummy(Space), 0);
        TolmaInitUACTAB(Space);
    }
    void TearDown() override {
        Tolmaclose(Space);
        tolma_set_options(0, 0, 0);
    }

    void SetRecord(int32_t mfn, const Fields& fields) {
        ASSERT_EQ(Tolmanewrec(Space, 0), 0);
        ASSERT_EQ(Tolmachangemfn(Space, 0, mfn), 0);
        for (const auto& [tag, text] : fields) ASSERT_EQ(Tolmafldadd(Space, 0, tag, 0, text.c_str()), 0);
    }

    // Loads program as an inline UTF-8 program and formats slot 0.
    FormatResult Run(const std::string& program, const char* callerName = "TOLMA64") {
        const std::string inlineText = "!" + program;
        EXPECT_EQ(Tolma_InitPFT(Space, inlineText.c_str()), 0);
        FormatResult result;
        result.Code = Tolma_Format(Space, 0, 1, 0, 32000, callerName);
        result.Text = Space->OutputText;
        return result;
    }

    TDbSpace* Space = nullptr;
};

}  // namespace tolma_test
