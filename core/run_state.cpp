#include "core/run_state.h"

RunState state;

void reset_run_state() { fill_bytes(&state, 0, sizeof state); }
