/*
 * The one RunState, zero at start as a static object.
 */
#include "core/run_state.h"

RunState state;
