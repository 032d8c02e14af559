// Control numbers of the two dialog templates. resources/dialogs.txt names the controls by these
// names and tools/resgen.py reads their numbers from here, so each is written once.
#pragma once

enum : int {
    // main
    UNZIP_BUTTON = 1,  // IDOK: Enter presses it
    CLOSE_BUTTON = 2,  // IDCANCEL: Esc presses it
    INTRODUCTION = 101,
    OVERWRITE_BOX = 102,
    POST_COMMAND_TEXT = 103,
    HELP_BUTTON = 104,
    FOLDER_LABEL = 105,
    FOLDER_FIELD = 106,
    STATUS_LINE = 109,
    POST_COMMAND_BOX = 111,
    ABOUT_BUTTON = 112,
    RUN_KESTRO_BUTTON = 113,
    BROWSE_BUTTON = 115,
    METER_CONTROL = 201,
    // password
    PASSWORD_PROMPT = 401,
    PASSWORD_FIELD = 402,
    PASSWORD_OK = 1,
    PASSWORD_CANCEL = 2,
};
