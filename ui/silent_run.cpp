#include "ui/silent_run.h"
#include "core/abort.h"
#include "core/log.h"
#include "core/run_state.h"
#include "engine/record_walker.h"
#include "ui/target_folder.h"

int run_silently() {
    // The folder as the dialog would have shown it, then the checks of its Unzip button.
    settle_target_folder();
    if (!state.target_folder[0]) return EXIT_FAILED;
    // Nobody can type the password.
    if (state.encrypted) {
        log_line(LOG_NO_PASSWORD);
        return EXIT_FAILED;
    }

    state.bytes_done = 0;
    state.bytes_at_last_meter = 0;
    state.files_done = 0;
    return exit_code_for(run_extraction());
}
