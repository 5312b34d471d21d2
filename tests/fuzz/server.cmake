# Fuzz targets of the records layer: key queries, search expressions, URIs.
zr_fuzz_target(key_query SOURCES key_query_fuzz.cpp DEPENDS zr_server)
zr_fuzz_target(search_expression SOURCES search_expression_fuzz.cpp DEPENDS zr_server)
zr_fuzz_target(uri SOURCES uri_fuzz.cpp DEPENDS zr_server)
# The trusted-identification file as the suite's processes read it.
zr_fuzz_target(trusted SOURCES trusted_fuzz.cpp DEPENDS zr_server)
# The list texts of link items and anchor items.
zr_fuzz_target(link_items SOURCES link_items_fuzz.cpp DEPENDS zr_server)
zr_fuzz_target(anchor_items SOURCES anchor_items_fuzz.cpp DEPENDS zr_server)
# The editable text format of a document: the anchor-text parser and EditStub's parse.
zr_fuzz_target(anchor_text SOURCES anchor_text_fuzz.cpp DEPENDS zr_server)
# The HTML tokenizer of the document reading, over a text and a stream input.
zr_fuzz_target(html_tokenizer SOURCES html_tokenizer_fuzz.cpp DEPENDS zr_server)
# The HTML document parser: stored text, head and links of any bytes.
zr_fuzz_target(html_document SOURCES html_document_fuzz.cpp DEPENDS zr_server)
# The link editor: the search for a selection in a plain or HTML document
# and its selection form.
zr_fuzz_target(link_editor SOURCES link_editor_fuzz.cpp DEPENDS zr_server)
