// Spreads a frame's rows over the framework's worker threads inside one plug-in call.
#pragma once

#include <functional>

// Runs work(firstRow, endRow) over the rows [0, rowCount), cut into consecutive slices, and returns
// when every slice is done. Each slice must write only its own rows, so the bytes are those of one
// thread whatever the number of threads. Work whose later writes cover earlier ones (lines, points)
// runs in bands the same way: each band takes every item in order, clipped to its own rows.
// The calling thread works too; with ZOV_THREADS=1 it is the only one, and takes all rows at once.
void forEachRowSlice(int rowCount, const std::function<void(int firstRow, int endRow)>& work);

// As above, with no slice shorter than minimumRows: for work that pays a cost per slice (a blur's
// window filled again at the top of each band).
void forEachRowSlice(int rowCount, int minimumRows, const std::function<void(int firstRow, int endRow)>& work);

// For work that keeps state per band (running sums): cuts the rows into bandCount bands as even as they
// come and runs work(band, firstRow, endRow) for each over the pool. Storage indexed by band is used by
// one thread at a time.
void forEachRowBand(int rowCount, int bandCount, const std::function<void(int band, int firstRow, int endRow)>& work);

// The threads a frame is spread over, the caller's included; starts the pool's threads when they are
// not running yet.
int workerThreadCount();

// Ends the worker threads on the calling thread once no frame is in flight; the next frame starts them
// again. A module calls it when its last instance goes, so no thread of it outlives the host's use:
// Windows unloads a library under a lock that a thread needs to end, so joining them then would hang.
void endWorkerThreads();

// The count for a ZOV_THREADS value (null when unset) on a machine of the given cores: a plain whole
// number from 1, at most the cores; anything else leaves every core.
int chooseThreadCount(const char* setting, int cores);
