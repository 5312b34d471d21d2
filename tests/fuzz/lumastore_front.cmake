# The database server's front end.
zr_fuzz_target(db_request_args SOURCES db_request_args_fuzz.cpp DEPENDS zr_lumastore_front)
zr_fuzz_target(command_text SOURCES command_text_fuzz.cpp DEPENDS zr_lumastore_front)
# Whole request frames through the server's reader and handler table over a
# real database. Its leak suppressions (the engine's allocations that live
# as long as the process) would hide other targets' leaks: a program of its
# own.
zr_fuzz_target(lumastore_frame OWN_PROGRAM SOURCES lumastore_frame_fuzz.cpp DEPENDS zr_lumastore_front)
