// Numbers that formats and the function library write use "." whatever
// locale the host program set: a host that switched to a locale with a
// decimal comma (as after setlocale(LC_ALL, "de_DE.UTF-8")) gets the same
// texts as one that did not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/format_fixture.h"

extern char** environ;

namespace tolma_test {
namespace {

bool HasDecimalComma(locale_t locale) {
    return locale != nullptr && std::string(nl_langinfo_l(RADIXCHAR, locale)) == ",";
}

// A locale whose decimal point is a comma: one the machine has, else one that
// localedef makes from a definition of its numbers alone in folder (read
// through LOCPATH); null when neither can be had.
locale_t CommaLocale(const std::string& folder) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
        const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
        if (HasDecimalComma(locale)) return locale;
        if (locale != nullptr) freelocale(locale);
    }
    const std::string source = folder + "/comma.def";
    std::ofstream(source) << "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\nEND LC_NUMERIC\n";
    // -c: the other categories, left undefined, take the C locale's.
    std::vector<std::string> args{"localedef", "-c", "-i", source, folder + "/comma"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const bool spawned = posix_spawnp(&pid, "localedef", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (!spawned || ::waitpid(pid, &status, 0) != pid) return nullptr;
    const char* before = std::getenv("LOCPATH");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("LOCPATH", folder.c_str(), 1);
    const locale_t locale = newlocale(LC_ALL_MASK, "comma", nullptr);
    if (before != nullptr) ::setenv("LOCPATH", kept.c_str(), 1);
    else ::unsetenv("LOCPATH");
    if (HasDecimalComma(locale)) return locale;
    if (locale != nullptr) freelocale(locale);
    return nullptr;
}

class NumbersInACommaLocale : public FormatFixture {
protected:
    void SetUp() override {
        FormatFixture::SetUp();
        char pattern[] = "/tmp/tolma_comma_locale_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Folder_ = pattern;
        Comma_ = CommaLocale(Folder_);
        if (Comma_ == nullptr) {
            GTEST_SKIP() << "no locale with a decimal comma here, and localedef could not make one "
                            "(install the locales package)";
        }
        // This thread's locale, as setlocale sets the process's.
        uselocale(Comma_);
        char written[16];
        std::snprintf(written, sizeof written, "%.1f", 1.5);
        ASSERT_STREQ(written, "1,5");
    }
    void TearDown() override {
        uselocale(LC_GLOBAL_LOCALE);
        if (Comma_ != nullptr) freelocale(Comma_);
        std::filesystem::remove_all(Folder_);
        FormatFixture::TearDown();
    }

    std::string Unifor(const char* argument) {
        char* result = nullptr;
        EXPECT_EQ(UNIFOR(Space, 0, 0, 0, 0, argument, &result), 0);
        return result != nullptr ? result : "(none)";
    }

    std::string Folder_;
    locale_t Comma_ = nullptr;
};

TEST_F(NumbersInACommaLocale, WrittenWithAPoint) {
    SetRecord(1, {{10, "2500000"}});
    EXPECT_EQ(Unifor("+9E1500"), "1.5 Kb");
    EXPECT_EQ(Unifor("+9E2500000"), "2.5 Mb");
    EXPECT_EQ(Unifor("+9E1234567"), "1.234 Mb");
    const struct {
        const char* Program;
        const char* Text;
    } cases[] = {
        {"&uf('+9E1500')", "1.5 Kb"},
        {"&uf('+9E',v10)", "2.5 Mb"},
        {"F(3.14159, 8, 2)", "    3.14"},
        {"F(-1.5, 12)", "-1.500E+0000"},
        {"F(VAL('12.5') * 2, 6, 1)", "  25.0"},
    };
    for (const auto& c : cases) {
        const FormatResult r = Run(c.Program);
        EXPECT_EQ(r.Code, 0) << c.Program;
        EXPECT_EQ(r.Text, c.Text) << c.Program;
    }
}

}  // namespace
}  // namespace tolma_test
