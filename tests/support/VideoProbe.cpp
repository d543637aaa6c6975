/*
 * Runs a shell command through a pipe and collects what it prints, then turns the key=value lines
 * of ffprobe into a map.
 */
#include "zov/test/VideoProbe.h"

#include <cstdio>
#include <sstream>

namespace zov::test {

std::string commandOutput(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char chunk[65536];
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  pclose(pipe);
  return text;
}

std::map<std::string, std::string> probeVideo(const std::filesystem::path& file) {
  std::istringstream lines(
      commandOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                    "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 '" +
                    file.string() + "'"));
  std::map<std::string, std::string> entries;
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    // Splits at the first equals sign, so r_frame_rate=25/1 gives the value 25/1; lines without
    // one are dropped and a repeated key keeps its last value.
    if (equals != std::string::npos) entries[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return entries;
}

}  // namespace zov::test
