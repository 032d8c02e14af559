// The engine's state in a host process (the tool, the tests, the fuzz targets), which runs the
// engine many times: each use begins where a fresh stub process begins and ends by handing back
// everything it held, so that nothing of one use reaches the next. The stub needs neither: its
// state starts zero with the process and goes with it.
#pragma once

// The run state, the configuration block and the chain of guards zero, and the host layer as
// a process finds it: no box, answer, served file, drive or setting left from before.
void engine_state_begin();
// Closes the files and frees the blocks the run state holds (release_run_state), then leaves
// everything as engine_state_begin does.
void engine_state_end();
