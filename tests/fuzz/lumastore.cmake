# Fuzz targets of the database server's object model.
zr_fuzz_target(record SOURCES record_fuzz.cpp DEPENDS zr_lumastore)
