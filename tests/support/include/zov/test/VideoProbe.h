// What programs we did not write read from the files our tests write: ffprobe's view of a video stream.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace zov::test {

// Standard output of a shell command; empty when it cannot be started.
std::string commandOutput(const std::string& command);

// What ffprobe reads of a file's first video stream, frames counted by decoding: codec_name, width,
// height, r_frame_rate and nb_read_frames. Empty when it reads no video.
std::map<std::string, std::string> probeVideo(const std::filesystem::path& file);

}  // namespace zov::test
