# 32-bit Windows DLLs (mingw-w64), tested under wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZOV_MINGW_TRIPLE i686-w64-mingw32)
# SSE arithmetic: x87 extended precision would change results (the target's default is pentiumpro).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
