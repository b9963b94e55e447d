// Start-up and shut-down of the whole library, in one fixed order: formatting
// (then search, once it has process-wide state); storage has none. The shared
// library runs them when it is loaded and unloaded; programs that link the
// static layers call LibraryStartup themselves (a first format call before it
// starts the formatting unit alone).
#pragma once

namespace tolma {

// Starts every unit once: formatting (PrepareFormatUnit: its objects are made
// by its first use). A second call while started does nothing. Never throws;
// a unit that fails to start leaves the library unusable for that unit only.
void LibraryStartup() noexcept;

// Shuts the units down in the reverse order. Does
// nothing when the library is not started; a second call does nothing.
// After it LibraryStartup may start the library again.
void LibraryShutdown() noexcept;

}  // namespace tolma
