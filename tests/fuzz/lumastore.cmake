# Fuzz targets of the database server's object model.
zr_fuzz_target(record SOURCES record_fuzz.cpp DEPENDS zr_lumastore)
zr_fuzz_target(change_text SOURCES change_text_fuzz.cpp DEPENDS zr_lumastore)
zr_fuzz_target(rights SOURCES rights_fuzz.cpp DEPENDS zr_lumastore)
zr_fuzz_target(recovery SOURCES recovery_fuzz.cpp DEPENDS zr_lumastore)
zr_fuzz_target(update_time SOURCES update_time_fuzz.cpp DEPENDS zr_lumastore)
zr_fuzz_target(link_graph SOURCES link_graph_fuzz.cpp DEPENDS zr_lumastore)
zr_fuzz_target(old_object_file SOURCES old_object_file_fuzz.cpp DEPENDS zr_lumastore)
zr_fuzz_target(old_relation_file SOURCES old_relation_file_fuzz.cpp DEPENDS zr_lumastore)
