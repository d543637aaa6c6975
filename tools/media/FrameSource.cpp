/*
 * Chooses a frame source by name: kTestPrefix selects a test picture named by the rest, anything
 * else is opened as media.
 */
#include "zov/media/FrameSource.h"

#include "zov/media/MediaInput.h"
#include "zov/media/TestPicture.h"

namespace zov::tool {

std::unique_ptr<FrameSource> openSource(const std::string& name, std::optional<Size> size) {
  if (name.starts_with(kTestPrefix))
    return openTestPicture(name.substr(std::string(kTestPrefix).size()), size.value_or(kDefaultSize));
  return openMediaInput(name, size);
}

}  // namespace zov::tool
