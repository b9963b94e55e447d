/* Anchor of the shared library: every exported function lives in the core
 * static library, which the link pulls in whole. */
