// ISBNs typed with hyphens in the words box are searched whole; other runs of
// digits and hyphens stay as typed.
#include "gateway/search/typed_isbn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tolma::gateway::JoinTypedIsbns;

TEST(TypedIsbn, JoinsIsbnsWithTheirCheckDigitAndNothingElse) {
    struct Case {
        std::string Typed, Searched;
    };
    const std::vector<Case> cases = {
        {"978-0-8147-2735-5", "9780814727355"},                  // ISBN-13
        {"951-45-6724-2", "9514567242"},                         // ISBN-10
        {"0-8044-2957-X", "080442957X"},                         // ISBN-10 whose check is X
        {"0-8044-2957-x", "080442957x"},
        {"opera 978-0-8147-2735-5 venice", "opera 9780814727355 venice"},
        {"(978-0-8147-2735-5)", "(9780814727355)"},
        {"isbn 951-45-6724-2 and 978-0-8147-2735-5", "isbn 9514567242 and 9780814727355"},
        {"9780814727355", "9780814727355"},                      // whole already
        {"978-0-8147-2735-4", "978-0-8147-2735-4"},              // wrong check digit
        {"1950-1955", "1950-1955"},                              // a span of years
        {"0355-3183", "0355-3183"},                              // an ISSN
        {"19501-955", "19501-955"},
        {"978--0-8147-2735-5", "978--0-8147-2735-5"},            // two hyphens in a row
        {"ISBN978-0-8147-2735-5", "ISBN978-0-8147-2735-5"},      // not standing apart
        {"978-0-8147-2735-5-1", "978-0-8147-2735-5-1"},
        {"978-0-8147-2735-5x", "978-0-8147-2735-5x"},
        {"-978-0-8147-2735-5", "-978-0-8147-2735-5"},
        {"951-45-6724-2-", "951-45-6724-2-"},
        {"", ""},
        {"Mäkinen 951-45-6724-2", "Mäkinen 9514567242"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinTypedIsbns(c.Typed), c.Searched) << c.Typed;
}

}  // namespace
