// The conventions every zov command-line program follows. Options are parsed by CLI11. Help goes
// to standard output with exit status 0, laid out the same in every program: the usage line,
// what the command does, its arguments and options, its commands, then notes and examples.
// Every error is one line "PROGRAM: what is wrong" on standard error with exit status 2; a
// mistake on the command line adds "(see PROGRAM COMMAND --help)". Warnings are one line
// "PROGRAM: warning: ..." and do not change the exit status.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <stdexcept>
#include <string>

namespace zov::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 2;

// Something the user asked for that cannot be done: one line for them.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Usage first, then the description, arguments, options, commands and the footer. A command's
// description starts with a one-line summary, which alone is shown in the list of commands.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override;
  std::string make_subcommand(const CLI::App* command) const override;
  // An option's value name alone (--size WxH), and its description wrapped to the help's width.
  std::string make_option_opts(const CLI::Option* option) const override;
  std::string make_option_desc(const CLI::Option* option) const override;
};

// A program's application object, set up the shared way (name, description, help layout, -h/--help).
// Commands added to it afterwards inherit the layout.
void setUp(CLI::App& app);

// --version, answering "PROGRAM VERSION" on standard output with exit status 0.
void addVersion(CLI::App& app);

// A command of the program, set up like the program (its help, its layout, no prefix matching).
CLI::App* addCommand(CLI::App& app, const std::string& name, const std::string& description);

// Parses the command line and runs body; turns help requests, parse errors, Failure and any other
// exception into the shared output and exit statuses. Without arguments, the help goes to
// standard error with exit status 2.
int runProgram(CLI::App& app, int argc, const char* const* argv, const std::function<int()>& body);

// "PROGRAM: warning: text" on standard error.
void warn(const CLI::App& app, const std::string& text);

}  // namespace zov::cli
