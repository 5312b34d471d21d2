# The client stub's decoders: document lists in request bodies, and the
# session server's replies.
zr_fuzz_target(doclist_stream SOURCES doclist_stream_fuzz.cpp DEPENDS zr_fulltext_common)
zr_fuzz_target(kv_reply SOURCES kv_reply_fuzz.cpp DEPENDS zr_server)
zr_fuzz_target(change_command SOURCES change_command_fuzz.cpp DEPENDS zr_server)
