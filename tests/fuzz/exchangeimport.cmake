# Fuzz targets of the import of exchange files: what the restore and load of
# a saved configuration read from the configuration directory.
# A whole file through the import driver and its element callbacks (the
# second pass names other servers by their addresses: no lookup leaves).
zr_fuzz_target(exchange_import LOOPBACK_ONLY SOURCES exchange_import_fuzz.cpp
               DEPENDS zr_loadconf zr_restoreconf)
# The content stream that decodes a document while the file is parsed.
zr_fuzz_target(import_content SOURCES import_content_fuzz.cpp DEPENDS zr_exchangeimport)
# The temporary object files of the second pass, read back.
zr_fuzz_target(tmp_objects LOOPBACK_ONLY SOURCES tmp_objects_fuzz.cpp DEPENDS zr_restoreconf)
