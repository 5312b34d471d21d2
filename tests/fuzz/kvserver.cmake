# Fuzz targets of the session server.
zr_fuzz_target(auth_reply SOURCES auth_reply_fuzz.cpp DEPENDS zr_kvserver)
