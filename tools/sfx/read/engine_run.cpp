#include "tools/sfx/read/engine_run.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/abort.h"
#include "core/format.h"
#include "core/run_state.h"
#include "engine/record_walker.h"
#include "platform/host_ui.h"
#include "resources/resources.h"
#include "startup/config.h"
#include "startup/engine_state.h"
#include "startup/startup.h"
#include "tools/sfx/cli.h"
#include "tools/sfx/commands.h"
#include "tools/sfx/progress.h"

namespace sfx {

namespace {

// The reader plays the user at the disk prompts of a set: it puts the folder of the wanted
// disk in drive A: (labelled by its number) and answers OK or Retry; when that disk or its
// volume is not there it says so and gives up, which ends the run.
const DiskSet* disk_set = nullptr;
unsigned disk_in_drive = 0;

// The disk number in a prompt worded by format, whose first placeholder (%1$d) is that number.
bool prompted_disk(const char* format, const std::string& text, unsigned& disk) {
    const char* mark = std::strstr(format, "%1$d");
    if (!mark) return false;
    size_t lead = size_t(mark - format);
    if (text.compare(0, lead, format, lead) != 0) return false;
    disk = 0;
    size_t i = lead;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && disk < 100000; ++i)
        disk = disk * 10 + unsigned(text[i] - '0');
    return i > lead;
}

void insert_disk(unsigned disk) {
    host_map_drive(SET_DRIVE, disk_set->disk_folder(disk), span_label(disk), DRIVE_REMOVABLE);
    disk_in_drive = disk;
}

int answer_set_box(const HostMessageBox& box, OverwritePolicy policy, bool interactive) {
    unsigned disk = 0;
    bool swap = box.type == MB_OKCANCEL &&
                prompted_disk(resource_entry(MSG_INSERT_DISK), box.text, disk);
    bool bad_label = box.type == (MB_ABORTRETRYIGNORE | MB_ICONQUESTION) &&
                     prompted_disk(resource_entry(MSG_BAD_DISK_LABEL), box.text, disk);
    if (!swap && !bad_label) return answer_box(box, policy, interactive, stdin, stderr);
    std::error_code ec;
    std::string problem, where;
    if (disk == disk_in_drive) {
        problem = "disk " + std::to_string(disk) + " is in the drive, but not taken";
    } else if (!std::filesystem::is_directory(disk_set->disk_folder(disk), ec)) {
        problem = "disk " + std::to_string(disk) + " of the set is missing: no folder " +
                  disk_set->disk_folder(disk);
    } else if (!std::filesystem::is_regular_file(disk_set->volume_path(disk), ec)) {
        problem = "disk " + std::to_string(disk) + " of the set has no volume: " +
                  disk_set->volume_path(disk) + " is missing";
    }
    if (!problem.empty()) {
        // The answer ends the run, which then fails.
        fail(SFX_EXIT_FAILED, "", problem);
        return swap ? IDCANCEL : IDABORT;
    }
    insert_disk(disk);
    return swap ? IDOK : IDRETRY;
}

// The run, under the session's one guard: start-up as the stub's, the checks a finished file
// gets before its dialog, the user's choices where the dialog would take them, the extraction.
const EngineInput* run_input = nullptr;
const RunChoices* run_choices = nullptr;
int extraction_code = GUARD_FAILED;

void global_copy(char*& text, const std::string& value) {
    HGLOBAL block = GlobalAlloc(GMEM_ZEROINIT, value.size() + 1);
    text = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    if (text) copy_text(text, value.c_str(), value.size() + 1);
}

void start_and_extract() {
    init_extractor();
    if (run_input->finished_file) {
        if (!verify_entry_point()) fatal_message(resource_entry(MSG_DAMAGED));
        if (stub_config.completion_marker == 0) fatal_message(resource_entry(MSG_INCOMPLETE));
    }
    const RunChoices& choices = *run_choices;
    state.overwrite_all = choices.test_only || choices.policy == OverwritePolicy::overwrite;
    if (choices.has_password) global_copy(state.password, choices.password);
    copy_text(state.target_folder, choices.folder.c_str(), PATH_TEXT);
    extraction_code = run_extraction();
}

// No object with a destructor may live in a frame between a guard and its unwind.
int guarded(void (*work)()) {
    AbortGuard guard;
    guard_begin(&guard);
    if (GUARD_JUMP_SET(guard.context) == 0) work();
    guard_end(&guard);
    return guard.code;
}

}  // namespace

EngineOutcome run_engine(const EngineInput& input, const RunChoices& choices) {
    // The globals as the stub's start-up leaves them before it opens its archive.
    engine_state_begin();
    for (const ServedFile& file : input.served) {
        if (file.descriptor >= 0) host_serve_file(file.path.c_str(), file.descriptor);
        else host_serve_file(file.path.c_str(), file.bytes.data(), file.bytes.size());
    }
    install_cli_message_handler(choices.policy);
    disk_set = input.set;
    disk_in_drive = 0;
    if (disk_set) {
        insert_disk(1);
        bool interactive = isatty(STDIN_FILENO) != 0;
        OverwritePolicy policy = choices.policy;
        host_set_message_handler([policy, interactive](const HostMessageBox& box) {
            return answer_set_box(box, policy, interactive);
        });
    }
    stub_config = input.config;
    state.current_disk = 1;
    allocate_run_texts();
    copy_text(state.own_path, input.own_path.c_str(), PATH_TEXT);
    host_set_discard_output(choices.test_only);
    run_input = &input;
    run_choices = &choices;
    extraction_code = GUARD_FAILED;

    progress_begin(choices.quiet, choices.test_only ? "testing" : "extracting",
                   input.config.total_size);
    host_set_idle_observer([] { progress_update(state.files_done, state.bytes_done); });
    EngineOutcome outcome;
    outcome.guard_code = guarded(start_and_extract);
    if (outcome.guard_code == 0) outcome.guard_code = extraction_code;
    progress_end();

    outcome.files_done = state.files_done;
    if (outcome.guard_code == 0 && !choices.test_only) {
        format_text(state.msg_buffer, MSG_BUFFER_SIZE, resource_entry(MSG_UNZIPPED_OK),
                    (int)state.files_done);
        outcome.done_message = state.msg_buffer;
    }
    engine_state_end();
    disk_set = nullptr;
    run_input = nullptr;
    run_choices = nullptr;
    return outcome;
}

}  // namespace sfx
