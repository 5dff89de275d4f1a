# Building PE32+ UEFI images with clang and lld-link, independent of the host compiler that
# CMake uses for the rest of the project. Included by efi/ (the driver image) and by the
# real-firmware test (the test application); each includer gets the variables in its own scope.
get_filename_component(SADXE_EFI_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

sadxe_find_tool(SADXE_EFI_CXX PACKAGE clang NAMES clang++-14 clang++)
sadxe_find_tool(SADXE_EFI_LINK PACKAGE lld NAMES lld-link-14 lld-link)
# -Oz with link-time optimisation: the smallest image (lld-link optimises the objects' bitcode
# as one module, so calls across files inline and unused code goes).
set(SADXE_EFI_OPTIMIZE "-Oz;-flto" CACHE STRING
    "Optimisation flags of the UEFI images (a list: -Oz;-flto, -Os or -O2)")
option(SADXE_EFI_DEBUG_LOG "Keep the driver's debug log (serial console output) in SaDxe.efi" ON)
if(SADXE_EFI_DEBUG_LOG)
  set(SADXE_EFI_DEBUG_LOG_VALUE 1)
  set(SADXE_EFI_DEBUG_LOG_STATE on)
else()
  set(SADXE_EFI_DEBUG_LOG_VALUE 0)
  set(SADXE_EFI_DEBUG_LOG_STATE off)
endif()

# Freestanding C++17 for the x86-64 UEFI ABI. -mno-sse: the driver has no floating point, and
# without SSE registers struct zeroing and copies take fewer bytes. -Werror=global-constructors and
# -Werror=exit-time-destructors turn a global that needs a run-time constructor or destructor into
# an error whatever SADXE_WERROR says: in a UEFI image nothing would run it.
set(SADXE_EFI_CXX_FLAGS
    --target=x86_64-unknown-windows -std=c++17 -ffreestanding -nostdlibinc -fno-exceptions
    -fno-rtti -fno-threadsafe-statics -fno-stack-protector -mno-stack-arg-probe -mno-red-zone
    -fshort-wchar -mno-sse -ffunction-sections -fdata-sections -Wall -Wextra
    -Werror=global-constructors -Werror=exit-time-destructors ${SADXE_EFI_OPTIMIZE}
    -DSADXE_FIRMWARE_IMAGE=1 -DSADXE_DEBUG_LOG=${SADXE_EFI_DEBUG_LOG_VALUE} -I${SADXE_EFI_ROOT})
if(SADXE_WERROR)
  list(APPEND SADXE_EFI_CXX_FLAGS -Werror)
endif()
set(SADXE_EFI_LINK_FLAGS /nodefaultlib /machine:x64 /debug:none /opt:ref /opt:icf)

# sadxe_efi_compile(<out-var> <tag> <sources>...): one object per source under
# ${CMAKE_CURRENT_BINARY_DIR}/<tag>/, with header dependencies tracked through depfiles.
function(sadxe_efi_compile out_var tag)
  set(objects)
  # Ninja makes an output's directory itself; Unix Makefiles does not.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${tag})
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel ${SADXE_EFI_ROOT} ${src})
    string(REGEX REPLACE "[/.]" "_" stem ${rel})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${tag}/${stem}.obj)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${SADXE_EFI_CXX} ${SADXE_EFI_CXX_FLAGS} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "clang++ (UEFI) ${rel}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objects ${obj})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

# sadxe_efi_link(<image> <subsystem> <entry> <objects>...): links a relocatable PE32+ image
# (never /fixed: the firmware relocates images and rejects one without relocations) and prints
# its size.
function(sadxe_efi_link image subsystem entry)
  get_filename_component(name ${image} NAME)
  add_custom_command(
    OUTPUT ${image}
    COMMAND ${SADXE_EFI_LINK} ${SADXE_EFI_LINK_FLAGS} /subsystem:${subsystem} /entry:${entry}
            /out:${image} ${ARGN}
    COMMAND ${CMAKE_COMMAND} -DIMAGE=${image} "-DNOTE=${SADXE_EFI_OPTIMIZE}, debug log ${SADXE_EFI_DEBUG_LOG_STATE}"
            -P ${SADXE_EFI_ROOT}/efi/print_size.cmake
    DEPENDS ${ARGN} ${SADXE_EFI_ROOT}/efi/print_size.cmake
    COMMENT "lld-link ${name}"
    VERBATIM COMMAND_EXPAND_LISTS)
endfunction()

# The real-firmware backend: hardware access, boot-script recording, the debug log's serial
# output, memory functions.
set(SADXE_EFI_BACKEND_SOURCES
    ${SADXE_EFI_ROOT}/efi/hw_access.cpp
    ${SADXE_EFI_ROOT}/efi/boot_script.cpp
    ${SADXE_EFI_ROOT}/efi/debug_log.cpp
    ${SADXE_EFI_ROOT}/efi/runtime.cpp)
