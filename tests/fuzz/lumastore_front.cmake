# The database server's front end.
zr_fuzz_target(db_request_args SOURCES db_request_args_fuzz.cpp DEPENDS zr_lumastore_front)
zr_fuzz_target(command_text SOURCES command_text_fuzz.cpp DEPENDS zr_lumastore_front)
# Whole request frames through the server's reader and handler table over a
# real database.
zr_fuzz_target(lumastore_frame SOURCES lumastore_frame_fuzz.cpp DEPENDS zr_lumastore_front)
