// The meter's arithmetic, apart from its window: stored words, font height and the two
// rectangles of one paint.
#pragma once
#include "platform/win.h"

enum : WORD { METER_FIRST_RANGE = 100, METER_FIRST_POSITION = 50 };

// A window word keeps the low 16 bits of the message's wParam.
inline WORD meter_word(WPARAM value) { return static_cast<WORD>(value); }

// The dialogs' 8 points, rounded as the dialog manager rounds them: -11 at 96 pixels per inch,
// -16 at 144, -21 at 192.
inline int meter_font_height(int pixels_per_inch) { return -((pixels_per_inch * 8 + 36) / 72); }

struct MeterLayout {
    RECT filled;  // highlight colour, text in the highlight text colour
    RECT rest;    // the unfilled share, colours the other way round; empty past a full bar
    LONG text_x, text_y;
};

// Client area width x height, text height cy (of "X" in the meter font).
MeterLayout meter_layout(LONG width, LONG height, WORD range, WORD position, LONG text_height);
