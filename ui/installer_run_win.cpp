// Installer mode around the extraction.
#include "core/abort.h"
#include "core/config_block.h"
#include "core/format.h"
#include "core/log.h"
#include "core/run_state.h"
#include "launch/installer.h"
#include "resources/resources.h"
#include "ui/installer_run.h"
#include "ui/target_folder.h"

// Installer mode is nothing but the SFX_INSTALLER bit of the stub's configuration flags.
bool installer_mode() { return (stub_config.flags & SFX_INSTALLER) != 0; }

// Makes a new folder under the default folder, seeded with the tick count mixed with the process
// id shifted 16 bits up; when either step fails, a box is shown and the caller ends the run.
bool make_fresh_folder() {
    char parent[PATH_TEXT];
    if (default_folder(parent) &&
        make_install_folder(state.target_folder, parent,
                            GetTickCount() ^ (GetCurrentProcessId() << 16)))
        return true;
    show_box(state.main_window, resource_entry(MSG_INSTALL_FOLDER_FAILED), CAPTION, MB_ICONHAND);
    return false;
}

// A box only when not one thing of the folder could be removed.
static void remove_fresh_folder() {
    RemovalCount count = remove_install_folder(state.target_folder);
    log_line(LOG_REMOVED, state.target_folder, count.removed, count.left);
    // Partial removal stays silent because the log line already has both counts.
    if (count.removed == 0 && count.left != 0) {
        format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_INSTALL_FOLDER_KEPT),
                    state.target_folder);
        show_box(state.main_window, state.msg_buffer, CAPTION, MB_ICONHAND);
    }
}

DWORD finish_installer(int extraction_result) {
    // After a failed extraction the post-extraction command never runs; only the folder is
    // cleared.
    if (extraction_result != 0) {
        remove_fresh_folder();
        return exit_code_for(extraction_result);
    }
    // Stays EXIT_FAILED unless run_and_wait writes the command's own code.
    DWORD code = EXIT_FAILED;
    RunOutcome outcome =
        run_and_wait(state.post_command, state.post_params, state.target_folder, &code);
    // A program that may still be running keeps its files.
    if (outcome != RUN_NOT_AWAITED) remove_fresh_folder();
    // Only a command that ran to its end passes on its exit code.
    return outcome == RUN_ENDED ? code : EXIT_FAILED;
}
