// Host programs sometimes pass a context that Tolmainit never made (NULL):
// every exported call must answer without touching memory, and every call
// that would change a record, a file or a buffer must answer a failure.
#include <gtest/gtest.h>

#include <functional>

#include "include/tolma64.h"

namespace {

// Pairs each call with its name, so a failed expectation in the loop names the call that broke it.
struct Case {
    const char* name;
    std::function<int32_t()> call;
};

}  // namespace

// Read calls such as Tolmamaxmfn and TolmaReadVersion are here too: with no context they cannot
// answer a real count or version, so they must answer a negative code like the changing calls.
TEST(NullContext, ChangingCallsAnswerAFailure) {
    char buf[256] = "A";
    TTolmaPosting p{1, 1, 1, 1};
    TDbSpace* s = nullptr;
    const Case cases[] = {
        {"Tolmainitmst", [&] { return Tolmainitmst(s, "x", 1); }},
        {"Tolmamaxmfn", [&] { return Tolmamaxmfn(s); }},
        {"TolmaRecord", [&] { return TolmaRecord(s, 0, 1); }},
        {"TolmaRecordBack", [&] { return TolmaRecordBack(s, 0, 1, 1); }},
        {"TolmaReadVersion", [&] { return TolmaReadVersion(s, 1); }},
        {"TolmaRecUpdate0", [&] { return TolmaRecUpdate0(s, 0, 0); }},
        {"TolmaRecLock0", [&] { return TolmaRecLock0(s, 0, 1); }},
        {"TolmaRecUnLock0", [&] { return TolmaRecUnLock0(s, 1); }},
        {"Tolmanewrec", [&] { return Tolmanewrec(s, 0); }},
        {"Tolmafldadd", [&] { return Tolmafldadd(s, 0, 1, 0, "x"); }},
        {"Tolmafldrep", [&] { return Tolmafldrep(s, 0, 1, "x"); }},
        {"Tolmafldempty", [&] { return Tolmafldempty(s, 0); }},
        {"Tolmachangemfn", [&] { return Tolmachangemfn(s, 0, 1); }},
        {"Tolmainitterm", [&] { return Tolmainitterm(s, "x"); }},
        {"Tolmafind", [&] { return Tolmafind(s, buf); }},
        {"Tolmanxtterm", [&] { return Tolmanxtterm(s, buf); }},
        {"Tolmaprevterm", [&] { return Tolmaprevterm(s, buf); }},
        {"Tolmainitpost", [&] { return Tolmainitpost(s); }},
        {"Tolmanxtpost", [&] { return Tolmanxtpost(s); }},
        {"Tolmaposting", [&] { return Tolmaposting(s, 1); }},
        {"Tolmanposts", [&] { return Tolmanposts(s); }},
        {"TolmaFindPosting", [&] { return TolmaFindPosting(s, "A", &p); }},
        {"Tolma_InitPFT", [&] { return Tolma_InitPFT(s, "!v1"); }},
        {"Tolma_Format", [&] { return Tolma_Format(s, 0, 1, 0, 0, "T"); }},
    };
    // The lambdas capture s and the buffers by reference and run only here, one per expectation,
    // so each call is checked even when an earlier one fails.
    for (const Case& c : cases) EXPECT_LT(c.call(), 0) << c.name;
}

// Closing and reporting calls are held to answering 0 or nothing, not a failure, and to not
// crashing.
TEST(NullContext, QueriesAndClosesAnswerQuietly) {
    TDbSpace* s = nullptr;
    EXPECT_EQ(Tolmaclose(s), 0);
    // Marking a slot deleted answers 0 and does nothing without a master file.
    EXPECT_EQ(Tolmarecdel(s, 0), 0);
    EXPECT_EQ(Tolmarecundelete(s, 0), 0);
    EXPECT_EQ(Tolmafield(s, 0, 1, nullptr), nullptr);
    const int32_t queries[] = {Tolmamfn(s, 0), Tolmafieldn(s, 0, 1, 1), Tolmafldtag(s, 0, 1),
                               Tolmanfields(s, 0), Tolmanocc(s, 0, 1)};
    // Zero or below: no field, tag, count or MFN exists without a context, and either answer
    // passes.
    for (int32_t q : queries) EXPECT_LE(q, 0);
    // These calls return nothing, so reaching the end of the test is the whole check.
    TolmaInitUACTAB(s);
    Tolmaclosemst(s);
    Tolmacloseterm(s);
    TolmaNotActList(s, nullptr);
    TolmaInitInvContext(s, "x", "x", 0, 0, 0);
}
