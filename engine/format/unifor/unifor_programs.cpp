#include "engine/format/unifor/unifor_programs.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/format/format_state.h"
#include "engine/format/unifor/program_runner.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/unicode_case.h"

namespace tolma {
namespace {

constexpr int32_t kResultGrowth = 32000;

// The file of a library name in the deposit or the root folder, or empty.
std::string FindLibraryFile(std::string_view name) {
    if (!IsPlainName(name)) return std::string();
    const bool hasExtension = name.find('.') != std::string_view::npos;
    for (const std::string& folder : {LibrarySettings().DepositPath(), LibrarySettings().RootPath()}) {
        if (folder.empty()) continue;
        for (const std::string& candidate : {std::string(name), std::string(name) + ".so"}) {
            if (hasExtension && candidate.size() != name.size()) continue;
            std::string found;
            if (!FindFile(folder + candidate, found)) continue;
            if (found.find('/') == std::string::npos) found = "./" + found;  // never the search path
            return found;
        }
    }
    return std::string();
}

// "+2" command line: started, not waited for.
void StartProgram(UniforCall& call) {
    const std::string_view commandLine = call.Rest();
    if (!commandLine.empty()) RunExternalProgram(commandLine, false);
}

// "+8" library "," function "," argument; "+8*" the same (one calling
// convention serves both forms here).
void CallLibraryFunction(UniforCall& call) {
    std::string_view rest = call.Rest();
    const size_t first = rest.find(',');
    std::string_view library = rest.substr(0, first);
    if (!library.empty() && library[0] == '*') library.remove_prefix(1);
    const std::string_view tail = first == std::string_view::npos ? std::string_view() : rest.substr(first + 1);
    const size_t second = tail.find(',');
    const std::string function(tail.substr(0, second));
    const std::string argument(second == std::string_view::npos ? std::string_view() : tail.substr(second + 1));
    void* handle = OutsideLibrary(library);
    if (handle == nullptr || function.empty()) return;
    void* symbol = ::dlsym(handle, function.c_str());
    if (symbol == nullptr) return;
    call.Result = CallOutsideFunction(reinterpret_cast<OutsideFunction>(symbol), argument);
}

constexpr UniforSelector kRows[] = {
    {"+2", StartProgram},         // start a program
    {"+8", CallLibraryFunction},  // call a function of an outside library
};

}  // namespace

UniforSelectorTable ProgramSelectors() { return kRows; }

void* OutsideLibrary(std::string_view name) {
    std::string key = Utf8UpperCase(name);
    if (key.empty()) key = std::string(name);
    std::vector<LoadedLibrary>& list = FormatUnit().LoadedLibraryList;
    for (const LoadedLibrary& library : list) {
        if (library.Name == key) return library.Handle;
    }
    const std::string file = FindLibraryFile(name);
    void* handle = file.empty() ? nullptr : ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    list.push_back(LoadedLibrary{key, handle});
    return handle;
}

std::string CallOutsideFunction(OutsideFunction function, const std::string& argument) {
    // The function writes into a buffer of this call: it may call back into
    // the library, whose calls hand their results back through the shared
    // result buffer, which they may move while this function still writes.
    // The shared buffer keeps the size asked for, where the next call starts.
    FormatTextBuffer& shared = FormatUnit().CallResultBuffer;
    int32_t capacity = shared.Capacity > 0 ? shared.Capacity : kResultGrowth;
    std::vector<char> buffer(static_cast<size_t>(capacity) + 1, '\0');
    try {
        while (function(argument.c_str(), buffer.data(), capacity) == -1) {
            if (capacity > kMaxOutsideResultCapacity - kResultGrowth) return std::string();
            capacity += kResultGrowth;
            buffer.resize(static_cast<size_t>(capacity) + 1);
        }
    } catch (...) {
        return std::string();
    }
    if (capacity > shared.Capacity) GrowFormatTextBuffer(shared, capacity);
    buffer[static_cast<size_t>(capacity)] = '\0';
    return std::string(buffer.data(), ::strnlen(buffer.data(), static_cast<size_t>(capacity)));
}

}  // namespace tolma
