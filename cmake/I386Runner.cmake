# How the 32-bit programs of this tree run: natively where the kernel runs
# 32-bit programs, otherwise through qemu-i386. Decided once, at configure
# time, by running a small 32-bit program; the result is printed and kept in
# i386_runner.txt for make test.
set(_probe_dir ${CMAKE_BINARY_DIR}/i386_probe)
file(WRITE ${_probe_dir}/probe.c "int main(void) { return sizeof(void*) == 4 ? 0 : 1; }\n")
try_compile(_probe_built ${_probe_dir}/build ${_probe_dir}/probe.c COPY_FILE ${_probe_dir}/probe)
if(NOT _probe_built)
  message(FATAL_ERROR "a 32-bit program cannot be built: are gcc-multilib and g++-multilib installed?")
endif()
execute_process(COMMAND ${_probe_dir}/probe RESULT_VARIABLE _probe_rc OUTPUT_QUIET ERROR_QUIET)
if(_probe_rc EQUAL 0)
  set(KESTROW_I386_RUNNER "32-bit tests run natively: this kernel runs 32-bit programs")
  unset(CMAKE_CROSSCOMPILING_EMULATOR)
else()
  find_program(KESTROW_QEMU_I386 qemu-i386)
  if(NOT KESTROW_QEMU_I386)
    message(FATAL_ERROR "this kernel does not run 32-bit programs (${_probe_rc}) and qemu-i386 "
                        "(package qemu-user) is missing")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KESTROW_QEMU_I386})
  set(KESTROW_I386_RUNNER
      "32-bit tests run through qemu-i386: this kernel does not run 32-bit programs")
endif()
message(STATUS "${KESTROW_I386_RUNNER}")
file(WRITE ${CMAKE_BINARY_DIR}/i386_runner.txt "${KESTROW_I386_RUNNER}\n")
