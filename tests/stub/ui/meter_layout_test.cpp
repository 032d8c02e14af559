// The meter's arithmetic: stored words, the filled and rest rectangles, the text position and
// the font height.
#include <gtest/gtest.h>

#include "core/abort.h"
#include "core/run_state.h"
#include "platform/host_ui.h"
#include "startup/engine_state.h"
#include "ui/meter_layout.h"

namespace {

class Meter : public ::testing::Test {
protected:
    // Each case starts from fresh engine state and releases it afterwards.
    void SetUp() override { engine_state_begin(); }
    void TearDown() override { engine_state_end(); }
};

// RECT has no equality operator, so the four edges are compared one by one.
bool same_rect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

TEST_F(Meter, Layout) {
    struct Case {
        const char* name;
        LONG width, height;
        WPARAM range, position;  // as sent; the window words keep the low 16 bits
        LONG text_height;
        LONG fill;  // right edge of the filled share
        LONG text_x, text_y;
    } cases[] = {
        {"never set: half", 218, 20, METER_FIRST_RANGE, METER_FIRST_POSITION, 13, 109, 109, 1},
        {"range 0: empty", 218, 20, 0, 30, 13, 0, 109, 1},
        {"position 0", 218, 20, 100, 0, 13, 0, 109, 1},
        {"position == range", 218, 20, 100, 100, 13, 218, 109, 1},
        {"position > range", 218, 20, 100, 150, 13, 327, 109, 1},
        {"rounds toward zero", 218, 20, 3, 1, 13, 72, 109, 1},
        {"full 16-bit words", 218, 20, 0xFFFF, 0xFFFE, 13, 217, 109, 1},
        {"high bits dropped", 218, 20, 0x10064, 0x20019, 13, 54, 109, 1},
        {"range 0x30000 is 0", 218, 20, 0x30000, 0x10, 13, 0, 109, 1},
        {"odd width, quarter of the spare height", 219, 28, 4, 1, 11, 54, 109, 4},
        {"text taller than the bar: floor", 218, 10, 2, 1, 13, 109, 109, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fill is width·position/range, truncated: 218·1/3 = 72.67 gives 72, and 100/25 after
        // the high bits are dropped gives 54. It is not capped at the width (150 of 100 gives
        // 327). A range of 0 gives 0. text_x is width/2, so 219 gives 109. text_y is the floor of
        // a quarter of (height − text height): (28−11)/4 = 4, and (10−13)/4 = −0.75 gives −1.
        MeterLayout layout = meter_layout(c.width, c.height, meter_word(c.range),
                                          meter_word(c.position), c.text_height);
        EXPECT_TRUE(same_rect(layout.filled, RECT{0, 0, c.fill, c.height}));
        // The rest rectangle begins where the filled one ends.
        EXPECT_TRUE(same_rect(layout.rest, RECT{c.fill, 0, c.width, c.height}));
        EXPECT_EQ(layout.text_x, c.text_x);
        EXPECT_EQ(layout.text_y, c.text_y);
    }
}

TEST_F(Meter, FontHeight) {
    struct Case {
        int pixels_per_inch, height;
    } cases[] = {{96, -11}, {120, -13}, {72, -8}, {100, -11}, {144, -16}, {192, -21}, {0, 0}};
    // The results are eight points scaled to the pixel density, rounded to nearest and negated: 96
    // gives 10.67 and so −11, and 120 gives 13.33 and so −13. A density of 0 gives 0.
    for (const Case& c : cases) EXPECT_EQ(meter_font_height(c.pixels_per_inch), c.height)
        << c.pixels_per_inch << " dpi";
}
