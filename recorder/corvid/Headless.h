// zovCorvid without a display: records one source into one file from the command line, for servers
// and scripts.
#pragma once

namespace zov::corvid {

// Parses the options, records, and answers the exit status: 0 recorded, 1 could not start or
// writes failed, 2 a mistake on the command line.
int runHeadless(int argc, char** argv);

}  // namespace zov::corvid
