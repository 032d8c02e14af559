// The command line of kestro-sfx comes from one table: every option of every command takes its
// value as "--name VALUE" and "--name=VALUE" (and "-a VALUE" for its alias), refuses a value it
// does not take, and shows in its command's --help, in the manual page (which must be the
// committed docs/kestro-sfx.1) and in the README's tables. Run as a user runs it, the tool ends
// a usage error with status 2 and its usage, and prints the usage for --help.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tool/cli_fixture.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"

using namespace sfx;
using namespace cli_fixture;

namespace {

const Command COMMANDS[] = {Command::none, Command::build, Command::list, Command::test,
                            Command::extract, Command::info};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Parses args for command; what the parser reported on stderr goes to err.
bool parse(Command command, std::vector<std::string> args, CommandLine& line, std::string& err) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStderr();
    bool ok = parse_command_line(command, int(argv.size()), argv.data(), line);
    err = testing::internal::GetCapturedStderr();
    return ok;
}

template <class Print>
std::string printed(Print print) {
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    print(out);
    std::fclose(out);
    std::string result(text, length);
    std::free(text);
    return result;
}

std::string roff_name(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

TEST(Options, EveryOptionTakesItsValueBothWaysAndRefusesWhatItDoesNotTake) {
    int checked = 0;
    for (Command command : COMMANDS) {
        for (const OptionRow& o : option_table()) {
            if (!(o.commands & command_bit(command)) || o.id == OptionId::help) continue;
            SCOPED_TRACE(std::string(o.name) + " of command " + std::to_string(int(command)));
            ++checked;
            CommandLine line;
            std::string err;
            std::vector<std::vector<std::string>> forms;
            if (o.argument) {
                // A value that looks like an option is still the value.
                forms = {{o.name, "-v=1"}, {std::string(o.name) + "=-v=1"}};
                if (o.alias) forms.push_back({std::string("-") + o.alias, "-v=1"});
                for (const auto& form : forms) {
                    ASSERT_TRUE(parse(command, form, line, err)) << err;
                    ASSERT_EQ(line.options.size(), 1u);
                    EXPECT_EQ(line.options[0].row, &o);
                    EXPECT_EQ(line.options[0].value, "-v=1");
                    EXPECT_TRUE(line.operands.empty());
                }
                EXPECT_FALSE(parse(command, {o.name}, line, err));
                EXPECT_EQ(err.rfind(std::string("kestro-sfx: ") + o.name + " needs a value", 0), 0u)
                    << err;
            } else {
                forms = {{o.name}};
                if (o.alias) forms.push_back({std::string("-") + o.alias});
                for (const auto& form : forms) {
                    ASSERT_TRUE(parse(command, form, line, err)) << err;
                    ASSERT_EQ(line.options.size(), 1u);
                    EXPECT_EQ(line.options[0].row, &o);
                }
                EXPECT_FALSE(parse(command, {std::string(o.name) + "=x"}, line, err));
                std::string expected = std::string("kestro-sfx: ") + o.name + " takes no value\n";
                EXPECT_EQ(err.rfind(expected, 0), 0u) << err;
            }
            EXPECT_NE(err.find("usage: kestro-sfx"), std::string::npos) << err;
        }
    }
    EXPECT_GT(checked, 30);
}

// --message:TAG and the like: the option for one language, in both forms; only the options
// marked per language take it.
TEST(Options, PerLanguageForms) {
    CommandLine line;
    std::string err;
    ASSERT_TRUE(parse(Command::build, {"--message:de", "Willkommen", "--title:pt-BR=Olá",
                                       "--info", "plain"},
                      line, err))
        << err;
    ASSERT_EQ(line.options.size(), 3u);
    EXPECT_EQ(line.options[0].row->id, OptionId::message);
    EXPECT_EQ(line.options[0].language, "de");
    EXPECT_EQ(line.options[0].value, "Willkommen");
    EXPECT_EQ(line.options[1].row->id, OptionId::title);
    EXPECT_EQ(line.options[1].language, "pt-BR");
    EXPECT_EQ(line.options[1].value, "Olá");
    EXPECT_EQ(line.options[2].language, "");
    int per_language = 0;
    for (const OptionRow& o : option_table()) per_language += o.per_language;
    EXPECT_EQ(per_language, 3);
    struct Refused {
        std::vector<std::string> args;
        const char* why;
    } refused[] = {
        {{"--output:de", "x"}, "kestro-sfx: --output:de: --output is not given per language\n"},
        {{"--message:", "x"}, "kestro-sfx: --message:: --message needs a language after :\n"},
        {{"--bogus:de", "x"}, "kestro-sfx: unknown option --bogus:de\n"},
    };
    for (const Refused& r : refused) {
        EXPECT_FALSE(parse(Command::build, r.args, line, err)) << r.args[0];
        EXPECT_EQ(err.rfind(r.why, 0), 0u) << err;
    }
}

TEST(Options, OperandsHelpAndOptionsOfOtherCommands) {
    CommandLine line;
    std::string err;
    ASSERT_TRUE(parse(Command::extract, {"a.zip", "--", "--overwrite", "-"}, line, err));
    EXPECT_EQ(line.operands, (std::vector<std::string>{"a.zip", "--overwrite", "-"}));
    EXPECT_TRUE(line.options.empty());
    ASSERT_TRUE(parse(Command::list, {"a.zip", "--help", "--bogus"}, line, err));
    EXPECT_TRUE(line.help);
    EXPECT_FALSE(parse(Command::list, {"--password", "x", "a.zip"}, line, err));
    EXPECT_EQ(err.rfind("kestro-sfx: --password is not an option of list\n", 0), 0u) << err;
    EXPECT_FALSE(parse(Command::build, {"--bogus"}, line, err));
    EXPECT_EQ(err.rfind("kestro-sfx: unknown option --bogus\n", 0), 0u) << err;
    // An alias is one letter: "-qx" is not "-q".
    EXPECT_FALSE(parse(Command::extract, {"-qx"}, line, err));
    EXPECT_EQ(err.rfind("kestro-sfx: unknown option -qx\n", 0), 0u) << err;
}

TEST(Options, EachCommandsHelpListsItsOptions) {
    for (Command command : COMMANDS) {
        SCOPED_TRACE(int(command));
        std::string help = printed([&](std::FILE* out) {
            if (command == Command::none) print_tool_help(out);
            else print_command_help(command, out);
        });
        auto label_of = [](const OptionRow& o) {
            std::string label = std::string(o.name) + (o.per_language ? "[:TAG]" : "");
            if (o.argument) label += std::string(" ") + o.argument;
            return o.alias ? std::string("-") + o.alias + ", " + label : label;
        };
        for (const OptionRow& o : option_table()) {
            std::string label = label_of(o);
            // The label, then the padding before its text, or the line's end when it is long.
            bool listed = help.find("\n  " + label + "  ") != std::string::npos ||
                          help.find("\n  " + label + "\n") != std::string::npos;
            // Two meanings of one name may look alike (--overwrite of build and of extract).
            bool ours = false;
            for (const OptionRow& other : option_table())
                ours |= label_of(other) == label && (other.commands & command_bit(command));
            EXPECT_EQ(listed, ours) << label << "\n" << help;
        }
        for (int code : {SFX_EXIT_OK, SFX_EXIT_FAILED, SFX_EXIT_USAGE})
            EXPECT_NE(help.find("\n  " + std::to_string(code) + "  "), std::string::npos) << help;
    }
}

// The page the tool prints is the page in the tree: a changed option table fails here until
// docs/kestro-sfx.1 is made again with `build/host/kestro-sfx --man > docs/kestro-sfx.1`.
TEST(Options, ManualPageIsTheCommittedOneAndNamesEverything) {
    std::string committed = read_text(std::string(KESTRO_SOURCE_DIR) + "/docs/kestro-sfx.1");
    std::string page = manual_page();
    EXPECT_EQ(page, committed) << "docs/kestro-sfx.1 is not what kestro-sfx --man prints; make "
                                  "it again with build/host/kestro-sfx --man > docs/kestro-sfx.1";
    const char* tool = std::getenv("KESTRO_SFX");
    std::string binary = tool && *tool ? tool : std::string(KESTRO_BINARY_DIR) + "/kestro-sfx";
    FILE* p = popen((binary + " --man").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string from_tool;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) from_tool.append(buffer, n);
    EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
    EXPECT_EQ(from_tool, page);

    for (const OptionRow& o : option_table()) {
        EXPECT_NE(page.find("\\fB" + roff_name(o.name) + "\\fR"), std::string::npos) << o.name;
        if (o.alias) {
            EXPECT_NE(page.find("\\fB\\-" + std::string(1, o.alias) + "\\fR, \\fB" +
                                roff_name(o.name)),
                      std::string::npos)
                << o.name;
        }
    }
    for (int code : {SFX_EXIT_OK, SFX_EXIT_FAILED, SFX_EXIT_USAGE, SFX_EXIT_CANCELLED})
        EXPECT_NE(page.find(".TP\n.B " + std::to_string(code) + "\n"), std::string::npos) << code;
}

// The README's tables of kestro-sfx name every option of the table.
TEST(Options, ReadmeNamesEveryOption) {
    std::string readme = read_text(std::string(KESTRO_SOURCE_DIR) + "/README.md");
    ASSERT_FALSE(readme.empty());
    for (const OptionRow& o : option_table()) {
        EXPECT_NE(readme.find(std::string("`") + o.name), std::string::npos) << o.name;
        if (o.alias) {
            EXPECT_NE(readme.find(std::string("`-") + o.alias), std::string::npos) << o.name;
        }
    }
}

TEST_F(CliTest, UsageErrorsAndHelp) {
    make("cd src && zip -qr ../a.zip .");
    for (const char* args :
         {"", "bogus a.zip", "extract", "extract a.zip b.zip", "extract --bogus a.zip",
          "extract a.zip --overwrite --skip-existing", "extract a.zip -d",
          "extract a.zip --password", "extract a.zip --password ''", "list --password x a.zip",
          "info -d k a.zip", "test a.zip -d k"}) {
        SCOPED_TRACE(args);
        Ran r = k(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: kestro-sfx"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "k"));
    for (const char* args : {"--help", "list --help", "test --help", "extract --help", "info --help"}) {
        SCOPED_TRACE(args);
        Ran r = k(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: kestro-sfx", 0), 0u);
    }
}

}  // namespace
