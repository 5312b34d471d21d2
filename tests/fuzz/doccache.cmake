# Fuzz targets of the document cache objects: stored paths and reference
# numbers, cache keys (with the remote splits), object lists.
zr_fuzz_target(local_reference SOURCES local_reference_fuzz.cpp DEPENDS zr_doccache_common)
zr_fuzz_target(stored_path SOURCES stored_path_fuzz.cpp DEPENDS zr_doccache_common)
zr_fuzz_target(cache_key SOURCES cache_key_fuzz.cpp DEPENDS zr_doccache_common)
zr_fuzz_target(object_list SOURCES object_list_fuzz.cpp DEPENDS zr_doccache_common)
# The registry file that names the document cache server (".dcport").
zr_fuzz_target(dcport SOURCES dcport_fuzz.cpp DEPENDS zr_doccache_common)
