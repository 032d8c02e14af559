/*
 * Holds the tables that drive kestro-sfx's command line: one row per option, command and exit
 * status, each option and status tagged with a bit mask of the commands that take it.
 * parse_command_line matches arguments against the rows whose mask holds the current command's
 * bit. print_tool_help and print_command_help list the same rows, filtered by that mask and
 * word-wrapped to fixed columns. manual_page renders them again as roff, through an escaping step.
 * fail and usage_error write every report the tool makes of its own on stderr, so usage lines and
 * help always agree with what the parser accepts.
 */
#include "tools/sfx/cli.h"

#include <cstring>
#include <string_view>

#include "tools/sfx/commands.h"

namespace sfx {

namespace {

// Bits follow the enum order: GLOBAL (Command::none) is 1, BUILD 2, LIST 4, TEST 8, EXTRACT 16,
// INFO 32, so EVERY_COMMAND is 62 and leaves out GLOBAL, the options given before any command.
constexpr unsigned GLOBAL = command_bit(Command::none);
constexpr unsigned BUILD = command_bit(Command::build);
constexpr unsigned LIST = command_bit(Command::list);
constexpr unsigned TEST = command_bit(Command::test);
constexpr unsigned EXTRACT = command_bit(Command::extract);
constexpr unsigned INFO = command_bit(Command::info);
constexpr unsigned EVERY_COMMAND = BUILD | LIST | TEST | EXTRACT | INFO;

// Row order is the order of every help listing and manual section. find_option takes the first row
// whose name matches within the mask, so rows sharing a name (--folder, --password, --overwrite)
// must never share a command bit; here they split BUILD from TEST/EXTRACT. A trailing true marks a
// row that also takes --name:TAG.
const std::vector<OptionRow> OPTIONS = {
    {OptionId::output, "--output", 'o', "FILE", BUILD,
     "the self-extractor to write; nothing is written unless the build succeeds"},
    {OptionId::stub, "--stub", 0, "FILE", BUILD,
     "the stub (default: the i386 stub beside the tool in the build tree, else the installed "
     "one; kestro-sfx --version names it)"},
    {OptionId::default_folder, "--folder", 0, "TEXT", BUILD,
     "the default target folder (at most 260 characters)"},
    {OptionId::message, "--message", 0, "TEXT", BUILD,
     "a start-up message shown before the dialog (at most 513 characters); --message:de TEXT "
     "gives it for one language of the file, the plain option being the others'", true},
    {OptionId::title, "--title", 0, "TEXT", BUILD,
     "a title: the start-up message's caption (at most 64 characters); per language as "
     "--title:de", true},
    {OptionId::info_text, "--info", 0, "TEXT", BUILD,
     "the text that sfx.exe -info shows (at most 511 characters); per language as --info:de",
     true},
    {OptionId::languages, "--languages", 0, "all|none|TAG,...", BUILD,
     "the languages the self-extractor speaks besides English, which is built in: all (the "
     "default: every language of this tool; an unknown tag is answered with their list), "
     "none, or a list such as de,fr,pt-BR; each takes about 2.5 KB of the file. The "
     "self-extractor chooses /LANG= of its command line, else --language, else the user's "
     "Windows language, else English"},
    {OptionId::language, "--language", 0, "TAG", BUILD,
     "the language the self-extractor speaks whatever the user's Windows language (one of the "
     "file's; /LANG= of its command line still chooses another)"},
    {OptionId::auto_mode, "--auto", 0, nullptr, BUILD,
     "unattended: extract at once into the default folder and close"},
    {OptionId::overwrite_default, "--overwrite", 0, nullptr, BUILD,
     "the \"Overwrite files without prompting\" box starts checked"},
    {OptionId::ask_password, "--password", 0, nullptr, BUILD,
     "ask for a password before extracting"},
    {OptionId::encrypt, "--encrypt", 0, "PASSWORD", BUILD,
     "encrypt every packed file with AES-256 (the AE-2 form that 7-Zip reads; implies "
     "--password; not with a .zip input; at most 254 characters)"},
    {OptionId::encrypt_method, "--encrypt-method", 0, "aes256|zipcrypto", BUILD,
     "with --encrypt: aes256 (the default), or zipcrypto, the traditional ZIP encryption, for "
     "extractors without AES; it is weak: a known-plaintext attack breaks it in minutes"},
    {OptionId::title_as_caption, "--title-as-caption", 0, nullptr, BUILD,
     "the title (or \"Setup\" without one) is the main dialog's caption"},
    {OptionId::run, "--run", 0, "COMMAND", BUILD,
     "after a completed run, open COMMAND from the target folder: a program or a document, "
     "absolute or relative to that folder (setup.exe, docs\\readme.txt; a relative COMMAND must "
     "be an entry of the archive); at most 256 characters. The main dialog offers it as a check "
     "box, checked; /AUTO runs open it too, silent runs only with --silent-args"},
    {OptionId::run_args, "--run-args", 0, "ARGS", BUILD,
     "the parameters COMMAND is opened with (at most 256 characters; only with --run)"},
    {OptionId::silent_args, "--silent-args", 0, "ARGS", BUILD,
     "the parameters COMMAND (a program) is opened with in a silent run (sfx.exe /S): the run "
     "then waits for it and every process it starts, and ends with its exit code; without "
     "them a silent run opens no command (at most 256 characters; only with --run)"},
    {OptionId::install_verb, "--install-verb", 0, nullptr, BUILD,
     "open COMMAND with the verb Install instead of its file type's default verb (only with "
     "--run; with --installer only for an .msi, which is installed anyway)"},
    {OptionId::installer, "--installer", 0, nullptr, BUILD,
     "installer mode: extract into a new temporary folder, run COMMAND there (a program: .exe, "
     ".com, .bat, .cmd or .msi), wait for it and every process it starts, remove the folder and "
     "end with COMMAND's exit code (only with --run; not with --folder, which it never uses)"},
    {OptionId::ask, "--ask", 0, "yesno|okcancel", BUILD,
     "the start-up message asks a question: Yes/No or OK/Cancel"},
    {OptionId::crc_covers_pe_headers, "--crc-covers-pe-headers", 0, nullptr, BUILD,
     "the stub's CRC covers the PE headers too, as before signing was possible; the PE "
     "checksum is then 0 (\"none\")"},
    {OptionId::crc_skips_pe_headers, "--crc-skips-pe-headers", 0, nullptr, BUILD,
     "the stub's CRC leaves the PE headers out, so that the file can be signed, and the PE "
     "checksum is written last (the default)"},
    {OptionId::no_crc, "--no-crc", 0, nullptr, BUILD, "no CRC check of the stub at start-up"},
    {OptionId::span, "--span", 0, "SIZE", BUILD,
     "a disk set for removable disks of SIZE bytes (1440k, 2m, or bytes), written as folders "
     "disk1, disk2, ... beside OUT"},
    {OptionId::span_exe_volumes, "--span-exe-volumes", 0, nullptr, BUILD,
     "with --span: the program is the first volume and every volume is named .EXE (else .ZIP "
     "volumes beside the program)"},
    {OptionId::version_info, "--version-info", 0, "KEY=VALUE", BUILD,
     "the file's version details (repeatable): CompanyName, ProductName, FileDescription, "
     "FileVersion, ProductVersion, LegalCopyright; UTF-8, at most 200 bytes each. FileVersion "
     "and ProductVersion also set the numeric versions from their leading numbers"},
    {OptionId::level, "--level", 0, "N", BUILD,
     "how hard files are compressed: 1 (fastest) to 12 (smallest; the default), or 0 to store "
     "them; a file that Deflate does not shrink is stored at any level (not with a .zip input, "
     "whose entries are kept)"},
    {OptionId::threads, "--threads", 0, "N", BUILD,
     "compress on N threads (default: one per core); the output is the same for every N"},
    {OptionId::icon, "--icon", 0, "FILE.ico", BUILD,
     "the file's icon instead of the stub's (Windows bitmap or PNG images); a damaged .ico is "
     "refused"},
    {OptionId::target_folder, "--folder", 'd', "DIR", EXTRACT,
     "the folder to extract into, made when missing (default: the current folder)"},
    {OptionId::password, "--password", 0, "PW", TEST | EXTRACT,
     "the password for encrypted entries (at most 254 characters)"},
    {OptionId::overwrite, "--overwrite", 0, nullptr, EXTRACT,
     "replace existing files without asking"},
    {OptionId::skip_existing, "--skip-existing", 0, nullptr, EXTRACT,
     "keep existing files (the answer No)"},
    {OptionId::name_encoding, "--name-encoding", 'O', "CP", BUILD | LIST | TEST | EXTRACT,
     "the code page of entry names stored without a UTF-8 form (cp932, cp1252, ..., any name "
     "iconv knows): every such name is read in it. Without it, names made on DOS, OS/2 or "
     "Windows are read in code page 437, others kept as they are. With build, such names are "
     "stored as UTF-8 (flag bit 11), so that the self-extractor creates the same names on every "
     "Windows"},
    {OptionId::quiet, "--quiet", 'q', nullptr, BUILD | TEST | EXTRACT,
     "no progress line (shown on stderr only when it is a terminal, for a run that takes more "
     "than a moment)"},
    {OptionId::help, "--help", 'h', nullptr, GLOBAL | EVERY_COMMAND,
     "the usage and these options, on stdout"},
    {OptionId::version, "--version", 'V', nullptr, GLOBAL,
     "the version, and the default stub that build would take"},
    {OptionId::man, "--man", 0, nullptr, GLOBAL, "this manual page, as roff text"},
};

// Row order is the order of the tool's help, the synopsis and the COMMANDS section. run is called
// with the arguments after the command's name.
const CommandRow COMMANDS[] = {
    {Command::build, "build", "-o OUT.exe [options] INPUT...",
     "make a self-extractor from the stub and files or a ZIP archive",
     "Makes a self-extractor from the stub and INPUT: either one existing .zip file, kept entry "
     "for entry (streamed archives are normalised first, ZIP64 archives refused), or files and "
     "folders, packed with Deflate keeping their times, named relative to their parent folder "
     "(a folder is packed under its own name). All header texts together take at most 1256 "
     "bytes with their NULs; entry names at most 200 bytes. The post-extraction command is "
     "header text 1, its parameters a sixth text after the information text.",
     cmd_build},
    {Command::list, "list", "FILE [options]", "list the entries of a self-extractor or ZIP archive",
     "Lists the entries of a self-extractor (as its stub meets them), a plain ZIP archive, or a "
     "disk set given by its program or first volume: size, date and time, and the name as the "
     "self-extractor creates it (trailing dots and blanks dropped), control characters and "
     "marks that turn text around escaped (\\n, \\u202E), a name it refuses followed by the "
     "reason.",
     cmd_list},
    {Command::test, "test", "FILE [options]",
     "run the self-checks and check every entry's CRC, writing nothing",
     "Runs every self-check the file's configuration asks for (stub CRC, header texts, end "
     "record, entry point, completion marker), checks that a self-extractor's stub meets the "
     "entries its central directory lists under the names it gives, and decodes every entry "
     "against its CRC, writing nothing.",
     cmd_test},
    {Command::extract, "extract", "FILE [options]",
     "extract every entry as the self-extractor does",
     "Extracts every entry exactly as the self-extractor does (same walk, same messages, same "
     "file times). Without --overwrite or --skip-existing an existing file is asked about on a "
     "terminal (Yes/No/Cancel); with no terminal the answer is Cancel, which ends the run.",
     cmd_extract},
    {Command::info, "info", "FILE",
     "show the configuration block and header texts of a self-extractor",
     "Shows the configuration block's fields, its flags by name, and the header texts (text 1 "
     "the post-extraction command, text 5 its parameters).",
     cmd_info},
};

// One exit status for the help and the manual; commands is the mask of the helps that list it.
struct ExitStatus {
    int code;
    unsigned commands;
    const char* meaning;
};

// Each status carries GLOBAL, so the tool's own help lists all four; a command's help lists the
// cancelled status only for extract.
const ExitStatus EXIT_STATUSES[] = {
    {SFX_EXIT_OK, GLOBAL | EVERY_COMMAND, "success"},
    {SFX_EXIT_FAILED, GLOBAL | EVERY_COMMAND,
     "a message of the extractor ended the run (its text, as the stub words it, goes to "
     "stderr), or the input was refused"},
    {SFX_EXIT_USAGE, GLOBAL | EVERY_COMMAND, "usage error"},
    {SFX_EXIT_CANCELLED, GLOBAL | EXTRACT,
     "extract: the run was cancelled (Cancel at the overwrite question, which is the answer "
     "without a terminal)"},
};

constexpr const char* TOOL = "kestro-sfx";
// HELP_WIDTH is the full line width of help output; option help text starts at column
// HELP_OPTION_COLUMN.
constexpr size_t HELP_WIDTH = 92;
constexpr size_t HELP_OPTION_COLUMN = 28;

// Linear search; Command::none has no row and gets null, which command_name turns into "".
const CommandRow* command_row(Command command) {
    for (const CommandRow& c : COMMANDS)
        if (c.command == command) return &c;
    return nullptr;
}

const char* command_name(Command command) {
    const CommandRow* row = command_row(command);
    return row ? row->name : "";
}

// The option named name ("--output") or aliased by it ("-o") among those of the commands in
// mask.
const OptionRow* find_option(const std::string& name, unsigned mask) {
    // Options of commands outside mask are skipped, so the same name can mean different rows for
    // different commands.
    for (const OptionRow& o : OPTIONS) {
        if (!(o.commands & mask)) continue;
        // The name must match exactly, so "--message:de" fails here and the caller retries without
        // the tag; an alias matches only the two-character form "-o".
        if (name == o.name || (o.alias && name.size() == 2 && name[0] == '-' && name[1] == o.alias))
            return &o;
    }
    return nullptr;
}

// "-o, --output FILE", "--stub FILE" or "--message[:TAG] TEXT".
std::string option_label(const OptionRow& o) {
    std::string label;
    // For the output row this gives "-o, --output FILE"; for the message row "--message[:TAG]
    // TEXT"; for --auto just "--auto".
    if (o.alias) label = std::string("-") + o.alias + ", ";
    label += o.name;
    if (o.per_language) label += "[:TAG]";
    if (o.argument) label += std::string(" ") + o.argument;
    return label;
}

// text broken into lines of at most width characters (a longer word stands alone), every
// line after the first indented by indent spaces.
std::string wrapped(const std::string& text, size_t width, size_t indent) {
    // Words are cut at single spaces; two spaces in a row yield an empty word and so one extra
    // space in the line.
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        // Past the last word end is text.size(), so start becomes size+1 and the loop ends; a
        // trailing space ends it at size.
        start = end + 1;
        // A break happens only when the line already holds a word, so a word longer than width
        // stands alone. Example, width 10 on "aa bbb cccc": "aa bbb" is 6, adding "cccc" makes 11,
        // so "cccc" starts a new indented line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

void print_exit_statuses(unsigned mask, std::FILE* out) {
    std::fprintf(out, "Exit status:\n");
    for (const ExitStatus& s : EXIT_STATUSES)
        if (s.commands & mask)
            std::fprintf(out, "  %d  %s\n", s.code, wrapped(s.meaning, HELP_WIDTH - 5, 5).c_str());
}

void print_options(unsigned mask, std::FILE* out) {
    for (const OptionRow& o : OPTIONS) {
        if (!(o.commands & mask)) continue;
        std::string label = "  " + option_label(o);
        // The label needs two spaces of gap before the column. "  --crc-covers-pe-headers" is 25
        // characters, 27 with the gap, so it is padded to 28. "  --languages all|none|TAG,..." is
        // 30, so its help starts on the next line, indented to column 28.
        if (label.size() + 2 > HELP_OPTION_COLUMN)
            label += "\n" + std::string(HELP_OPTION_COLUMN, ' ');
        else
            label.resize(HELP_OPTION_COLUMN, ' ');
        // Help text is wrapped to 64 columns (92 minus 28), its continuation lines indented to the
        // option column.
        std::fprintf(out, "%s%s\n", label.c_str(),
                     wrapped(o.help, HELP_WIDTH - HELP_OPTION_COLUMN, HELP_OPTION_COLUMN).c_str());
    }
}

// --- roff ----------------------------------------------------------------------------------

// Text for a roff line: backslashes escaped, every hyphen of a word that begins with one (an
// option's name) as a minus sign, so that it can be copied, and a leading dot or quote kept
// from being a request.
std::string roff(std::string_view text) {
    std::string out;
    bool option_word = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A word starts at the text's start or after a blank or '('. So "(--output=setup.exe)" is
        // an option word, while the hyphen of "pt-BR" stays a plain hyphen.
        bool word_start = i == 0 || text[i - 1] == ' ' || text[i - 1] == '(';
        if (word_start) option_word = c == '-';
        // A blank ends the option word, so only hyphens up to the next blank become minus signs.
        if (c == ' ') option_word = false;
        // A backslash becomes \e, roff's printable backslash, so help text such as
        // "docs\readme.txt" is not read as an escape.
        if (c == '\\') out += "\\e";
        else if (c == '-' && option_word) out += "\\-";
        else out += c;
    }
    // Only the very first character is checked: a line starting with '.' or '\'' would be taken as
    // a request, and \& in front makes it text.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
    return out;
}

// Manual form of option_label: names in bold (\fB), TAG and the argument in italics (\fI), each
// piece escaped through roff.
std::string roff_option(const OptionRow& o) {
    std::string label;
    if (o.alias) label = "\\fB" + roff(std::string("-") + o.alias) + "\\fR, ";
    label += "\\fB" + roff(o.name) + "\\fR";
    if (o.per_language) label += "[:\\fITAG\\fR]";
    if (o.argument) label += " \\fI" + roff(o.argument) + "\\fR";
    return label;
}

void roff_options(unsigned mask, std::string& page) {
    for (const OptionRow& o : OPTIONS) {
        if (!(o.commands & mask)) continue;
        // Each option is a .TP tagged paragraph: the label line is the tag, the help line its
        // indented body.
        page += ".TP\n" + roff_option(o) + "\n" + roff(o.help) + "\n";
    }
}

const char* const MAN_NAME = "build and read Kestro self-extracting ZIP archives for Windows";
// Passed through roff, so "(--output=setup.exe)" comes out with minus signs.
const char* const MAN_DESCRIPTION =
    "A Kestro self-extractor is a program for 32-bit Windows that is at the same time an "
    "ordinary ZIP archive: started, it shows a small dialog and extracts its files into the "
    "folder the user chooses. build makes one; list, test, extract and info read a "
    "self-extractor, a plain ZIP archive or a disk set with the very same engine code the stub "
    "runs. Every option that takes a value takes it as the next argument or after an equals "
    "sign (--output=setup.exe). A password on the command line is visible to other users of "
    "the machine in the process list.";
// MAN_FILES and MAN_EXAMPLE are appended as raw roff, unescaped, so their \e and \- escapes are
// written by hand, and the .nf/.fi pair keeps the example's lines unfilled.
const char* const MAN_FILES =
    ".TP\n"
    ".I /usr/share/kestro/kestro-stub.exe\n"
    "the i386 stub, the default for \\fBbuild\\fR when the tool is installed\n"
    ".TP\n"
    ".I /usr/share/kestro/kestro-stub-x64.exe\n"
    "the same stub built for x64 Windows\n";
const char* const MAN_EXAMPLE =
    ".nf\n"
    "kestro-sfx build \\-o setup.exe \\-\\-version\\-info CompanyName=\"Acme Ltd\" \\e\n"
    "    \\-\\-icon acme.ico \\-\\-folder 'C:\\eAcme' payload/\n"
    "osslsigncode sign \\-certs acme.pem \\-key acme.key \\-in setup.exe \\-out setup-signed.exe\n"
    "kestro-sfx test setup-signed.exe\n"
    ".fi\n";

}  // namespace

// The same vector the parser and help use, so other code sees options exactly as they are parsed.
const std::vector<OptionRow>& option_table() { return OPTIONS; }

// Exact, case-sensitive match on the name; null for anything else, including an option given in
// the command's place.
const CommandRow* find_command(const char* name) {
    for (const CommandRow& c : COMMANDS)
        if (!std::strcmp(name, c.name)) return &c;
    return nullptr;
}

bool parse_command_line(Command command, int argc, char** argv, CommandLine& line) {
    // Reset first, so a reused CommandLine keeps nothing from an earlier parse.
    line = CommandLine{};
    unsigned mask = command_bit(command);
    bool operands_only = false;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        // An argument not starting with '-', a lone "-", and anything after "--" are operands,
        // kept in order.
        if (operands_only || arg.size() < 2 || arg[0] != '-') {
            line.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            operands_only = true;
            continue;
        }
        std::string name = arg, value;
        size_t equals = arg.find('=');
        // Only a long form splits at '=': "--output=a.exe" gives name "--output" and value
        // "a.exe", while "-o=a.exe" is looked up whole and reported as unknown.
        bool inline_value = arg.rfind("--", 0) == 0 && equals != std::string::npos;
        if (inline_value) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
        }
        const OptionRow* row = find_option(name, mask);
        std::string language;
        size_t colon = name.find(':');
        // "--message:de=Hallo" matches no row whole, so the part before ':' is tried: the message
        // row with language "de". "--output:de" is refused as not per language, and "--message:"
        // as needing a language.
        if (!row && colon != std::string::npos) {
            // --message:de: the option for one language.
            row = find_option(name.substr(0, colon), mask);
            language = name.substr(colon + 1);
            // The comma expression reports the error and then returns false.
            if (row && (!row->per_language || language.empty()))
                return usage_error(command, name + ": " + row->name +
                                                (row->per_language ? " needs a language after :"
                                                                   : " is not given per language")),
                       false;
        }
        if (!row) {
            // A name that some other command takes gets a more precise message, e.g. "--span is
            // not an option of extract"; before any command (Command::none) every miss is just an
            // unknown option.
            if (command != Command::none && find_option(name, EVERY_COMMAND))
                return usage_error(command, name + " is not an option of " +
                                                command_name(command)),
                       false;
            return usage_error(command, "unknown option " + name), false;
        }
        // --help ends the parse at once: later arguments are neither read nor checked, options
        // before it are kept.
        if (row->id == OptionId::help) {
            line.help = true;
            return true;
        }
        // The next argument is the value whatever it looks like, so "--message -x" sets the
        // message to "-x"; i is stepped past it.
        if (row->argument && !inline_value) {
            if (i + 1 >= argc)
                return usage_error(command, name + " needs a value (" + row->argument + ")"),
                       false;
            value = argv[++i];
        } else if (!row->argument && inline_value) {
            return usage_error(command, name + " takes no value"), false;
        }
        // Repeats are all kept, in order; what a repeat means is left to the command that reads
        // the options.
        line.options.push_back({row, value, language});
    }
    return true;
}

void print_tool_help(std::FILE* out) {
    std::fprintf(out, "usage: %s COMMAND [ARGS]\nCommands:\n", TOOL);
    // %-9s pads each command name to nine columns, so the summaries line up.
    for (const CommandRow& c : COMMANDS) std::fprintf(out, "  %-9s%s\n", c.name, c.summary);
    std::fprintf(out, "Options without a command:\n");
    // Only GLOBAL rows: --help, --version and --man.
    print_options(GLOBAL, out);
    std::fprintf(out, "Run '%s COMMAND --help' for the options of a command.\n", TOOL);
    print_exit_statuses(GLOBAL, out);
}

void print_command_help(Command command, std::FILE* out) {
    // command must have a row in COMMANDS; Command::none has none and gets null here.
    const CommandRow* c = command_row(command);
    std::fprintf(out, "usage: %s %s %s\n\n%s\n\nOptions:\n", TOOL, c->name, c->operands,
                 wrapped(c->description, HELP_WIDTH, 0).c_str());
    print_options(command_bit(command), out);
    print_exit_statuses(command_bit(command), out);
}

std::string manual_page() {
    // KESTRO_VERSION is joined to the literals around it at compile time, so it must expand to a
    // string literal.
    std::string page =
        ".TH KESTRO-SFX 1 \"\" \"kestro-sfx " KESTRO_VERSION "\" \"User Commands\"\n";
    page += ".SH NAME\nkestro-sfx \\- " + roff(MAN_NAME) + "\n.SH SYNOPSIS\n";
    for (const CommandRow& c : COMMANDS)
        page += ".B kestro-sfx " + std::string(c.name) + "\n" + roff(c.operands) + "\n.br\n";
    // The synopsis gives a line to each option taken before a command except --help, which the
    // COMMANDS and OPTIONS WITHOUT A COMMAND sections list.
    for (const OptionRow& o : OPTIONS)
        if ((o.commands & GLOBAL) && o.id != OptionId::help)
            page += ".B kestro-sfx " + roff(o.name) + "\n.br\n";
    page += ".SH DESCRIPTION\n" + roff(MAN_DESCRIPTION) + "\n";
    page += ".SH COMMANDS\n";
    for (const CommandRow& c : COMMANDS) {
        page += ".SS " + std::string(c.name) + "\n";
        page += ".B kestro-sfx " + std::string(c.name) + "\n" + roff(c.operands) + "\n.PP\n";
        page += roff(c.description) + "\n";
        // Each command's section lists the rows carrying its bit, --help included, since help
        // carries every command's bit.
        roff_options(command_bit(c.command), page);
    }
    page += ".SH OPTIONS WITHOUT A COMMAND\n";
    roff_options(GLOBAL, page);
    page += ".SH EXIT STATUS\n";
    for (const ExitStatus& s : EXIT_STATUSES)
        page += ".TP\n.B " + std::to_string(s.code) + "\n" + roff(s.meaning) + "\n";
    page += ".SH FILES\n" + std::string(MAN_FILES);
    page += ".SH EXAMPLE\n" + std::string(MAN_EXAMPLE);
    return page;
}

int fail(int code, const std::string& file, const std::string& why) {
    // An empty file leaves out the middle part: "kestro-sfx: why" instead of "kestro-sfx:
    // setup.exe: why".
    if (file.empty()) std::fprintf(stderr, "%s: %s\n", TOOL, why.c_str());
    else std::fprintf(stderr, "%s: %s: %s\n", TOOL, file.c_str(), why.c_str());
    // Returns code, so a caller can end with return fail(...).
    return code;
}

int usage_error(Command command, const std::string& why) {
    fail(SFX_EXIT_USAGE, "", why);
    // After the report comes the command's usage line; with no row (Command::none) the tool-wide
    // usage line is printed.
    if (const CommandRow* c = command_row(command))
        std::fprintf(stderr, "usage: %s %s %s (see %s %s --help)\n", TOOL, c->name, c->operands,
                     TOOL, c->name);
    else
        std::fprintf(stderr, "usage: %s COMMAND [ARGS] (see %s --help)\n", TOOL, TOOL);
    return SFX_EXIT_USAGE;
}

}  // namespace sfx
