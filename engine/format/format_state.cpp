// Process-wide state of the formatting language: creation at library start-up,
// release at shut-down.
#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_other_db_format.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/config/library_config.h"
#include "engine/format/format_cache.h"
#include "engine/foundation/guard.h"
#include "engine/foundation/text_list.h"
#include "engine/storage/db_context.h"

namespace tolma {

namespace {

constexpr int32_t kWorkBufferCapacity = 32000;

// Created by the start-up, before the library registers its shut-down, so
// its destructor runs after the shut-down (exit handlers run in reverse).
FormatUnitState& State() {
    static FormatUnitState state;
    return state;
}

// Written under the unit's lock; read without it by FormatUnit's first test.
std::atomic<bool> gStarted{false};

// Allocates capacity + 1 zero bytes into buffer (replacing nothing: the buffer
// is empty before start-up).
void AllocateWorkBuffer(FormatTextBuffer& buffer) {
    char* text = static_cast<char*>(std::calloc(kWorkBufferCapacity + 1, 1));
    if (text == nullptr) throw std::bad_alloc();
    buffer.Text = text;
    buffer.Capacity = kWorkBufferCapacity;
}

void FreeWorkBuffer(FormatTextBuffer& buffer) noexcept {
    std::free(buffer.Text);
    buffer.Text = nullptr;
    buffer.Capacity = 0;
}

// The nesting and post-pass flags, the output context and the format counter
// back to their state before any format run.
void ResetRunFlags(FormatUnitState& s) noexcept {
    s.NestedFormatFlag = 0;
    s.StripRtfPassFlag = 0;
    s.PunctuationPassFlag = 0;
    s.BracketPassFlag = 0;
    s.CurrentOutputContext = nullptr;
    s.PostPassStart = 0;
    s.FormatCounter = 0;
}

}  // namespace

void GrowContextText(char*& text, int32_t& capacity, int32_t newCapacity) {
    if (newCapacity <= capacity && text != nullptr) return;
    if (newCapacity < 0 || newCapacity == INT32_MAX) throw std::bad_alloc();
    const size_t oldBytes = text != nullptr ? static_cast<size_t>(capacity) + 1 : 0;
    const size_t newBytes = static_cast<size_t>(newCapacity) + 1;
    char* grown = static_cast<char*>(std::realloc(text, newBytes));
    if (grown == nullptr) throw std::bad_alloc();
    if (newBytes > oldBytes) std::memset(grown + oldBytes, 0, newBytes - oldBytes);
    text = grown;
    capacity = newCapacity;
}

void StoreContextText(char*& text, int32_t& capacity, std::string_view value) {
    if (value.size() > static_cast<size_t>(INT32_MAX) - 1) throw std::bad_alloc();
    GrowContextText(text, capacity, static_cast<int32_t>(value.size()));
    std::memcpy(text, value.data(), value.size());
    text[value.size()] = '\0';
}

void GrowFormatTextBuffer(FormatTextBuffer& buffer, int32_t newCapacity) {
    GrowContextText(buffer.Text, buffer.Capacity, newCapacity);
}

std::recursive_mutex& FormatUnitMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

FormatUnitState& FormatUnit() {
    if (!gStarted.load(std::memory_order_acquire)) {
        std::lock_guard lock(FormatUnitMutex());
        try {
            InitFormatUnit();
        } catch (...) {
            // Memory could not be had: format calls find no work buffers and
            // fail; the next use tries again.
            DoneFormatUnit();
        }
    }
    return State();
}

void PrepareFormatUnit() noexcept {
    // Only the objects' storage: the buffers, lists and private context are
    // made by the first use (FormatUnit), which most requests of a program
    // started per request never make.
    (void)State();
    (void)LibrarySettings();
    (void)FormatCache();
}

void InitFormatUnit() {
    std::lock_guard lock(FormatUnitMutex());
    if (gStarted.load(std::memory_order_relaxed)) return;
    FormatUnitState& s = State();
    s.Random.seed(static_cast<std::mt19937::result_type>(
        std::chrono::system_clock::now().time_since_epoch().count()));
    // Root path, data path and main ini are none at load, and shut-down
    // releases them. They are not reset here, so a program that configured
    // the library before its first format call keeps its settings; the
    // settings are only touched, so that they exist before the shut-down
    // handler is registered and are therefore destroyed after it at exit.
    (void)LibrarySettings();
    AllocateWorkBuffer(s.CallArgBuffer);
    AllocateWorkBuffer(s.FunctionArgBuffer);
    AllocateWorkBuffer(s.CallResultBuffer);
    s.ScratchPathList = new TPList;
    s.ScratchTextList = new TPList;
    // The format cache is not emptied here: loads made before the first
    // format call of a program that links the static layers stay cached.
    (void)FormatCache();
    s.GlobalVariableList.clear();
    s.LoadedLibraryList.clear();
    s.PrivateContext = CreateContext();
    if (s.PrivateContext == nullptr || MakeDummyContext(*s.PrivateContext) != 0) {
        DestroyContext(s.PrivateContext);
        s.PrivateContext = nullptr;
        throw std::bad_alloc();
    }
    ResetRunFlags(s);
    gStarted.store(true, std::memory_order_release);
}

void DoneFormatUnit() noexcept {
    // Also runs after a failed start, to release what was created.
    std::lock_guard lock(FormatUnitMutex());
    FormatUnitState& s = State();
    // 1. The main ini; 2. folder texts and lists (the settings' Release also
    // empties the deposit path, the last step of the order, which no earlier
    // step reads).
    LibrarySettings().Release();
    GuardedVoid([&] {
        delete s.ScratchPathList;
        s.ScratchPathList = nullptr;
        delete s.ScratchTextList;
        s.ScratchTextList = nullptr;
        s.GlobalVariableList.clear();
        s.GlobalVariableList.shrink_to_fit();
    });
    // 3. The work buffers.
    FreeWorkBuffer(s.CallArgBuffer);
    FreeWorkBuffer(s.CallResultBuffer);
    FreeWorkBuffer(s.FunctionArgBuffer);
    // 4. The format cache with every text.
    FormatCache().Clear();
    // 5. Outside libraries loaded by format programs.
    for (LoadedLibrary& library : s.LoadedLibraryList) {
        if (library.Handle != nullptr) dlclose(library.Handle);
        library.Handle = nullptr;
    }
    s.LoadedLibraryList.clear();
    s.LoadedLibraryList.shrink_to_fit();
    // 6. The contexts of other databases kept open by the function library.
    CloseOtherDatabaseCache();
    // 7. The private context.
    DestroyContext(s.PrivateContext);
    s.PrivateContext = nullptr;
    for (std::unique_ptr<TRunBuffers>& buffers : s.RunBuffers) buffers.reset();
    s.CompiledFormats.Clear();
    ResetRunFlags(s);
    gStarted.store(false, std::memory_order_release);
}

}  // namespace tolma
