// Programs and outside libraries reached from a format: "+2" starts a
// program from a command line without waiting for it, "+8" calls a function
// of an outside library, which writes its answer into the result text.
//
// An outside function has the type OutsideFunction. It gets the argument
// text, the result buffer and the number of bytes the buffer takes besides
// its final zero byte; it answers -1 to be called again with a larger buffer
// (32000 bytes more each time, up to kMaxOutsideResultCapacity), anything
// else when done. A C++ exception leaving it gives the empty result. The
// library runs the function in its own process: a function that crashes or
// corrupts memory takes the process with it, which is that library's fault.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable ProgramSelectors();

using OutsideFunction = int32_t (*)(const char* argument, char* result, int32_t capacity);

// Largest result buffer an outside function can ask for.
inline constexpr int32_t kMaxOutsideResultCapacity = 8 << 20;

// The library handle for name (loaded on first use and kept until the
// library shuts down; a failed load is remembered and not tried again), or
// nullptr. Only a plain name (no folder, no "..") is loaded, and only from
// the deposit folder or the root folder (letter case ignored; ".so" is added
// when the name has no extension), never through the system's search path.
void* OutsideLibrary(std::string_view name);

// Calls function with argument into a result buffer of this call (sized as
// the library's result buffer, which keeps the size asked for), growing it
// while the function answers -1; answers the text it wrote, empty when it
// threw or asked for more than kMaxOutsideResultCapacity.
std::string CallOutsideFunction(OutsideFunction function, const std::string& argument);

}  // namespace tolma
