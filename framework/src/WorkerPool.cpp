/*
 * Runs all rows as one slice on the calling thread.
 */
#include "zov/WorkerPool.h"

void forEachRowSlice(int rowCount, const std::function<void(int firstRow, int endRow)>& work) {
  if (rowCount > 0) work(0, rowCount);
}
