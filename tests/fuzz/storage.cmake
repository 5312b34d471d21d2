# Fuzz targets of the storage engine's files.
