// The decoder's two ends: it takes its input through next_byte and hands its output to
// flush_window, and reaches nothing else of the program. The archive input and the entry
// output (the sink) define them.
#pragma once
#include "platform/win.h"

// Delivers the next byte of the current stream into *cell and returns 8, or returns 0 and leaves
// the cell alone when the stream's data is used up.
int next_byte(WORD* cell);

enum FlushKind {
    FLUSH_START,  // a stream begins (count 0): only where its output goes is asked for
    FLUSH_FULL,   // window_pos reached window_end; the stream goes on
    FLUSH_END,    // the stream has ended
};

// The decoder writes at state.window_base + state.window_pos and calls this when window_pos
// reaches state.window_end, at the start and at the end of a stream, with count = window_pos.
// The sink takes the bytes from window_done up to count and sets the three fields for what
// follows. The 32768 bytes before the write position are the decoder's history; where they lie
// before window_base, they are the tail of state.window (the ring window, or in memory mode
// what an earlier stream left there).
void flush_window(UINT count, FlushKind kind);
