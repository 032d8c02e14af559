#include "ui/meter_layout.h"

MeterLayout meter_layout(LONG width, LONG height, WORD range, WORD position, LONG text_height) {
    // A range of 0 would divide by zero: it draws as an empty bar.
    if (range == 0) {
        range = 1;
        position = 0;
    }
    MeterLayout layout;
    // Signed 32-bit, rounding toward zero; exact for any width below 32768 pixels.
    LONG fill = width * static_cast<LONG>(position) / static_cast<LONG>(range);
    layout.filled = RECT{0, 0, fill, height};
    layout.rest = RECT{fill, 0, width, height};
    // Centred on the whole control, a quarter of the spare height down (>> floors).
    layout.text_x = width / 2;
    layout.text_y = (height - text_height) >> 2;
    return layout;
}
