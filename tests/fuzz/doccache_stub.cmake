# Fuzz targets of the document cache protocol: the frame and the message
# readers of every version class, both halves.
zr_fuzz_target(doccache_protocol SOURCES doccache_protocol_fuzz.cpp DEPENDS zr_doccache_stub)
# The client's request actions taking the server's replies.
zr_fuzz_target(doccache_replies SOURCES doccache_replies_fuzz.cpp DEPENDS zr_doccache_stub)
