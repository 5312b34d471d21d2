# Fuzz targets of the storage engine's files.
zr_fuzz_target(nativetable SOURCES nativetable_fuzz.cpp DEPENDS zr_storage)
zr_fuzz_target(dblog SOURCES dblog_fuzz.cpp DEPENDS zr_storage)
zr_fuzz_target(indexregistry SOURCES indexregistry_fuzz.cpp DEPENDS zr_storage)
zr_fuzz_target(soup SOURCES soup_fuzz.cpp DEPENDS zr_storage)
# Stop-list files of the language keywords.
zr_fuzz_target(stoplist SOURCES stoplist_fuzz.cpp DEPENDS zr_storage)
