// kestro-sfx: builds self-extractors and reads them with the extractor's own engine.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/sfx/commands.h"

namespace {

const char* const USAGE =
    "usage: kestro-sfx COMMAND [ARGS]\n"
    "Commands:\n"
    "  build    make a self-extractor from the stub and files or a ZIP archive\n"
    "  list     list the entries of a self-extractor or ZIP archive\n"
    "  test     run the self-checks and check every entry's CRC, writing nothing\n"
    "  extract  extract every entry as the self-extractor does\n"
    "  info     show the configuration block and header texts of a self-extractor\n"
    "Run 'kestro-sfx COMMAND --help' for the options of a command;\n"
    "'kestro-sfx --version' (or -V) shows the version and the default stub.\n"
    "Exit status: 0 success, 1 a message of the extractor ended the run or the input was\n"
    "refused, 2 usage error, 3 cancelled (Cancel at the overwrite question).\n";

struct Command {
    const char* name;
    int (*run)(int, char**);
};

}  // namespace

int main(int argc, char** argv) {
    static const Command commands[] = {
        {"build", cmd_build}, {"list", cmd_list}, {"test", cmd_test},
        {"extract", cmd_extract}, {"info", cmd_info},
    };
    if (argc < 2) {
        std::fprintf(stderr, "%s", USAGE);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        std::printf("%s", USAGE);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-V")) {
        std::string tried;
        std::string stub = default_stub(tried);
        std::printf("kestro-sfx %s\ndefault stub: %s\n", KESTRO_VERSION,
                    stub.empty() ? "none found" : stub.c_str());
        return 0;
    }
    for (const Command& c : commands)
        if (!std::strcmp(argv[1], c.name)) {
            int status = c.run(argc - 2, argv + 2);
            std::fflush(stdout);
            return status;
        }
    std::fprintf(stderr, "kestro-sfx: unknown command '%s'\n%s", argv[1], USAGE);
    return 2;
}
