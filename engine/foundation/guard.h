// The guard that every exported function runs its work under: no C++
// exception leaves the library; a failure becomes the call's failure code.
#pragma once
#include <cstdint>

namespace tolma {

template <typename Result, typename Fn>
Result GuardedCall(Result onFailure, Fn&& fn) noexcept {
    try {
        return fn();
    } catch (...) {
        return onFailure;
    }
}

template <typename Fn>
void GuardedVoid(Fn&& fn) noexcept {
    try {
        fn();
    } catch (...) {
    }
}

}  // namespace tolma
