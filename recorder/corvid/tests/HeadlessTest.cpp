// zovCorvid's headless mode as users run it: the built program, real senders, and the files it
// writes read back by ffprobe and ffmpeg.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zov/platform/Socket.h"
#include "zov/recorder/StreamDecoder.h"
#include "zov/test/Frame.h"
#include "zov/test/NetworkSender.h"
#include "zov/test/SharedMemorySender.h"
#include "zov/test/VideoProbe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zov::test::Frame;

// Each test starts the built program through Corvid, which forks it with its output sent to files
// or a terminal, polls it until it ends and turns its end into one status number. Tests that need
// no sender go through runToEnd; the others hold a Corvid themselves and feed it frames from the
// callback of wait(), so sending and waiting share one thread. TempDir must be declared before the
// Corvid that writes into it, so that the program is stopped before its folder is removed. The
// tests then compare exit status, printed text and the decoded video.
extern char** environ;

namespace {

using zov::test::commandOutput;
using zov::test::probeVideo;

// A 24-bit frame of this size has rows of 64 * 3 = 192 bytes, a multiple of 4 that needs no
// padding, and 192 * 48 = 9216 bytes in all. The picture comparison and the file size thresholds
// below depend on these numbers.
constexpr uint32_t kWidth = 64, kHeight = 48;

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// report a size of 0. A file that cannot be opened gives an empty string.
std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and not a constant.
    std::string pattern = (fs::temp_directory_path() / "zov-corvid-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Filled by position in the tests, so the order of the fields matters.
struct Launch {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // NAME=value added to ours, in place of ours of that NAME
  // In bytes, set in the child only; without a value the program inherits the limit of the test
  // process.
  std::optional<rlim_t> fileSizeLimit;
  bool errorOnTerminal = false;  // standard error a terminal, as when a person runs it
};

// zovCorvid running in a child process, its output in files.
class Corvid {
 public:
  // Everything that allocates is done before fork(). The child then makes only a few system calls
  // before execve, which is what a process that may have had other threads can rely on.
  Corvid(const Launch& launch, const fs::path& folder) : out_(folder / "out.txt"), err_(folder / "err.txt") {
    std::vector<std::string> arguments{ZOV_CORVID};
    arguments.insert(arguments.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<std::string> environment = launch.environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      // The compared prefix includes the '=': a given "DISPLAY=" replaces our "DISPLAY=:0" but
      // leaves "WAYLAND_DISPLAY=..." alone. A given entry must contain '=', since npos + 1 is 0
      // and the empty prefix would match, and so drop, every variable of ours.
      for (const std::string& given : launch.environment)
        replaced = replaced || entry.starts_with(given.substr(0, given.find('=') + 1));
      if (!replaced) environment.push_back(entry);
    }
    // These arrays point into the strings of the two vectors above, which must not change from
    // here until execve.
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // Close-on-exec applies to this descriptor but not to the copies dup2 makes, so the program
    // keeps only its standard streams from these two files.
    const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (launch.errorOnTerminal) {
      int terminal = -1;
      // The program gets one end as standard error and the test reads the other. If no terminal
      // can be had, terminal_ stays -1 and the file remains in use.
      if (openpty(&terminal_, &terminal, nullptr, nullptr, nullptr) == 0) {
        ::close(err);
        err = terminal;
        // Without this, readTerminal() would block inside the polling loop of wait() whenever the
        // program has nothing to say.
        fcntl(terminal_, F_SETFL, O_NONBLOCK);
      }
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out, STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      // A write past the limit raises SIGXFSZ, which kills by default. An ignored signal stays
      // ignored across execve, so the program sees its write fail instead.
      if (launch.fileSizeLimit) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{*launch.fileSizeLimit, *launch.fileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      execve(argv[0], argv.data(), envp.data());
      // Reached only if execve fails. _exit skips the exit handlers and buffered output copied
      // from the test process, which must not run or be written twice.
      _exit(127);
    }
    ::close(out);
    ::close(err);
  }
  // A failed ASSERT leaves a test early with the program still running, so it is killed here, and
  // wait() collects it so that no zombie remains.
  ~Corvid() {
    if (!finished()) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (terminal_ >= 0) ::close(terminal_);
  }

  // Does not block. The first successful waitpid removes the child, and a second would fail, so
  // the status is kept and later calls answer from it.
  bool finished() {
    if (status_) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    // Death by a signal becomes 128 plus its number, as in a shell: SIGINT, 2, gives 130. It can
    // thus not pass for an exit status of 0, 1 or 2.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
  // The exit status; waits at most a generous while, then kills the program and fails.
  int wait(const std::function<void()>& meanwhile = [] {}) {
    // 120000 rounds of at least 1 ms make two minutes or more. A program that has already ended
    // skips the loop, so meanwhile may not be called at all.
    for (int i = 0; i < 120000 && !finished(); ++i) {
      meanwhile();
      // Read in every round, because a terminal holds little unread output and a full one would
      // block the program as it writes.
      readTerminal();
      std::this_thread::sleep_for(1ms);
    }
    // Picks up what the program wrote between the last round and its end.
    readTerminal();
    if (!finished()) {
      ADD_FAILURE() << "zovCorvid did not end";
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      // No exit status can be -1, so a comparison with an expected status fails as well.
      status_ = -1;
    }
    return *status_;
  }
  // True once the program catches SIGINT and SIGTERM itself.
  bool catchesInterrupts() const {
    std::istringstream lines(readAll("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("SigCgt:")) continue;
      // SigCgt is a hexadecimal mask in which signal N is bit N - 1. SIGINT is 2 and SIGTERM 15,
      // so a mask of 4002 has both. stoull skips the tab after the colon.
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      return (caught >> (SIGINT - 1) & 1) && (caught >> (SIGTERM - 1) & 1);
    }
    return false;
  }
  // Inside the class this name hides the C function, which is why the constructor writes ::signal.
  void signal(int number) const { kill(pid_, number); }
  std::string out() const { return readAll(out_); }
  // The terminal's text is gathered only by wait(), so it is complete only after that returns. A
  // terminal by default turns a newline into "\r\n", so look for text within one line.
  std::string err() const { return terminal_ >= 0 ? onTerminal_ : readAll(err_); }

 private:
  void readTerminal() {
    if (terminal_ < 0) return;
    char chunk[4096];
    // Ends when read gives 0 or -1, which covers both nothing to read for now and the other end
    // being closed.
    for (ssize_t n; (n = ::read(terminal_, chunk, sizeof chunk)) > 0;)
      onTerminal_.append(chunk, static_cast<size_t>(n));
  }

  int terminal_ = -1;
  std::string onTerminal_;
  fs::path out_, err_;
  pid_t pid_ = -1;
  // Empty until the child has been collected; -1 if wait() had to give up on it.
  std::optional<int> status_;
};

// For runs that need no frames sent. The folder holds only the captured output and is gone on
// return, so a recording the caller wants to inspect must be placed elsewhere.
int runToEnd(const std::vector<std::string>& arguments, std::string* out = nullptr, std::string* err = nullptr,
             const std::vector<std::string>& environment = {}) {
  TempDir dir;
  Corvid corvid({arguments, environment, {}}, dir.path());
  const int status = corvid.wait();
  if (out) *out = corvid.out();
  if (err) *err = corvid.err();
  return status;
}

// The first frame ffmpeg decodes, as 24-bit pixels from the top row down.
std::string firstFrame(const fs::path& file) {
  return commandOutput("ffmpeg -v error -nostdin -i '" + file.string() + "' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
}

// The frame as a picture from the top: its first row in memory is the bottom row.
std::string picture(const Frame& frame) {
  // 9216 / 48 = 192 bytes is exactly 64 pixels of 3 bytes. Only such a width, without padding,
  // compares equal to ffmpeg's raw rows, which have none.
  const size_t rowBytes = frame.size() / frame.height();
  std::string rows;
  // The test runs before the decrement takes effect in the body, so 48 rows are visited as 47 down
  // to 0 and the unsigned counter is not used after it wraps.
  for (uint32_t row = frame.height(); row-- > 0;)
    rows.append(reinterpret_cast<const char*>(frame.data()) + row * rowBytes, rowBytes);
  return rows;
}

TEST(Headless, UsageMistakesExitWith2AndSayWhat) {
  struct Case {
    std::vector<std::string> arguments;
    std::string says;
  };
  // It ends in the newline, and the message may hold only one, so a case that includes it also
  // pins down that nothing follows the explanation.
  const std::string seeHelp = " (see zovCorvid --help)\n";
  const std::vector<Case> cases = {
      {{"--output", "x.avi"}, "--source is required" + seeHelp},
      {{"--source", "shm:1"}, "--output is required" + seeHelp},
      {{"--source", "ftp:1", "--output", "x.avi"}, "--source must be shm:PORT"},
      {{"--source", "udp:0", "--output", "x.avi"}, "--source must be"},
      {{"--source", "tcp:65536", "--output", "x.avi"}, "--source must be"},
      {{"--source", "udp", "--output", "x.avi"}, "--source must be"},
      {{"--source", "udp::30000", "--output", "x.avi"}, "--source must be"},
      {{"--source", "shm:localhost:30000", "--output", "x.avi"}, "--source must be"},
      {{"--source", "tcp:127.0.0.1:0", "--output", "x.avi"}, "--source must be"},
      {{"--source", "shm:1", "--output", "x.avi", "--frames", "3", "--seconds", "1"}, "excludes"},
      {{"--source", "shm:1", "--output", "x.avi", "--frames", "0"},
       "--frames must be a whole number of at least 1, not \"0\"" + seeHelp},
      {{"--source", "shm:1", "--output", "x.avi", "--frames", "1e3"},
       "--frames must be a whole number of at least 1, not \"1e3\""},
      {{"--source", "shm:1", "--output", "x.avi", "--seconds", "0"},
       "--seconds must be a positive number, not \"0\"" + seeHelp},
      {{"--source", "shm:1", "--output", "x.avi", "--seconds", "soon"},
       "--seconds must be a positive number, not \"soon\""},
      {{"--source", "shm:1", "--output", "x.avi", "--depth", "8"}, "--depth must be 16, 24 or 32, not \"8\"" + seeHelp},
      {{"--source", "shm:1", "--output", "x.avi", "--fps", "241"},
       "--fps must be a whole number from 1 to 240, not \"241\"" + seeHelp},
      {{"--source", "shm:1", "--output", "x.avi", "--fps", "29.97"},
       "--fps must be a whole number from 1 to 240, not \"29.97\""},
      {{"--source", "shm:1", "--output", "x.avi", "--width", "4097"},
       "--width must be a whole number from 1 to 4096, not \"4097\"" + seeHelp},
      {{"--source", "shm:1", "--output", "x.avi", "--height", "0"},
       "--height must be a whole number from 1 to 4096, not \"0\"" + seeHelp},
      {{"--source", "shm:1", "--output", "x.avi", "--fps"}, "--fps needs a value" + seeHelp},
      {{"--source", "shm:1", "--output", "x.avi", "--compressor", "nosuch"}, "no compressor nosuch; known: "},
      {{"--source", "shm:1", "--output", "x.avi", "--bogus"},
       "the following argument was not expected: --bogus" + seeHelp},
  };
  // The output name x.avi is relative, which is harmless only because these runs must stop before
  // recording.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::string out, err;
    EXPECT_EQ(runToEnd(c.arguments, &out, &err), 2);
    // One line of our own: no CLI11 range, no line of a library's.
    EXPECT_TRUE(err.starts_with("zovCorvid: ") && err.find('\n') == err.size() - 1) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(out, "");
  }
}

TEST(Headless, WithoutArgumentsOrADisplayItSaysToGiveASource) {
  std::string out, err;
  // The empty values take the place of inherited ones, so the result does not depend on the
  // desktop the tests run on.
  EXPECT_EQ(runToEnd({}, &out, &err, {"DISPLAY=", "WAYLAND_DISPLAY="}), 2);
  EXPECT_EQ(err,
            "zovCorvid: no display to show the dialog on; to record without one, give --source (see zovCorvid "
            "--help)\n");
  EXPECT_EQ(out, "");
}

// The help's entry for an option, its wrapped lines joined: "  --width PIXELS  width of ...".
std::string helpEntry(const std::string& help, const std::string& option) {
  std::string joined;
  for (size_t i = 0; i < help.size(); ++i) {
    // A newline and four spaces mark a continuation, while an option's own line is indented by
    // two. "  --width PIXELS\n      width of" becomes "  --width PIXELS width of"; the inner loop
    // stops on the last space, which ++i then passes.
    if (help.compare(i, 5, "\n    ") == 0) {
      joined += ' ';
      while (i + 1 < help.size() && help[i + 1] == ' ') ++i;
    } else {
      joined += help[i];
    }
  }
  std::istringstream lines(joined);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(option + " ");
    // The option must be a whole word, at the start or after the comma of a short form as in
    // "-y,--overwrite". The line starts with a space and the option with a dash, so at is at least
    // 1 here.
    if (line.starts_with("  -") && at != std::string::npos && (line[at - 1] == ' ' || line[at - 1] == ',')) return line;
  }
  // The empty entry contains no default, so a missing option fails the caller's check.
  return "";
}

TEST(Headless, HelpSaysEveryDefaultAndVersionIsTheProjects) {
  std::string out;
  EXPECT_EQ(runToEnd({"--help"}, &out), 0);
  EXPECT_NE(out.find("ZOV_AVI_COMPRESSOR"), std::string::npos) << out;
  // A recording without format options is 320x240 at 32 bits and 15 fps, uncompressed.
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"--source", "(required)"},
      {"--output", "(required;"},
      {"--seconds", "(default: until interrupted)"},
      {"--frames", "(default: until interrupted)"},
      {"--width", "(default 320)"},
      {"--height", "(default 240)"},
      {"--depth", "(default 32)"},
      {"--fps", "(default 15)"},
      {"--compressor", "(default: $ZOV_AVI_COMPRESSOR, else uncompressed full frames)"},
      {"--wait-for-sender", "(default: at once, with black frames until a sender is seen)"},
  };
  for (const auto& [option, says] : defaults)
    EXPECT_NE(helpEntry(out, option).find(says), std::string::npos) << option << " in\n" << out;
  // CLI11's own type names and ranges must not show through. The space before INT keeps it from
  // matching the end of a longer word.
  for (const char* typeName : {"FLOAT", "UINT", " INT", "TEXT", "POSITIVE", " in ["})
    EXPECT_EQ(out.find(typeName), std::string::npos) << typeName << " in\n" << out;
  EXPECT_EQ(runToEnd({"--version"}, &out), 0);
  EXPECT_EQ(out, "zovCorvid " ZOV_VERSION "\n");
}

TEST(Headless, WhatCannotStartExitsWith1) {
  TempDir dir;
  std::string err;
  const std::string missing = (dir.path() / "no/such/folder/clip.avi").string();
  EXPECT_EQ(runToEnd({"--source", "shm:1", "--output", missing, "--frames", "1"}, nullptr, &err), 1);
  EXPECT_NE(err.find("could not start recording: AVI Engine failed to initialize. Check filename " + missing),
            std::string::npos)
      << err;

  // A UDP port someone else holds.
  zov::platform::Socket holder = zov::platform::Socket::datagram();
  ASSERT_TRUE(holder.bindAny(0));
  const std::string port = std::to_string(holder.localPort());
  EXPECT_EQ(runToEnd({"--source", "udp:" + port, "--output", (dir.path() / "clip.avi").string(), "--frames", "1"},
                     nullptr, &err),
            1);
  EXPECT_NE(err.find("could not start"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir.path() / "clip.avi"));
}

// Sends one frame again and again over a transport.
class Sender {
 public:
  // Virtual because the transport test destroys senders through unique_ptr<Sender>.
  virtual ~Sender() = default;
  // The port zovCorvid is to listen on.
  virtual uint16_t port() const = 0;
  // Called over and over, also before the program listens, so a frame that cannot be delivered may
  // simply be lost.
  virtual void send(const Frame& frame) = 0;
};

class ShmSender final : public Sender {
 public:
  // The block takes its format from this frame once, so the frames sent later should have the same
  // size and depth.
  explicit ShmSender(const Frame& frame) : block_({frame.width(), frame.height(), frame.depthCode(), 0}, 3) {}
  uint16_t port() const override { return channelOfPort(block_.channel()); }
  void send(const Frame& frame) override { block_.send(frame.data(), frame.size()); }

 private:
  zov::test::SharedMemorySender block_;
};

class UdpSender final : public Sender {
 public:
  // port_ must stay declared before socket_, which is initialised from it.
  UdpSender() : port_(zov::test::freePort(false)), socket_(port_) {}
  uint16_t port() const override { return port_; }
  void send(const Frame& frame) override {
    for (const auto& datagram : zov::test::frameDatagrams(frame, number_++, 16)) socket_.send(datagram);
  }

 private:
  uint16_t port_;
  zov::test::UdpSender socket_;
  // Wraps from 255 to 0.
  uint8_t number_ = 0;
};

class TcpSender final : public Sender {
 public:
  TcpSender() : port_(zov::test::freePort(true)) {}
  uint16_t port() const override { return port_; }
  void send(const Frame& frame) override {
    // The program starts after this object exists, so early attempts fail; the frame is dropped
    // and the next call tries again.
    if (!socket_.connected() && !socket_.connect(port_)) return;  // not listening yet
    // Closing after a failed send makes the next call connect anew.
    if (!socket_.send(zov::test::rawMessage(frame, number_++))) socket_.close();
  }

 private:
  uint16_t port_;
  zov::test::TcpSender socket_;
  uint8_t number_ = 0;
};

struct Transport {
  std::string kind;
  // Takes the frame because the shared memory sender needs its format at construction; the others
  // ignore it.
  std::function<std::unique_ptr<Sender>(const Frame&)> make;
  std::vector<std::string> compressor;  // options
  std::vector<std::string> environment;
  std::string host = {};  // "HOST:" in the source, or nothing
};

// Between them the transports cover the compressor given as an option and through the environment,
// and a source with and without a host.
TEST(Headless, RecordsThirtyFramesOfWhatEachTransportSends) {
  const std::vector<Transport> transports = {
      {"shm", [](const Frame& f) { return std::make_unique<ShmSender>(f); }, {"--compressor", "uncompressed"}, {}},
      {"udp", [](const Frame&) { return std::make_unique<UdpSender>(); }, {"--compressor", "huffyuv"}, {}},
      {"tcp",
       [](const Frame&) { return std::make_unique<TcpSender>(); },
       {},
       {"ZOV_AVI_COMPRESSOR=ffv1"},
       "127.0.0.1:"},
  };
  const Frame sent = Frame::random(kWidth, kHeight, 1, 7);
  for (const Transport& transport : transports) {
    SCOPED_TRACE(transport.kind);
    TempDir dir;
    const fs::path file = dir.path() / "clip.avi";
    int status = -1;
    std::string out, err;
    // Another process may take a free port first: then zovCorvid cannot start, and we try another.
    for (int attempt = 0; attempt < 5 && status != 0; ++attempt) {
      // Made anew on each attempt, which is what gives the retry another port.
      std::unique_ptr<Sender> sender = transport.make(sent);
      Launch launch{{"--source", transport.kind + ":" + transport.host + std::to_string(sender->port()), "--output",
                     file.string(), "--frames", "30", "--width", std::to_string(kWidth), "--height",
                     std::to_string(kHeight), "--depth", "24", "--fps", "50", "--wait-for-sender"},
                    transport.environment,
                    {}};
      launch.arguments.insert(launch.arguments.end(), transport.compressor.begin(), transport.compressor.end());
      Corvid corvid(launch, dir.path());
      int tick = 0;
      status = corvid.wait([&] {
        // Every fifth round is at least 5 ms apart, meant to outpace the 20 ms slots of 50 fps.
        if (tick++ % 5 == 0) sender->send(sent);
      });
      out = corvid.out();
      err = corvid.err();
      // Only a source that could not start is tried again. The colon matters: "could not start
      // recording:", the message for a bad output, does not match and fails at once.
      if (status != 1 || err.find("could not start:") == std::string::npos) break;
    }
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(err.find("fps received"), std::string::npos) << "a status line where no one reads it: " << err;
    EXPECT_NE(out.find("zovCorvid: 30 frames written to " + file.string() + ", "), std::string::npos) << out;
    EXPECT_NE(out.find(" 0 slots skipped because the encoder was behind, 0 slots missed, 0 write failures\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" dropped by the receiver"), std::string::npos) << out;
    const auto entries = probeVideo(file);
    // at() throws for a missing key, so count() is asked first and a failed probe shows up as an
    // empty value.
    EXPECT_EQ(entries.count("nb_read_frames") ? entries.at("nb_read_frames") : "", "30");
    EXPECT_EQ(entries.count("width") ? entries.at("width") : "", std::to_string(kWidth));
    EXPECT_EQ(entries.count("height") ? entries.at("height") : "", std::to_string(kHeight));
    // Uncompressed, huffyuv and ffv1 video are lossless, so the bytes can be compared exactly.
    // EXPECT_TRUE keeps a failure from printing thousands of raw bytes.
    EXPECT_TRUE(firstFrame(file) == picture(sent)) << "frame 0 differs from the frame sent";
  }
}

TEST(Headless, OnATerminalAStatusLineShowsTheSourceOnceASecond) {
  const Frame sent = Frame::random(kWidth, kHeight, 1, 9);
  TempDir dir;
  ShmSender sender(sent);
  Corvid corvid(
      {{"--source", "shm:" + std::to_string(sender.port()), "--output", (dir.path() / "clip.avi").string(), "--width",
        "32", "--height", "24", "--depth", "16", "--fps", "25", "--seconds", "2.5", "--wait-for-sender"},
       {},
       {},
       true},
      dir.path());
  int tick = 0;
  ASSERT_EQ(corvid.wait([&] {
    if (tick++ % 10 == 0) sender.send(sent);
  }),
            0);
  const std::string err = corvid.err();
  // The recording is 32x24 at 16 bits, so finding 64x48 at 24 bits shows that the line describes
  // the source and not the output.
  EXPECT_NE(err.find("source 64x48 24 bit, "), std::string::npos) << err;
  EXPECT_NE(err.find(" fps received, "), std::string::npos) << err;
  EXPECT_NE(err.find(" slots missed"), std::string::npos) << err;
  // 2.5 seconds at 25 fps are 62.5 slots, for which 63 frames are expected.
  EXPECT_NE(corvid.out().find("zovCorvid: 63 frames written to "), std::string::npos) << corvid.out();
}

TEST(Headless, AnInterruptEndsTheRecordingWithItsIndex) {
  const Frame sent = Frame::random(kWidth, kHeight, 1, 8);
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    TempDir dir;
    const fs::path file = dir.path() / "clip.avi";
    ShmSender sender(sent);
    // Given neither --frames nor --seconds, so only the signal ends the recording.
    Corvid corvid({{"--source", "shm:" + std::to_string(sender.port()), "--output", file.string(), "--width",
                    std::to_string(kWidth), "--height", std::to_string(kHeight), "--depth", "24", "--fps", "50",
                    "--wait-for-sender"},
                   {},
                   {}},
                  dir.path());
    // Until some frames are on disk (each is, as soon as it is written).
    ASSERT_TRUE(zov::test::eventually([&] {
      sender.send(sent);
      std::error_code error;
      // On an error file_size returns the largest possible value, which would pass the comparison,
      // hence the check of error after it. The threshold is 10 * 9216 = 92160 bytes. An early end
      // of the program also stops the waiting.
      return corvid.finished() || (fs::file_size(file, error) > 10 * sent.size() && !error);
    }));
    corvid.signal(number);
    ASSERT_EQ(corvid.wait(), 0) << corvid.err();
    EXPECT_NE(corvid.out().find(" frames written to "), std::string::npos) << corvid.out();
    // idx1 is the tag of the AVI index chunk, which can be completed only once the recording
    // stops, so it shows an orderly close.
    EXPECT_NE(readAll(file).find("idx1"), std::string::npos) << "the file has no index";
    const auto entries = probeVideo(file);
    EXPECT_GE(std::stoi(entries.count("nb_read_frames") ? entries.at("nb_read_frames") : "0"), 10);
  }
}

TEST(Headless, AnInterruptBeforeASenderRecordsNothing) {
  TempDir dir;
  Corvid corvid({{"--source", "shm:" + std::to_string(channelOfPort(zov::test::SharedMemorySender::randomChannel())),
                  "--output", (dir.path() / "clip.avi").string(), "--wait-for-sender"},
                 {},
                 {}},
                dir.path());
  // Interrupting sooner would end the program by the signal itself, with status 130 instead of 1.
  ASSERT_TRUE(zov::test::eventually([&] { return corvid.finished() || corvid.catchesInterrupts(); }));
  corvid.signal(SIGINT);
  EXPECT_EQ(corvid.wait(), 1);
  EXPECT_NE(corvid.err().find("nothing recorded"), std::string::npos) << corvid.err();
  EXPECT_FALSE(fs::exists(dir.path() / "clip.avi"));
}

TEST(Headless, ARecordingWithoutAnyFrameExitsWith1AndNamesTheSource) {
  TempDir dir;
  // A random channel without a sender. As --wait-for-sender is not given, recording starts at once
  // with black frames.
  const std::string source = "shm:" + std::to_string(channelOfPort(zov::test::SharedMemorySender::randomChannel()));
  std::string out, err;
  EXPECT_EQ(runToEnd({"--source", source, "--output", (dir.path() / "clip.avi").string(), "--frames", "3"}, &out, &err),
            1);
  EXPECT_NE(err.find("zovCorvid: no frame received from " + source + "\n"), std::string::npos) << err;
  EXPECT_NE(out.find("zovCorvid: 3 frames written to "), std::string::npos) << out;
  // Of the 3 frames written the first is new and the other 2 repeat it. The file is complete, yet
  // the status is 1.
  EXPECT_NE(out.find(", 2 repeated, "), std::string::npos) << out;
  EXPECT_NE(out.find("zovCorvid: 0 frames received from " + source + ", "), std::string::npos) << out;
}

TEST(Headless, AnExistingOutputIsLeftAloneUnlessOverwriteIsAsked) {
  struct Case {
    // The cases with output "take" and this name check that the extension is added before the
    // program looks for an existing file.
    std::string existing;  // the file there before
    std::string output;    // as given
    std::vector<std::string> more;
    int status;
  };
  // Without a sender the run that may overwrite exits 1 for want of frames, but writes its file.
  for (const Case& c : {Case{"take.avi", "take.avi", {}, 2}, Case{"take.avi", "take", {}, 2},
                        Case{"take.avi", "take.avi", {"-y"}, 1}, Case{"take.avi", "take", {"--overwrite"}, 1}}) {
    SCOPED_TRACE(c.output + (c.more.empty() ? "" : " " + c.more[0]));
    TempDir dir;
    const fs::path existing = dir.path() / c.existing;
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the program starts.
    std::ofstream(existing) << "the last take";
    std::vector<std::string> arguments{
        "--source", "shm:" + std::to_string(channelOfPort(zov::test::SharedMemorySender::randomChannel())),
        "--output", (dir.path() / c.output).string(),
        "--frames", "1"};
    arguments.insert(arguments.end(), c.more.begin(), c.more.end());
    std::string err;
    EXPECT_EQ(runToEnd(arguments, nullptr, &err), c.status) << err;
    if (c.status == 2) {
      EXPECT_NE(err.find("zovCorvid: " + existing.string() + " exists (-y overwrites it)"), std::string::npos) << err;
      EXPECT_EQ(readAll(existing), "the last take");
    } else {
      // operator[] gives an empty string for a missing key, so a file that is still the old text
      // fails here without an exception.
      EXPECT_EQ(probeVideo(existing)["nb_read_frames"], "1");
    }
  }
}

TEST(Headless, AFullDiskEndsTheRecordingAndExitsWith1) {
  TempDir dir;
  const fs::path file = dir.path() / "clip.avi";
  // The file may not grow past a few frames: every later write fails, as on a full disk.
  Corvid corvid({{"--source", "shm:" + std::to_string(channelOfPort(zov::test::SharedMemorySender::randomChannel())),
                  "--output", file.string(), "--width", std::to_string(kWidth), "--height", std::to_string(kHeight),
                  "--depth", "24", "--fps", "50", "--seconds", "600"},
                 {},
                 64 * 1024},
                dir.path());
  EXPECT_EQ(corvid.wait(), 1);
  const std::string err = corvid.err();
  EXPECT_NE(err.find("Corvid Error: "), std::string::npos) << err;
  EXPECT_NE(err.find("frames could not be written to " + file.string() + "."), std::string::npos) << err;
  EXPECT_NE(corvid.out().find(" write failures"), std::string::npos);
}

}  // namespace
