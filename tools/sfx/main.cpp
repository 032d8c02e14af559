// kestro-sfx: builds self-extractors and reads them with the extractor's own engine.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/sfx/build/stub_image.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"

namespace sfx {

namespace {

// The options that come without a command: --help, --version, --man.
int run_tool_option(int argc, char** argv) {
    CommandLine line;
    if (!parse_command_line(Command::none, argc, argv, line)) return SFX_EXIT_USAGE;
    if (line.help) {
        print_tool_help(stdout);
        return SFX_EXIT_OK;
    }
    if (line.options.size() != 1 || !line.operands.empty())
        return usage_error(Command::none, "give one of --help, --version and --man, or a command");
    switch (line.options[0].row->id) {
    case OptionId::version: {
        std::string tried;
        std::string stub = default_stub(tried);
        std::printf("kestro-sfx %s\ndefault stub: %s\n", KESTRO_VERSION,
                    stub.empty() ? "none found" : stub.c_str());
        return SFX_EXIT_OK;
    }
    case OptionId::man:
        std::fputs(manual_page().c_str(), stdout);
        return SFX_EXIT_OK;
    default:
        return usage_error(Command::none, "give one of --help, --version and --man, or a command");
    }
}

// The command named first, else an option without a command.
int run_tool(int argc, char** argv) {
    if (argc < 2) return usage_error(Command::none, "no command given");
    if (!std::strcmp(argv[1], "help")) {
        print_tool_help(stdout);
        return SFX_EXIT_OK;
    }
    if (const CommandRow* command = find_command(argv[1])) {
        int status = command->run(argc - 2, argv + 2);
        std::fflush(stdout);
        return status;
    }
    if (argv[1][0] == '-') return run_tool_option(argc - 1, argv + 1);
    return usage_error(Command::none, std::string("unknown command '") + argv[1] + "'");
}

}  // namespace

}  // namespace sfx

int main(int argc, char** argv) { return sfx::run_tool(argc, argv); }
