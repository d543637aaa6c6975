// Built-in moving test pictures, made to show what an effect does: colours, brightness ranges,
// edges, motion and fine detail.
#pragma once

#include <span>
#include <string>

#include "zov/media/FrameSource.h"

namespace zov::tool {

struct TestPictureName {
  const char* name;
  const char* description;
};

// Every built-in picture, the default first.
std::span<const TestPictureName> testPictureNames();

// Throws when name is not a built-in picture.
std::unique_ptr<FrameSource> openTestPicture(const std::string& name, Size size);

}  // namespace zov::tool
