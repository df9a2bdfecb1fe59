# Cross build for the board: ARM1176JZF-S (ARMv6KZ), ARM state, VFPv2, hard-float ABI,
# with Debian's arm-linux-gnueabihf compilers and the multiarch armhf libasound.
#
#   cmake -S . -B build-arm -G Ninja -DCMAKE_TOOLCHAIN_FILE=toolchain/armv6-linux-gnueabihf.cmake
#
# Debian's armhf start files (crt1.o, crti.o, crtbeginS.o), its static libgcc and
# libc_nonshared.a are ARMv7 Thumb-2 code; a program linked with them faults on the
# board before main. So programs are linked with -nostdlib: our own ARMv6 start file,
# and only shared libraries, whose board copies are ARMv6: libstdc++, libm, libgcc_s
# (the libgcc helpers ARMv6 has no instruction for) and libc.
#
# With -DCARDPLAY_SYSROOT=<copy of the board's root file system> the libraries and
# headers come from that copy instead of this machine's multiarch armhf packages.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv6l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_ASM_COMPILER arm-linux-gnueabihf-gcc)

set(cardplay_board_flags "-marm -mcpu=arm1176jzf-s -mfpu=vfp -mfloat-abi=hard")
# 64-bit file offsets as on x86-64 (off_t, lseek), so file code means the same on
# both; time_t stays 32-bit, the board's input-event record with it (16 bytes).
set(CMAKE_C_FLAGS_INIT "${cardplay_board_flags} -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "${cardplay_board_flags} -D_FILE_OFFSET_BITS=64")
set(CMAKE_ASM_FLAGS_INIT "${cardplay_board_flags}")

# The start file is assembled while configuring, so that every link, the compiler
# checks' included, has it; a change to it configures again.
set(cardplay_start_src "${CMAKE_CURRENT_LIST_DIR}/armv6-start.S")
set(cardplay_start_obj "${CMAKE_BINARY_DIR}/CMakeFiles/armv6-start.o")
separate_arguments(cardplay_flag_list UNIX_COMMAND "${cardplay_board_flags}")
execute_process(
  COMMAND ${CMAKE_C_COMPILER} ${cardplay_flag_list} -c "${cardplay_start_src}" -o "${cardplay_start_obj}"
  RESULT_VARIABLE cardplay_start_rc)
if(NOT cardplay_start_rc EQUAL 0)
  message(FATAL_ERROR "could not assemble ${cardplay_start_src}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${cardplay_start_src}")

# -l:name.so.N names the shared library itself: Debian's libgcc_s.so and libc.so are
# linker scripts that also pull in the static ARMv7 libgcc.a and libc_nonshared.a.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-nostdlib ${cardplay_start_obj}")
set(CMAKE_C_STANDARD_LIBRARIES "-l:libgcc_s.so.1 -l:libc.so.6")
set(CMAKE_CXX_STANDARD_LIBRARIES "-l:libstdc++.so.6 -lm -l:libgcc_s.so.1 -l:libc.so.6")

# pkg-config answers for the board, not for this machine.
if(CARDPLAY_SYSROOT)
  set(CMAKE_SYSROOT "${CARDPLAY_SYSROOT}")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CARDPLAY_SYSROOT}")
  set(ENV{PKG_CONFIG_LIBDIR}
      "${CARDPLAY_SYSROOT}/usr/lib/arm-linux-gnueabihf/pkgconfig:${CARDPLAY_SYSROOT}/usr/share/pkgconfig")
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
else()
  # The alsa headers come from /usr/include, which the
  # Debian cross compiler searches last, after its own C library's headers.
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
endif()

# Test programs run under user-mode emulation: on this machine with Debian's multiarch
# armhf libraries, which are ARMv7 (so as qemu's default processor), not with the
# cross toolchain's copies, whose loader differs from them; with a copy of the
# board's root file system, whose libraries are ARMv6, as the board's processor
# (-DCARDPLAY_QEMU_CPU=max for a sysroot of ARMv7 libraries).
find_program(CARDPLAY_QEMU_ARM qemu-arm)
if(CARDPLAY_QEMU_ARM AND CARDPLAY_SYSROOT)
  if(NOT DEFINED CARDPLAY_QEMU_CPU)
    set(CARDPLAY_QEMU_CPU arm1176)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CARDPLAY_QEMU_ARM};-cpu;${CARDPLAY_QEMU_CPU};-L;${CARDPLAY_SYSROOT}")
elseif(CARDPLAY_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CARDPLAY_QEMU_ARM};-L;/")
endif()
