# The database server's front end.
zr_fuzz_target(db_request_args SOURCES db_request_args_fuzz.cpp DEPENDS zr_lumastore_front)
