# Warnings are errors everywhere: a warning on x86_64 is often a fault on 32-bit ARM.
add_library(mendrun_warnings INTERFACE)
target_compile_options(mendrun_warnings INTERFACE
  -Wall -Wextra -Werror -Wshadow -Wformat=2 -Wvla -Wundef
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>)
