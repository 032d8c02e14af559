// The command line of kestro-sfx: one table of the options of every command (name, short
// alias, argument, help text), from which the parser, each command's --help and the manual
// page all come; and the one way the tool reports a failure of its own.
//
// An option is added by a row in the table and a case where its command takes its value; the
// parser, the help texts and the manual page follow from the row.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace sfx {

enum class Command { none, build, list, test, extract, info };  // none: before any command

constexpr unsigned command_bit(Command command) { return 1u << unsigned(command); }

// What an option means. A name that means different things to different commands
// (--password, --overwrite, --folder) has one id per meaning.
enum class OptionId {
    help,
    version,
    man,
    output,
    stub,
    default_folder,
    message,
    title,
    info_text,
    auto_mode,
    overwrite_default,
    ask_password,
    encrypt,
    encrypt_method,
    title_as_caption,
    run,
    run_args,
    silent_args,
    install_verb,
    installer,
    ask,
    crc_covers_pe_headers,
    crc_skips_pe_headers,
    no_crc,
    span,
    span_exe_volumes,
    level,
    threads,
    version_info,
    icon,
    quiet,
    target_folder,
    password,
    overwrite,
    skip_existing,
    name_encoding,
    languages,
    language,
};

struct OptionRow {
    OptionId id;
    const char* name;      // "--output"
    char alias;            // 'o' for -o, or 0
    const char* argument;  // "FILE", or none for an option that takes no value
    unsigned commands;     // command_bit of each command that takes it
    const char* help;      // one paragraph
    bool per_language = false;  // also given as --name:TAG, for one language
};

const std::vector<OptionRow>& option_table();

// A command: its name, its usage and help texts, and the function that runs it with the
// arguments after its name (commands.h).
struct CommandRow {
    Command command;
    const char* name;
    const char* operands;  // after the name in the usage line
    const char* summary;
    const char* description;
    int (*run)(int argc, char** argv);
};

// The row of the command called name, or null.
const CommandRow* find_command(const char* name);

struct GivenOption {
    const OptionRow* row;
    std::string value;     // empty for an option without a value
    std::string language;  // the TAG of --name:TAG, else empty
};

struct CommandLine {
    std::vector<GivenOption> options;  // in the order given
    std::vector<std::string> operands;
    bool help = false;  // --help was given: nothing else was checked
};

// Parses the arguments after the command's name: --name VALUE, --name=VALUE and -a VALUE for
// an option with an argument, --name and -a for one without; "--" ends the options. False
// after a usage error has been reported.
bool parse_command_line(Command command, int argc, char** argv, CommandLine& line);

// kestro-sfx --help, and COMMAND --help.
void print_tool_help(std::FILE* out);
void print_command_help(Command command, std::FILE* out);
// The manual page (roff), as docs/kestro-sfx.1 holds it.
std::string manual_page();

// Reports a failure on stderr as "kestro-sfx: FILE: why" ("kestro-sfx: why" when no one file
// is to blame) and returns code.
int fail(int code, const std::string& file, const std::string& why);
// A usage error of command (Command::none: of the tool): the report, then the usage line.
// Returns SFX_EXIT_USAGE.
int usage_error(Command command, const std::string& why);

}  // namespace sfx
