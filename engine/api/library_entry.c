/* Anchor of the shared library: every exported function lives in the core
 * static library, which the link pulls in whole. Loading the library starts
 * its units; unloading it (or the end of the process) shuts them down. */

void LibraryEntryLoad(void);

__attribute__((constructor)) static void LibraryLoaded(void) { LibraryEntryLoad(); }
