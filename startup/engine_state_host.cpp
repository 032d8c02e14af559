/*
 * Resets the engine's globals for hosts that run it many times; ending a use first releases what
 * it holds, then resets.
 */
#include "startup/engine_state.h"
#include "core/abort.h"
#include "core/config_block.h"
#include "core/run_state.h"
#include "platform/host_ui.h"
#include "startup/startup.h"

void engine_state_begin() {
    fill_bytes(&state, 0, sizeof state);
    stub_config = StubConfig{};
    innermost_guard = nullptr;
    host_reset_platform();
}

void engine_state_end() {
    // This must come before the reset, because it frees through the pointers in state, which the
    // reset then zeroes.
    release_run_state();
    engine_state_begin();
}
