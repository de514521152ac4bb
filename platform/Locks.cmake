# kestrow_locks: the lock types and their annotations, header-only, for code
# that links no platform library (the camera plug-in, whose 32-bit and
# Windows trees do without platform/'s run-time packages). Included by
# platform/CMakeLists.txt and by the Windows tree, which adds no platform/.
add_library(kestrow_locks INTERFACE)
target_sources(kestrow_locks INTERFACE FILE_SET HEADERS BASE_DIRS ${CMAKE_CURRENT_LIST_DIR}/include
               FILES ${CMAKE_CURRENT_LIST_DIR}/include/platform/mutex.hpp
                     ${CMAKE_CURRENT_LIST_DIR}/include/platform/thread_annotations.hpp)
