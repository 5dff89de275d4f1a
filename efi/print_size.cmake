# Prints the size of a built UEFI image: cmake -DIMAGE=<file> -DNOTE=<text> -P print_size.cmake
file(SIZE ${IMAGE} size)
math(EXPR kib "(${size} + 1023) / 1024")
get_filename_component(name ${IMAGE} NAME)
message(STATUS "${name}: ${size} bytes (${kib} KiB, ${NOTE})")
