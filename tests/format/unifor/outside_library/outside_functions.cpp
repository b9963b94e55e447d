// An outside library for the tests of "+8": functions of the outside
// function type, one per behaviour the selector must handle.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<int32_t> gCapacities;  // capacities seen by AskTwice

void Put(const std::string& text, char* result, int32_t capacity) {
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity));
    std::memcpy(result, text.data(), n);
    result[n] = '\0';
}

}  // namespace

extern "C" {

// "[" argument "]".
__attribute__((visibility("default"))) int32_t Echo(const char* argument, char* result, int32_t capacity) {
    Put("[" + std::string(argument) + "]", result, capacity);
    return 0;
}

// Asks twice for a larger buffer, then writes "done".
__attribute__((visibility("default"))) int32_t AskTwice(const char*, char* result, int32_t capacity) {
    gCapacities.push_back(capacity);
    if (gCapacities.size() % 3 != 0) return -1;
    Put("done", result, capacity);
    return 0;
}

// The capacities AskTwice saw, separated by ",", then forgets them.
__attribute__((visibility("default"))) int32_t Capacities(const char*, char* result, int32_t capacity) {
    std::string text;
    for (const int32_t c : gCapacities) text += (text.empty() ? "" : ",") + std::to_string(c);
    gCapacities.clear();
    Put(text, result, capacity);
    return 0;
}

// 40000 bytes "x", asking for a buffer that holds them.
__attribute__((visibility("default"))) int32_t Long(const char*, char* result, int32_t capacity) {
    if (capacity < 40000) return -1;
    Put(std::string(40000, 'x'), result, capacity);
    return 0;
}

// Never content.
__attribute__((visibility("default"))) int32_t Endless(const char*, char* result, int32_t) {
    result[0] = 'x';
    return -1;
}

// Writes, then throws.
__attribute__((visibility("default"))) int32_t Throw(const char*, char* result, int32_t capacity) {
    Put("partial", result, capacity);
    throw std::runtime_error("failure inside the outside library");
}

}  // extern "C"

namespace {

// A way back into the engine, set by the test that loaded this library.
const char* (*gCallBack)(const char*) = nullptr;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void SetCallBack(const char* (*callBack)(const char*)) { gCallBack = callBack; }

// Writes "outer:", calls back into the engine with its argument, then
// writes the length of what the call back gave after it.
__attribute__((visibility("default"))) int32_t CallBack(const char* argument, char* result, int32_t capacity) {
    if (capacity < 32) return -1;
    Put("outer:", result, capacity);
    const char* inner = gCallBack != nullptr ? gCallBack(argument) : "";
    Put(std::to_string(std::strlen(inner)), result + 6, capacity - 6);
    return 0;
}

}  // extern "C"
