# Writes the SHA-256 of a file beside it, as sha256sum writes it, so that a
# user can check the program they downloaded.
#   cmake -DFILE=<path> -DOUTPUT=<path> -P write_sha256.cmake
file(SHA256 "${FILE}" digest)
get_filename_component(name "${FILE}" NAME)
file(WRITE "${OUTPUT}" "${digest} *${name}\r\n")
