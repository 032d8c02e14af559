// Message-box helpers and the abort guards: only the innermost guard is unwound to, with the
// code unchanged, and nothing of the abandoned operation runs afterwards.
#include <gtest/gtest.h>
#include "core/abort.h"
#include "core/run_state.h"
#include "platform/host_ui.h"
#include "startup/engine_state.h"

namespace {

class Abort : public ::testing::Test {
protected:
    void SetUp() override {
        engine_state_begin();
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
    }
    void TearDown() override { engine_state_end(); }
};

// Steps reached, shared with the guarded code (locals would be unreliable after a jump).
int steps;

// Runs body under a guard of its own; returns the code the guard reports.
int guarded(void (*body)()) {
    AbortGuard guard;
    guard_begin(&guard);
    if (GUARD_JUMP_SET(guard.context) == 0) body();
    guard_end(&guard);
    return guard.code;
}

}  // namespace

TEST_F(Abort, EachRaiserReportsItsCodeAndBox) {
    struct Case {
        const char* what;
        void (*raise)();
        int code;
        const char* text;  // nullptr: no box
    };
    const Case cases[] = {
        {"fatal_message", [] { fatal_message("Write error"); }, 2, "Write error"},
        {"header_corrupt", [] { header_corrupt(); }, 2,
         "Kestro Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error"},
        {"abort_silently", [] { abort_silently(); }, 2, nullptr},
        {"cancel at a prompt", [] { unwind(1); }, 1, nullptr},
    };
    state.main_window = (HWND)0x1234;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host_reset_platform();
        host_set_message_handler([](const HostMessageBox&) { return IDOK; });
        static void (*raise)();
        raise = c.raise;
        steps = 0;
        int code = guarded([] {
            ++steps;
            raise();
            ++steps;  // never reached
        });
        EXPECT_EQ(c.code, code);
        EXPECT_EQ(1, steps);
        EXPECT_EQ(nullptr, innermost_guard);
        if (!c.text) {
            EXPECT_TRUE(host_message_log().empty());
            continue;
        }
        ASSERT_EQ(1u, host_message_log().size());
        const HostMessageBox& box = host_message_log()[0];
        EXPECT_EQ(c.text, box.text);
        EXPECT_EQ("Kestro Self-Extractor", box.caption);
        EXPECT_EQ((UINT)MB_ICONERROR, box.type);
        EXPECT_EQ(state.main_window, box.owner);
    }
}

TEST_F(Abort, InnermostGuardOnly) {
    // outer guard -> inner guard -> unwind: only the inner one reports, the outer goes on.
    steps = 0;
    static int inner_code;
    int outer = guarded([] {
        inner_code = guarded([] {
            ++steps;
            unwind(1);
        });
        steps += 10;  // the outer operation continues after the inner guard
    });
    EXPECT_EQ(0, outer);
    EXPECT_EQ(1, inner_code);
    EXPECT_EQ(11, steps);

    // After the inner guard has ended, an unwind reaches the outer one.
    steps = 0;
    outer = guarded([] {
        inner_code = guarded([] { ++steps; });
        fatal_message("after the run");
        steps += 10;
    });
    EXPECT_EQ(2, outer);
    EXPECT_EQ(0, inner_code);
    EXPECT_EQ(1, steps);
    EXPECT_EQ(nullptr, innermost_guard);
}

TEST_F(Abort, AskOkCancel) {
    struct Case {
        int answer;
        bool result;
    };
    state.main_window = (HWND)0x99;
    for (Case c : {Case{IDOK, true}, Case{IDCANCEL, false}}) {
        static int answer;
        answer = c.answer;
        host_set_message_handler([](const HostMessageBox&) { return answer; });
        EXPECT_EQ(c.result, ask_ok_cancel("Insert disk 2"));
    }
    ASSERT_EQ(2u, host_message_log().size());
    EXPECT_EQ((UINT)MB_OKCANCEL, host_message_log()[0].type);  // no icon
    EXPECT_EQ("Kestro Self-Extractor", host_message_log()[0].caption);
    EXPECT_EQ("Insert disk 2", host_message_log()[0].text);
    EXPECT_EQ((HWND)0x99, host_message_log()[0].owner);
}
