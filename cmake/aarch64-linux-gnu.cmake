# Cross build for AArch64 Linux with Debian's cross compilers
# (crossbuild-essential-arm64), against a sysroot of the arm64 packages the
# build needs (scripts/aarch64-sysroot makes one). Tests and other programs
# the build runs go through qemu-user (qemu-user-static).
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         -DVANTREL_AARCH64_SYSROOT=$PWD/.cache/aarch64-sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(VANTREL_AARCH64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../.cache/aarch64-sysroot" CACHE PATH
    "The arm64 packages' sysroot the cross build finds its libraries in")
get_filename_component(sysroot "${VANTREL_AARCH64_SYSROOT}" ABSOLUTE)
# try_compile projects see only the toolchain file: hand the sysroot on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTREL_AARCH64_SYSROOT)

set(CMAKE_FIND_ROOT_PATH "${sysroot}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${sysroot}")
set(ENV{PKG_CONFIG_LIBDIR} "${sysroot}/usr/lib/aarch64-linux-gnu/pkgconfig:${sysroot}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Headers that Debian keeps per architecture (openssl/opensslconf.h and the
# like), looked for after the compiler's own, as a native build does.
set(CMAKE_C_FLAGS_INIT "-idirafter ${sysroot}/usr/include/aarch64-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-idirafter ${sysroot}/usr/include/aarch64-linux-gnu")

# The libraries found there need others of the sysroot at link time.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT
      "-Wl,-rpath-link,${sysroot}/lib/aarch64-linux-gnu -Wl,-rpath-link,${sysroot}/usr/lib/aarch64-linux-gnu")
endforeach()

# qemu-user runs the sysroot's loader and libraries; child processes get the
# prefix from the environment (qemu's -L would not reach them).
set(CMAKE_CROSSCOMPILING_EMULATOR env "QEMU_LD_PREFIX=${sysroot}" qemu-aarch64-static)
