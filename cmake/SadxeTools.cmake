# Finding the build's tools and libraries with a message that names the Debian package to install.
# scripts/setup.sh installs every package named here.

# sadxe_find_tool(<var> PACKAGE <debian-package> NAMES <program>...): the program's path in <var>,
# or a configure error naming the package.
function(sadxe_find_tool var)
  cmake_parse_arguments(arg "" "PACKAGE" "NAMES" ${ARGN})
  find_program(${var} NAMES ${arg_NAMES})
  if(NOT ${var})
    list(JOIN arg_NAMES " or " names)
    message(FATAL_ERROR "${names} not found: install the Debian package '${arg_PACKAGE}' "
                        "(scripts/setup.sh installs every package the build and the tests need).")
  endif()
endfunction()

# sadxe_find_package(<name> PACKAGE <debian-package>...): find_package(<name> CONFIG), or a
# configure error naming the packages.
macro(sadxe_find_package name)
  cmake_parse_arguments(sadxe_arg "" "" "PACKAGE" ${ARGN})
  find_package(${name} CONFIG QUIET)
  if(NOT ${name}_FOUND)
    list(JOIN sadxe_arg_PACKAGE "' and '" sadxe_packages)
    message(FATAL_ERROR "the CMake package ${name} was not found: install the Debian package "
                        "'${sadxe_packages}' (scripts/setup.sh installs every package the build and "
                        "the tests need).")
  endif()
endmacro()
