// A run with no window and no box: SILENT with AUTO. What would be the dialog's work (folder,
// password, one extraction) is done straight away, and the outcome is only the exit code.
#pragma once

// Returns the process exit code (EXIT_DONE, EXIT_FAILED or EXIT_CANCELLED).
int run_silently();
