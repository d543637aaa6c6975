# 64-bit Windows DLLs (mingw-w64), tested under wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZOV_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
