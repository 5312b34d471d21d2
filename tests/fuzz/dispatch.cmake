# Fuzz targets of the dispatch library's protocols.
zr_fuzz_target(rpc_request SOURCES rpc_request_fuzz.cpp DEPENDS zr_dispatch)
zr_fuzz_target(zr_request SOURCES zr_request_fuzz.cpp DEPENDS zr_dispatch)
zr_fuzz_target(socks4_reply SOURCES socks4_reply_fuzz.cpp DEPENDS zr_dispatch)
