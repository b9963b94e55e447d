// The leaves a reading term context found sound at one committed state.
#include "engine/storage/sound_leaves.h"

#include <algorithm>

namespace tolma {

void TSoundLeaves::MoveTo(const TReadState& state) noexcept {
    if (state == State_) return;
    State_ = state;
    LeavesInUse_ = -2;
    if (++Epoch_ == 0) {
        // After 2^32 states the stamps of the first ones would match again.
        std::fill(Stamps_.begin(), Stamps_.end(), 0);
        Epoch_ = 1;
    }
}

void TSoundLeaves::Note(const TReadState& state, int32_t leaf) noexcept {
    if (!state.Known() || leaf <= 0 || leaf >= kNumberLimit) return;
    MoveTo(state);
    const auto at = static_cast<size_t>(leaf);
    if (at >= Stamps_.size()) {
        try {
            // Grown in steps, so that a walk over new leaves grows it seldom.
            Stamps_.resize(std::max(at + 1, std::min(Stamps_.size() * 2, static_cast<size_t>(kNumberLimit))), 0);
        } catch (...) {
            return;  // without memory the leaf is checked again next time
        }
    }
    Stamps_[at] = Epoch_;
}

void TSoundLeaves::NoteLeavesInUse(const TReadState& state, int32_t leaves) noexcept {
    if (!state.Known()) return;
    MoveTo(state);
    LeavesInUse_ = leaves;
}

void TSoundLeaves::Clear() noexcept {
    MoveTo(TReadState{});
}

}  // namespace tolma
