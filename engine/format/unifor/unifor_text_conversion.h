// The "+3" text conversions of the universal function: "+" escaping, names
// shortened for files ("+3C"), URL coding ("+3D", "+3E"), HTML escaping
// ("+3H"), integer division ("+3T") and code-page conversions ("+3U", "+3W").
#pragma once
#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable TextConversionSelectors();

}  // namespace tolma
