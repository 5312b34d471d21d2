# Fuzz targets of the dispatch library's protocols.
