/* The shared library's own object: its code is the nv_clusterres archive,
   taken whole; this file only gives the target a source. */
typedef int nv_library_entry_unused;
