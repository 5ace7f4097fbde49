# Cross build for the device: 32-bit ARM, hard float (Debian armhf). The compilers come from
# crossbuild-essential-armhf, the libraries from Debian's armhf multiarch packages installed beside
# the native ones (scripts/setup), and the test programs run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(MENDRUN_ARMHF_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${MENDRUN_ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${MENDRUN_ARMHF_TRIPLET}-g++)

# Multiarch: the armhf libraries sit in /usr/lib/arm-linux-gnueabihf of this very system, so the
# search root stays / and the architecture directory picks the right build of each library.
set(CMAKE_LIBRARY_ARCHITECTURE ${MENDRUN_ARMHF_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config must see only the armhf .pc files (and the architecture-free ones), never the
# native x86_64 ones: otherwise a native-only library such as libfuse3 would seem present.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${MENDRUN_ARMHF_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The device's C library gives 64-bit file offsets and times only with these; every size and time
# in the program must be 64-bit as it is there.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")

# Test programs (and gtest_discover_tests, which lists the tests by running them) run under
# qemu-user. No "-L /usr/arm-linux-gnueabihf": that prefix gives the cross toolchain's loader
# (libc6-armhf-cross), which then loads the multiarch libc6:armhf that the libraries above bring;
# the two are different builds of glibc, and the mix crashes in the first thread a program starts.
# The multiarch loader at /lib/ld-linux-armhf.so.3 goes with its own libc.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
