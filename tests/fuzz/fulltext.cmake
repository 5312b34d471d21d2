# Fuzz targets of the data connections and the full-text client: the peer's
# header of a data connection, the full-text server's replies.
zr_fuzz_target(dc_negotiation SOURCES dc_negotiation_fuzz.cpp DEPENDS zr_doccache_common)
zr_fuzz_target(ft_reply SOURCES ft_reply_fuzz.cpp DEPENDS zr_fulltext_stub)
