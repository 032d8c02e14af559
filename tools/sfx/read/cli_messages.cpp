/*
 * Turns the extractor's message boxes into terminal text. answer_box picks the choices from the
 * box type's button bits and prints the box to err. It then reads a key from in, or takes the
 * cautious fallback when no one can be asked or input ends. install_cli_message_handler binds it
 * to stdin and stderr.
 */
#include "tools/sfx/read/cli_messages.h"

#include <unistd.h>

#include <cctype>

namespace sfx {

namespace {

struct Choice {
    char key;
    const char* name;
    int answer;
};

const char* answer_name(int answer) {
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
    }
}

// Reads answers until one of the choices is given; end of input takes the fallback.
int ask(const std::string& text, const std::vector<Choice>& choices, int fallback, std::FILE* in,
        std::FILE* err) {
    for (;;) {
        std::fprintf(err, "%s [", text.c_str());
        for (size_t i = 0; i < choices.size(); ++i)
            std::fprintf(err, "%s%c=%s", i ? ", " : "", choices[i].key, choices[i].name);
        std::fprintf(err, "] ");
        std::fflush(err);
        char line[64];
        if (!std::fgets(line, sizeof line, in)) {
            std::fprintf(err, "-> %s\n", answer_name(fallback));
            return fallback;
        }
        // Only the first character, lowercased, is compared; an empty line or an unknown key
        // repeats the question.
        char key = (char)std::tolower((unsigned char)line[0]);
        for (const Choice& c : choices)
            if (key == c.key) return c.answer;
    }
}

}  // namespace

int answer_box(const HostMessageBox& box, OverwritePolicy policy, bool interactive,
               std::FILE* in, std::FILE* err) {
    std::vector<Choice> choices;
    int fallback = IDOK;
    // The low four bits of a Win32 box type select the buttons; icon bits such as MB_ICONQUESTION
    // are dropped.
    switch (box.type & 0xF) {
    case MB_YESNOCANCEL:
        // The only Yes/No/Cancel box of a run is the overwrite question.
        if (policy != OverwritePolicy::ask) {
            int answer = policy == OverwritePolicy::skip ? IDNO : IDYES;
            std::fprintf(err, "%s -> %s\n", box.text.c_str(), answer_name(answer));
            return answer;
        }
        choices = {{'y', "Yes", IDYES}, {'n', "No", IDNO}, {'c', "Cancel", IDCANCEL}};
        fallback = IDCANCEL;
        break;
    case MB_YESNO:
        choices = {{'y', "Yes", IDYES}, {'n', "No", IDNO}};
        fallback = IDNO;
        break;
    case MB_OKCANCEL:
        choices = {{'o', "OK", IDOK}, {'c', "Cancel", IDCANCEL}};
        fallback = IDCANCEL;
        break;
    case MB_ABORTRETRYIGNORE:
        choices = {{'a', "Abort", IDABORT}, {'r', "Retry", IDRETRY}, {'i', "Ignore", IDIGNORE}};
        fallback = IDABORT;
        break;
    // Boxes that only have OK are printed and answered OK.
    default:
        std::fprintf(err, "%s\n", box.text.c_str());
        return IDOK;
    }
    // Without a terminal the fallback is taken: Cancel, No or Abort.
    if (interactive) return ask(box.text, choices, fallback, in, err);
    std::fprintf(err, "%s -> %s\n", box.text.c_str(), answer_name(fallback));
    return fallback;
}

void install_cli_message_handler(OverwritePolicy policy) {
    // Whether stdin is a terminal is checked once, at install, and kept in the handler.
    bool interactive = isatty(STDIN_FILENO) != 0;
    host_set_message_handler([policy, interactive](const HostMessageBox& box) {
        return answer_box(box, policy, interactive, stdin, stderr);
    });
}

}  // namespace sfx
