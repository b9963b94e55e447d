// "+2" starts a program that records its arguments; "+8" calls functions of
// an outside library built beside the tests, found only by a plain name in
// the deposit or root folder.
#include "engine/format/unifor/unifor_programs.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/format/format_state.h"
#include "unifor_test_support.h"
#include "unifor_file_tree.h"
#include "tests/test_support.h"

namespace tolma_test {
namespace {

namespace fs = std::filesystem;

class UniforPrograms : public FileTreeTest {
protected:
    void SetUp() override {
        FileTreeTest::SetUp();
        fs::copy_file(TOLMA_OUTSIDE_LIBRARY, root_ + "/deposit/MyLib.so");
        fs::copy_file(TOLMA_OUTSIDE_LIBRARY, root_ + "/RootLib.so");
        // The result buffer keeps its size between calls; every test starts
        // from the size the library starts with.
        tolma::FormatTextBuffer& buffer = tolma::FormatUnit().CallResultBuffer;
        char* text = static_cast<char*>(std::realloc(buffer.Text, 32001));
        ASSERT_NE(text, nullptr);
        buffer.Text = text;
        buffer.Capacity = 32000;
    }
    // Each test loads its libraries under names of its own: loaded libraries
    // stay until the library shuts down.
    std::string Call(const std::string& argument) { return CallUnifor(space_, argument); }

    static const tolma::LoadedLibrary* Listed(const std::string& upperName) {
        for (const tolma::LoadedLibrary& library : tolma::FormatUnit().LoadedLibraryList) {
            if (library.Name == upperName) return &library;
        }
        return nullptr;
    }
    static std::string WaitForFile(const std::string& path) {
        const test_support::THangGuard guard;
        while (!fs::exists(path) && !guard.Expired()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(UniforPrograms, StartsAProgramWithItsArguments) {
    const std::string script = root_ + "/record.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.out\"\n";
    fs::permissions(script, fs::perms::owner_all);
    EXPECT_EQ(Call("+2" + script + " a \"b c\" ;d $HOME `x`"), "");
    EXPECT_EQ(WaitForFile(script + ".out"), "a\nb c\n;d\n$HOME\n`x`\n");  // no shell in between
    EXPECT_EQ(Call("+2"), "");
    EXPECT_EQ(Call("+2" + root_ + "/no-such-program"), "");
}

TEST_F(UniforPrograms, CallsAFunctionOfAnOutsideLibrary) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"+8mylib,Echo,abc", "[abc]"},
        {"+8*MYLIB,Echo,abc", "[abc]"},  // the register form: same entry, same module
        {"+8MyLib.so,Echo,x,y", "[x,y]"},
        {"+8mylib,Echo", "[]"},          // an empty argument
        {"+8mylib", ""},                 // an empty function name
        {"+8mylib,NoSuchFunction,x", ""},
        {"+8rootlib,Echo,r", "[r]"},     // the root folder
    };
    for (const auto& [argument, expected] : cases) EXPECT_EQ(Call(argument), expected) << argument;
    ASSERT_NE(Listed("MYLIB"), nullptr);
    EXPECT_NE(Listed("MYLIB")->Handle, nullptr);
    for (const char* name : {"MYLIB", "MYLIB.SO", "ROOTLIB"}) {  // one entry per upper-cased name
        int count = 0;
        for (const tolma::LoadedLibrary& library : tolma::FormatUnit().LoadedLibraryList) count += library.Name == name;
        EXPECT_EQ(count, 1) << name;
    }
}

TEST_F(UniforPrograms, GrowsTheResultBufferWhileAsked) {
    Call("+8mylib,Capacities,");
    EXPECT_EQ(Call("+8mylib,AskTwice,"), "done");
    const std::string seen = Call("+8mylib,Capacities,");
    EXPECT_EQ(seen, "32000,64000,96000");
    EXPECT_EQ(Call("+8mylib,Long,"), std::string(40000, 'x'));
}

TEST_F(UniforPrograms, FailuresGiveTheEmptyResult) {
    EXPECT_EQ(Call("+8mylib,Throw,x"), "");
    EXPECT_EQ(Call("+8mylib,Endless,x"), "");  // stops at the capacity bound
    EXPECT_EQ(Call("+8mylib,Echo,after"), "[after]");
}

TEST_F(UniforPrograms, LoadsOnlyPlainNamesFromTheLibraryFolders) {
    fs::copy_file(TOLMA_OUTSIDE_LIBRARY, outside_ + "/away.so");
    const std::vector<std::string> refused = {
        "+8" + outside_ + "/away.so,Echo,x",
        "+8../" + fs::path(outside_).filename().string() + "/away,Echo,x",
        "+8libc.so.6,getpid,x",  // the system's search path is not used
    };
    for (const std::string& argument : refused) EXPECT_EQ(Call(argument), "") << argument;
    ASSERT_NE(Listed("LIBC.SO.6"), nullptr);
    EXPECT_EQ(Listed("LIBC.SO.6")->Handle, nullptr);
}

TDbSpace* gCallBackSpace = nullptr;

const char* CallUniforBack(const char* argument) {
    char* result = nullptr;
    UNIFOR(gCallBackSpace, 0, 0, 0, 0, argument, &result);
    return result != nullptr ? result : "";
}

// A function that calls back into the engine while it holds its result
// buffer: the inner call (which needs a larger buffer) must not take that
// buffer from under it.
TEST_F(UniforPrograms, AFunctionThatCallsBackKeepsItsResultBuffer) {
    fs::copy_file(TOLMA_OUTSIDE_LIBRARY, root_ + "/deposit/cblib.so");
    EXPECT_EQ(Call("+8cblib,Echo,x"), "[x]");
    ASSERT_NE(Listed("CBLIB"), nullptr);
    auto set = reinterpret_cast<void (*)(const char* (*)(const char*))>(::dlsym(Listed("CBLIB")->Handle, "SetCallBack"));
    ASSERT_NE(set, nullptr);
    gCallBackSpace = space_;
    set(CallUniforBack);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"+8cblib,CallBack,+8cblib,Long,", "outer:40000"},
        {"+8cblib,CallBack,+8cblib,Echo,abc", "outer:5"},
        {"+8cblib,CallBack,+8cblib,CallBack,+8cblib,Long,", "outer:11"},
    };
    for (const auto& [argument, expected] : cases) EXPECT_EQ(Call(argument), expected) << argument;
    set(nullptr);
}

TEST_F(UniforPrograms, AFailedLoadIsNotTriedAgain) {
    EXPECT_EQ(Call("+8latelib,Echo,x"), "");
    fs::copy_file(TOLMA_OUTSIDE_LIBRARY, root_ + "/deposit/latelib.so");
    EXPECT_EQ(Call("+8latelib,Echo,x"), "");
    EXPECT_EQ(Call("+8LateLib.so,Echo,x"), "[x]");  // another name is another entry
}

}  // namespace
}  // namespace tolma_test
