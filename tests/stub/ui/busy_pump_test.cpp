// The message pump that runs between two writes of an extraction run.
#include "engine/run_hooks.h"
#include "engine_fixture.h"

using namespace engine_fixture;

namespace {

// Fake window handles. DIALOG becomes the main window and BUTTON its child, so only OTHER lies
// outside the dialog, and input on OTHER is dropped without a question.
const HWND DIALOG = reinterpret_cast<HWND>(0x100);
const HWND BUTTON = reinterpret_cast<HWND>(0x101);
const HWND OTHER = reinterpret_cast<HWND>(0x200);

class BusyPump : public EngineTest {
protected:
    // Input counts as the dialog's when it targets the main window or a window whose parent is the
    // main window. SetUp links BUTTON to DIALOG for that reason.
    void SetUp() override {
        EngineTest::SetUp();
        state.main_window = DIALOG;
        host_set_parent(BUTTON, DIALOG);
    }
    static void queue(HWND window, UINT message, LPARAM lparam = 0) {
        host_queue_message(MSG{window, message, 0, lparam, 0, {}});
    }
};

}  // namespace

// With nothing queued, busy_pump asks nothing and returns false, which means go on with the run.
TEST_F(BusyPump, EmptyQueueReturnsAtOnce) {
    EXPECT_FALSE(busy_pump());
    EXPECT_TRUE(host_message_log().empty());
}

TEST_F(BusyPump, InputOnTheDialogAsksToAbort) {
    struct Case {
        HWND window;
        UINT message;
        LPARAM lparam;
    } inputs[] = {
        {DIALOG, WM_LBUTTONDOWN, 0},          {BUTTON, WM_LBUTTONDOWN, 0},
        {DIALOG, WM_LBUTTONDBLCLK, 0},        {DIALOG, WM_NCLBUTTONDOWN, 0},
        {DIALOG, WM_NCLBUTTONDBLCLK, 0},      {BUTTON, WM_KEYDOWN, 0},
        {DIALOG, WM_VKEYTOITEM, 0},           {DIALOG, WM_CHAR, (LPARAM)0x80000000u},
    };
    // Each input is tried with both answers. A WM_CHAR asks only when bit 31 of its lparam is set;
    // the same message with bit 31 clear is dropped in the next test.
    for (const auto& in : inputs) {
        for (int answer : {IDYES, IDNO}) {
            SCOPED_TRACE(::testing::Message() << std::hex << in.message << " " << answer);
            // Resetting the platform empties the queue and the logs, and it also forgets the
            // parent link, so BUTTON must be tied to DIALOG again.
            host_reset_platform();
            host_set_parent(BUTTON, DIALOG);
            script_answers({answer});
            queue(in.window, in.message, in.lparam);
            // Yes returns true, which is the request to abort; No returns false.
            EXPECT_EQ(answer == IDYES, busy_pump());
            ASSERT_EQ(1u, host_message_log().size());
            const auto& box = host_message_log()[0];
            EXPECT_EQ("Abort unzip operation?", box.text);
            EXPECT_EQ("Kestro Self-Extractor", box.caption);
            EXPECT_EQ(DIALOG, box.owner);
            // 0x124 is MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, so No is the default button.
            EXPECT_EQ(0x124u, box.type);
            // The input that raised the question is used up, not passed on to the dialog.
            EXPECT_TRUE(host_dispatched_messages().empty());
        }
    }
}

// Dropped without a question and without reaching any window.
TEST_F(BusyPump, DropsCharactersMovesAndForeignInput) {
    queue(DIALOG, WM_CHAR, 0x001E0001);  // bit 31 clear: the usual character message
    queue(DIALOG, WM_MOUSEMOVE);
    queue(DIALOG, WM_SETCURSOR);
    queue(DIALOG, WM_NCMOUSEMOVE);
    queue(OTHER, WM_LBUTTONDOWN);
    queue(OTHER, WM_KEYDOWN);
    EXPECT_FALSE(busy_pump());
    EXPECT_TRUE(host_message_log().empty());
    EXPECT_TRUE(host_dispatched_messages().empty());
}

// Messages that are not input, including right clicks, key releases and system keys, are
// dispatched in queue order. The left click stops the pump after its question, so the timer queued
// behind it waits.
TEST_F(BusyPump, OtherMessagesAreDispatchedAndQueuedOnesWaitAfterAQuestion) {
    const UINT WM_RBUTTONDOWN = 0x0204, WM_KEYUP = 0x0101, WM_SYSKEYDOWN = 0x0104;
    queue(DIALOG, WM_TIMER);
    queue(BUTTON, WM_RBUTTONDOWN);
    queue(DIALOG, WM_KEYUP);
    queue(DIALOG, WM_SYSKEYDOWN);
    queue(DIALOG, WM_LBUTTONDOWN);
    queue(DIALOG, WM_TIMER);
    script_answers({IDNO});
    EXPECT_FALSE(busy_pump());
    EXPECT_EQ(1u, host_message_log().size());
    // Four are dispatched: the timer, the right click, the key release and the system key. The
    // click itself is not dispatched.
    ASSERT_EQ(4u, host_dispatched_messages().size());
    EXPECT_EQ((UINT)WM_SYSKEYDOWN, host_dispatched_messages()[3].message);
    // The timer behind the click stays queued until the next call.
    EXPECT_FALSE(busy_pump());
    ASSERT_EQ(5u, host_dispatched_messages().size());
    EXPECT_EQ((UINT)WM_TIMER, host_dispatched_messages()[4].message);
}
