/*
 * A shared library with none of the functions of the library whose name it
 * is built under (libreadline.so.8, libsndfile.so.1). Put first on the
 * library path, it is what layout-host finds when it loads that library at
 * its first use, so the cases can see what the host does without it.
 */
int qv_lacking_library_marker(void);
int qv_lacking_library_marker(void) { return 0; }
