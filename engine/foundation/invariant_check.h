// The checks of structural invariants: the journal's, the commit sequence's,
// the snapshots' and the inverted file's, each numbered at the head of the
// header that states it. A checker answers null while its invariants hold,
// else the one that is broken ("overlay 2: ..."); it costs what a walk of the
// structure costs, so the library calls it only where TOLMA_CHECK_INVARIANTS
// is defined: in every build without NDEBUG (the debug and sanitizer builds)
// or where the build defines it. A release build neither calls a checker nor
// evaluates its arguments. Tests call the checkers directly.
#pragma once

#if !defined(NDEBUG) && !defined(TOLMA_CHECK_INVARIANTS)
#define TOLMA_CHECK_INVARIANTS 1
#endif

namespace tolma {

// Writes the broken invariant, with the source line that found it, on
// standard error and aborts: the structure is wrong in memory, and going on
// would write it to the files.
[[noreturn]] void InvariantBroken(const char* invariant, const char* file, int line) noexcept;

// True when this build checks invariants at each transition.
constexpr bool kChecksInvariants =
#if defined(TOLMA_CHECK_INVARIANTS)
    true;
#else
    false;
#endif

}  // namespace tolma

// TOLMA_CHECK(checker(...)): aborts naming the invariant the checker answers
// broken. Without TOLMA_CHECK_INVARIANTS the check is compiled (an operand
// of sizeof, so it keeps building and what it names counts as used) but
// never evaluated: no code is made for it.
#if defined(TOLMA_CHECK_INVARIANTS)
#define TOLMA_CHECK(check)                                                                       \
    do {                                                                                         \
        if (const char* tolmaBroken_ = (check); tolmaBroken_ != nullptr)                         \
            ::tolma::InvariantBroken(tolmaBroken_, __FILE__, __LINE__);                          \
    } while (false)
#else
#define TOLMA_CHECK(check)   \
    do {                     \
        (void)sizeof(check); \
    } while (false)
#endif
