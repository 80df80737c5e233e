/* A library that only carries a version resource, for the version-read tests. */
int versioned_library_marker(void) { return 1; }
