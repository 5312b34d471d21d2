# The client API's decoders of what programs hand it: query expressions.
zr_fuzz_target(api_query SOURCES api_query_fuzz.cpp DEPENDS zr_api)
