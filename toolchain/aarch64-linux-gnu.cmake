# Cross build for 64-bit boards (the arm64 edition of the board's system: Cortex-A53
# and later, AdvSIMD), with Debian's aarch64-linux-gnu compilers and the multiarch
# arm64 libasound.
#
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=toolchain/aarch64-linux-gnu.cmake
#
# Debian's arm64 start files and libraries are the board's own, so programs link
# the ordinary way.
#
# With -DCARDPLAY_SYSROOT=<copy of the board's root file system> the libraries and
# headers come from that copy instead of this machine's multiarch arm64 packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_ASM_COMPILER aarch64-linux-gnu-gcc)

# pkg-config answers for the board, not for this machine.
if(CARDPLAY_SYSROOT)
  set(CMAKE_SYSROOT "${CARDPLAY_SYSROOT}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CARDPLAY_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${CARDPLAY_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${CARDPLAY_SYSROOT}/usr/share/pkgconfig")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
else()
  # The alsa headers come from /usr/include, which the Debian cross compiler
  # searches last, after its own C library's headers.
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
endif()

# Test programs run under user-mode emulation with Debian's multiarch arm64
# libraries (not the cross toolchain's copies, whose loader differs from them), on
# the oldest processor of the boards, or with a copy of the board's root file system.
find_program(CARDPLAY_QEMU_AARCH64 qemu-aarch64)
if(CARDPLAY_QEMU_AARCH64)
  if(NOT DEFINED CARDPLAY_QEMU_CPU)
    set(CARDPLAY_QEMU_CPU cortex-a53)
  endif()
  if(CARDPLAY_SYSROOT)
    set(cardplay_qemu_root "${CARDPLAY_SYSROOT}")
  else()
    set(cardplay_qemu_root /)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CARDPLAY_QEMU_AARCH64};-cpu;${CARDPLAY_QEMU_CPU};-L;${cardplay_qemu_root}")
endif()
