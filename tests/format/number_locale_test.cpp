// Numbers that formats and the function library write use "." whatever
// locale the host program set: a host that switched to a locale with a
// decimal comma (as after setlocale(LC_ALL, "de_DE.UTF-8")) gets the same
// texts as one that did not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "format/format_fixture.h"
#include "test_support.h"

extern char** environ;

namespace tolma_test {
namespace {

// Makes, in folder, a locale named "comma" whose decimal point is a comma,
// from a definition of its numbers alone (read through LOCPATH); false when
// localedef is not there.
bool MakeCommaLocale(const std::string& folder) {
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
    return spawned && ::waitpid(pid, &status, 0) == pid && std::filesystem::exists(folder + "/comma/LC_NUMERIC");
}

// Switches the process to a locale whose decimal point is a comma, as a host
// program's setlocale(LC_ALL, ...) does: one the machine has, else "comma"
// in folder. False when none can be had.
bool SetCommaLocale(const std::string& folder) {
    const auto comma = [] { return std::string(localeconv()->decimal_point) == ","; };
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
        if (std::setlocale(LC_ALL, name) != nullptr && comma()) return true;
    ::setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_ALL, "comma") != nullptr && comma();
}

constexpr size_t kTexts = 8;
constexpr size_t kTextSize = 64;

// What the host program got under the comma locale, handed back through a
// pipe: the locale found, how printf wrote 1.5 there, and the texts.
struct TAnswer {
    bool Switched = false;
    char Printed[16] = {};
    char Texts[kTexts][kTextSize] = {};
};

class NumbersInACommaLocale : public FormatFixture {
protected:
    void SetUp() override {
        FormatFixture::SetUp();
        ASSERT_TRUE(Temp_.Make("tolma_comma_locale"));
        Folder_ = Temp_.Path();
    }

    std::string Unifor(const char* argument) {
        char* result = nullptr;
        UNIFOR(Space, 0, 0, 0, 0, argument, &result);
        return result != nullptr ? result : "(none)";
    }

    test_support::TTempFolder Temp_;
    std::string Folder_;
};

// In a child process, which sets the process's locale as a host program may
// (and leaves it so: it ends there).
TEST_F(NumbersInACommaLocale, WrittenWithAPoint) {
    const bool made = MakeCommaLocale(Folder_);
    SetRecord(1, {{10, "2500000"}});
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"+9E1500", "1.5 Kb"}, {"+9E2500000", "2.5 Mb"}, {"+9E1234567", "1.234 Mb"}};
    const std::vector<std::pair<std::string, std::string>> programs = {
        {"&uf('+9E1500')", "1.5 Kb"},
        {"&uf('+9E',v10)", "2.5 Mb"},
        {"F(3.14159, 8, 2)", "    3.14"},
        {"F(-1.5, 12)", "-1.500E+0000"},
        {"F(VAL('12.5') * 2, 6, 1)", "  25.0"},
    };
    ASSERT_LE(calls.size() + programs.size(), kTexts);
    test_support::TAnsweringChild child = test_support::ForkAnswering<TAnswer>([&] {
        TAnswer answer;
        answer.Switched = SetCommaLocale(Folder_);
        std::snprintf(answer.Printed, sizeof answer.Printed, "%.1f", 1.5);
        size_t n = 0;
        for (const auto& [argument, expected] : calls)
            std::snprintf(answer.Texts[n++], kTextSize, "%s", Unifor(argument.c_str()).c_str());
        for (const auto& [program, expected] : programs) {
            const FormatResult r = Run(program);
            std::snprintf(answer.Texts[n++], kTextSize, "%s", r.Code == 0 ? r.Text.c_str() : "(format error)");
        }
        return answer;
    });
    ASSERT_GT(child.Pid, 0);
    TAnswer answer;
    int status = 0;
    ASSERT_TRUE(test_support::AnswerOf(child, answer, status));
    if (!answer.Switched) {
        GTEST_SKIP() << "no locale with a decimal comma here" << (made ? "" : ", and localedef could not make one")
                     << " (install the locales package)";
    }
    ASSERT_STREQ(answer.Printed, "1,5");
    size_t n = 0;
    for (const auto& [argument, expected] : calls) EXPECT_EQ(answer.Texts[n++], expected) << argument;
    for (const auto& [program, expected] : programs) EXPECT_EQ(answer.Texts[n++], expected) << program;
}

}  // namespace
}  // namespace tolma_test
