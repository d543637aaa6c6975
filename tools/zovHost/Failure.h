// Something the user asked for that cannot be done: one line for them, exit code 2.
#pragma once

#include <stdexcept>

namespace zov::tool {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zov::tool
