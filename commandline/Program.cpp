#include "zov/commandline/Program.h"

#include <cctype>
#include <iostream>
#include <new>
#include <sstream>

namespace zov::cli {

namespace {

// The option column, and the width of help text; longer descriptions wrap beneath themselves.
constexpr std::size_t kOptionColumn = 26;
constexpr std::size_t kHelpWidth = 100;

// Text broken at spaces into lines of at most width characters (a longer word stands alone).
std::string wrap(const std::string& text, std::size_t width) {
  std::string out, line;
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line;
}

// The command line of the deepest command chosen so far: "zovHost run".
std::string commandPath(const CLI::App& app) {
  std::string path = app.get_name();
  const CLI::App* at = &app;
  for (;;) {
    const auto chosen = at->get_subcommands();
    if (chosen.empty()) return path;
    const CLI::App* next = chosen.front();
    path += " " + next->get_name();
    at = next;
  }
}

// CLI11's text of a mistake, as a sentence that continues "zovHost: ".
std::string plain(const CLI::ParseError& error) {
  std::string text = error.what();
  // "--fps: 1 required FLOAT:NUMBER missing": the option came last, without its value.
  if (const size_t colon = text.find(": ");
      dynamic_cast<const CLI::ArgumentMismatch*>(&error) && text.ends_with(" missing") && colon != std::string::npos)
    return text.substr(0, colon) + " needs a value";
  // CLI11 writes "--fps: REASON"; our validators' reasons continue the sentence the name begins.
  if (const size_t at = text.find(": must be "); text.starts_with("-") && at != std::string::npos) text.erase(at, 1);
  // CLI11 starts its sentences with a capital; ours continue in lower case.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

HelpFormatter::HelpFormatter() {
  label("Usage", "usage");
  label("OPTIONS", "OPTIONS");
  label("SUBCOMMAND", "COMMAND");
  label("SUBCOMMANDS", "COMMANDS");
  label("Positionals", "Arguments");
  label("Subcommands", "Commands");
  column_width(kOptionColumn);
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const {
  if (mode == CLI::AppFormatMode::Sub) return make_expanded(app);
  std::ostringstream out;
  out << make_usage(app, name) << "\n" << make_description(app);
  out << make_positionals(app) << make_groups(app, mode) << make_subcommands(app, mode);
  const std::string footer = make_footer(app);
  if (!footer.empty()) out << "\n" << footer;
  // One blank line between sections, however CLI11 joins its groups.
  std::string text = out.str();
  for (size_t at; (at = text.find("\n\n\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  if (!option->get_option_text().empty()) return " " + option->get_option_text();
  if (option->get_positional() || option->get_type_size() == 0) return "";
  return " " + get_label(option->get_type_name());
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
  return wrap(option->get_description(), kHelpWidth - kOptionColumn);
}

std::string HelpFormatter::make_subcommand(const CLI::App* command) const {
  const std::string description = command->get_description();
  std::ostringstream out;
  CLI::detail::format_help(out, command->get_name(), description.substr(0, description.find('\n')), column_width_);
  return out.str();
}

void setUp(CLI::App& app) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "this help");
  app.option_defaults()->always_capture_default(false);
}

void addVersion(CLI::App& app) {
  app.set_version_flag("--version", app.get_name() + " " + ZOV_VERSION, "show the version and exit");
}

CLI::App* addCommand(CLI::App& app, const std::string& name, const std::string& description) {
  CLI::App* command = app.add_subcommand(name, description);
  command->formatter(app.get_formatter());
  command->set_help_flag("-h,--help", "this help");
  command->group("Commands");
  return command;
}

int runProgram(CLI::App& app, int argc, const char* const* argv, const std::function<int()>& body) {
  const std::string program = app.get_name();
  if (argc <= 1) {
    std::cerr << app.help();
    return kExitFailure;
  }
  try {
    // A first word that is neither an option nor a command is a command the program does not have.
    const std::string first = argv[1];
    if (!app.get_subcommands({}).empty() && !first.starts_with("-")) {
      bool known = false;
      for (const CLI::App* c : app.get_subcommands({})) known = known || c->check_name(first);
      if (!known) throw Failure("no command " + first + " (see " + program + " --help)");
    }
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      std::cout << app.help();  // the help of the command asked about
      return kExitSuccess;
    } catch (const CLI::CallForVersion& version) {
      std::cout << version.what() << "\n";
      return kExitSuccess;
    } catch (const CLI::ParseError& error) {
      throw Failure(plain(error) + " (see " + commandPath(app) + " --help)");
    }
    return body();
  } catch (const std::bad_alloc&) {
    std::cerr << program << ": out of memory\n";
  } catch (const std::exception& error) {
    std::cerr << program << ": " << error.what() << "\n";
  }
  return kExitFailure;
}

void warn(const CLI::App& app, const std::string& text) {
  const CLI::App* top = &app;
  while (top->get_parent()) top = top->get_parent();
  std::cerr << top->get_name() << ": warning: " << text << "\n";
}

}  // namespace zov::cli
