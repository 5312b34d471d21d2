# Fuzz targets of the foundation and the common definitions.
zr_fuzz_target(base64 SOURCES base64_fuzz.cpp DEPENDS zr_http)
