# Fuzz targets of the tools.
zr_fuzz_target(conftable SOURCES conftable_fuzz.cpp DEPENDS zr_conftable)
