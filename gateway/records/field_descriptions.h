// The R21 parameter groups of a request, read in one pass over its
// parameters: each group's record number, indexing switch and mode, and the
// fields its numbered descriptions make. Record updates (R) and orders (Z)
// write these fields; their bounds measure them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Field description n of a group (names after the group's prefix): its tag
// R21NUMn, the occurrence R21OCCn, and its text made of the parts
// R21VOLn_m (m = 1 to 255): the values without a code R21SUBn_m first, in
// part order, then "^" + code + value for each coded one. The text is empty
// when it is not well-formed UTF-8; markup characters become blanks.
struct TFieldDescription {
    int32_t Tag = 0;
    int32_t Occurrence = -1;
    std::string Text;
};

// A group: the names of the request that hold one of R21MFN, R21IFP,
// R21NUM, R21SUB, R21VOL, R21UPD or R21OCC share the text before their first
// "R21" (the prefix, letter case ignored). Mfn is R21MFN (-1 when absent),
// Actualize R21IFP=1, Mode R21UPD (1 when absent); Fields the descriptions
// 1, 2, ... up to the first whose tag is missing or below 1 (at most 1024).
struct TParameterGroup {
    std::string Prefix;
    int32_t Mfn = -1;
    bool Actualize = false;
    int32_t Mode = 1;
    std::vector<TFieldDescription> Fields;
};

// The request's groups, ordered by their names without regard to letter
// case, each once. Parameters absent from the request take their value from
// server [WEB], as every parameter does. The work is linear in the size of
// the request's parameters.
std::vector<TParameterGroup> ReadParameterGroups(const TRequestState& state);

}  // namespace tolma::gateway
