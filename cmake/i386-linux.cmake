# 32-bit x86 Linux tree (build-i386/): the camera plug-in, its memory manager
# and test host, against Debian's multiarch :i386 packages. Only the plug-in
# is built; its tests run natively or through qemu-i386 (see the root
# CMakeLists).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# The console keeps the stack aligned to 4 bytes only: code of ours that
# assumes 16 (SSE spills) would crash when it calls us.
set(CMAKE_C_FLAGS_INIT "-m32 -mincoming-stack-boundary=2")
set(CMAKE_CXX_FLAGS_INIT "-m32 -mincoming-stack-boundary=2")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config sees the :i386 packages and the architecture-independent ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(KESTROW_BUILD_DRIVER OFF CACHE BOOL "")
set(KESTROW_BUILD_CONFIG_CONTROL OFF CACHE BOOL "")
set(KESTROW_SHARED_TESTS OFF CACHE BOOL "")
set(KESTROW_I386 ON CACHE BOOL "32-bit x86 Linux tree")
