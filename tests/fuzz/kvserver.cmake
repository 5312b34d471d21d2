# Fuzz targets of the session server.
zr_fuzz_target(auth_reply SOURCES auth_reply_fuzz.cpp DEPENDS zr_kvserver)
# Directory protocol requests through the engine.
zr_fuzz_target(zrdap_request SOURCES zrdap_request_fuzz.cpp DEPENDS zr_zrdap)
# The database server's replies as the session's stub reads them.
zr_fuzz_target(db_reply SOURCES db_reply_fuzz.cpp DEPENDS zr_kvserver)
# Client requests as a session decodes and runs them.
zr_fuzz_target(session_request LOOPBACK_ONLY SOURCES session_request_fuzz.cpp DEPENDS zr_kvserver)
# The executors fed both sides: client requests and the database's replies.
zr_fuzz_target(session_exec LOOPBACK_ONLY SOURCES session_exec_fuzz.cpp DEPENDS zr_kvserver)
# kvserver's own keys of the suite configuration file.
zr_fuzz_target(kvserver_rc LOOPBACK_ONLY SOURCES kvserver_rc_fuzz.cpp DEPENDS zr_kvserver)
# Records and overflow answers as the session's object operations rewrite them.
zr_fuzz_target(record_rewrite SOURCES record_rewrite_fuzz.cpp DEPENDS zr_kvserver)
# Object records and version numbers as the version comparison reads them.
zr_fuzz_target(version_compare SOURCES version_compare_fuzz.cpp DEPENDS zr_kvserver)
# Configuration histories and surface answers as a dismantling reads them.
zr_fuzz_target(configuration_history SOURCES configuration_history_fuzz.cpp DEPENDS zr_kvserver)
# A saved configuration's file as the session's store reads it.
zr_fuzz_target(saved_configuration SOURCES saved_configuration_fuzz.cpp DEPENDS zr_kvserver)
# A directory gateway's answer through ZRDAPTalk, read as an identification.
zr_fuzz_target(zrdap_gateway_reply SOURCES zrdap_gateway_reply_fuzz.cpp DEPENDS zr_kvserver)
