# Fuzz targets of the document cache server's own code.
# Its configuration files: the line-oriented file and the suite lines.
zr_fuzz_target(stashkeep_config SOURCES stashkeep_config_fuzz.cpp DEPENDS zr_stashkeep_config)
