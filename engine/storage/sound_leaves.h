// What a reading term context learnt of its leaves at one committed state of
// the database (file_access.h, TReadState): the leaves whose images it found
// sound where the leaf file's mapping holds them, and the leaves in use that
// the posting file's control header counted. While its lookups read at that
// same state, the leaves' bytes and the header are those it checked, and the
// checks need not be made again; a lookup at another state forgets it all.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/journal/file_access.h"

namespace tolma {

class TSoundLeaves {
public:
    // Leaves numbered this or above are not recorded (they are checked every
    // time): the record takes four bytes a leaf up to the highest one noted.
    static constexpr int32_t kNumberLimit = 1 << 20;

    // True when leaf was noted sound at state (a known one).
    bool Holds(const TReadState& state, int32_t leaf) const noexcept {
        return state.Known() && state == State_ && leaf > 0 && static_cast<size_t>(leaf) < Stamps_.size() &&
               Stamps_[static_cast<size_t>(leaf)] == Epoch_;
    }
    // Notes that leaf was found sound at state; nothing for an unknown state.
    void Note(const TReadState& state, int32_t leaf) noexcept;

    // The leaves in use that the control header counted at state, or -2 when
    // none was noted at that state.
    int32_t LeavesInUse(const TReadState& state) const noexcept {
        return state.Known() && state == State_ ? LeavesInUse_ : -2;
    }
    void NoteLeavesInUse(const TReadState& state, int32_t leaves) noexcept;

    // Forgets everything noted (keeping the memory of the record).
    void Clear() noexcept;

private:
    // Moves the record to state, forgetting what was noted at another one.
    void MoveTo(const TReadState& state) noexcept;

    TReadState State_;
    // A leaf is noted at the current state when its stamp is Epoch_: a new
    // state steps the epoch instead of clearing the stamps.
    std::vector<uint32_t> Stamps_;
    uint32_t Epoch_ = 1;
    int32_t LeavesInUse_ = -2;
};

}  // namespace tolma
