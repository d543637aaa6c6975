// Spreads a frame's rows over the framework's worker threads inside one plug-in call.
#pragma once

#include <functional>

// Runs work(firstRow, endRow) over the rows [0, rowCount), cut into consecutive slices, and returns
// when every slice is done. Each slice must write only its own rows, so the bytes are those of one
// thread whatever the number of threads.
void forEachRowSlice(int rowCount, const std::function<void(int firstRow, int endRow)>& work);
