# Every target of the project links kyn_warnings; the set is clean under GCC 12 and clang 14.
add_library(kyn_warnings INTERFACE)
target_compile_options(kyn_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wold-style-cast -Wsuggest-override -Wnon-virtual-dtor -Wcast-align
  -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(KYN_WERROR)
  target_compile_options(kyn_warnings INTERFACE -Werror)
endif()
