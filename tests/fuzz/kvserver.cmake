# Fuzz targets of the session server.
zr_fuzz_target(auth_reply SOURCES auth_reply_fuzz.cpp DEPENDS zr_kvserver)
# The database server's replies as the session's stub reads them.
zr_fuzz_target(db_reply SOURCES db_reply_fuzz.cpp DEPENDS zr_kvserver)
