// The search units as the universal function's search selectors reach them:
// installs the hooks of the format layer's "+3S" and "+3F" selectors.
#pragma once

namespace tolma {

// Installs the library's build of the search units behind the selectors.
// Called at library start-up.
void InstallUniforSearchHooks();

}  // namespace tolma
