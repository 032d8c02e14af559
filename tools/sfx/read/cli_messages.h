// Message boxes of the extractor on a terminal: error and information boxes are printed to
// stderr as they are worded; questions are answered from the command line's choice or from
// the user on a terminal, and printed with the answer taken.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host_ui.h"

namespace sfx {

enum class OverwritePolicy {
    ask,        // ask on a terminal; without one, Cancel
    overwrite,  // Yes (the extractor does not ask when overwrite_all is set)
    skip,       // No
};

// Answers one box, printing it to err. interactive: whether the user can be asked; answers
// are read from in. Returns IDOK, IDYES, IDNO, IDCANCEL, ...
int answer_box(const HostMessageBox& box, OverwritePolicy policy, bool interactive,
               std::FILE* in, std::FILE* err);

// Installs the terminal handler for the extractor's boxes (stdin and stderr; interactive when
// stdin is a terminal).
void install_cli_message_handler(OverwritePolicy policy);

}  // namespace sfx
