// The main window's one state: which job may start from which, a cancel,
// the last box, the reads that wait, and closing for good.
#include <gtest/gtest.h>

#include <vector>

#include "app/window_state.h"

using tarvex::WindowState;
using Mode = WindowState::Mode;
using Next = WindowState::Next;

TEST(WindowState, OneJobAtATimeFromIdleOnly) {
    const Mode jobs[] = {Mode::Reading, Mode::Downloading, Mode::BatchOpen, Mode::Station};
    for (const Mode first : jobs) {
        for (const Mode second : jobs) {
            WindowState state;
            ASSERT_TRUE(state.Start(first));
            EXPECT_FALSE(state.Start(second)) << int(first) << " then " << int(second);
            EXPECT_EQ(state.Current(), first);
            state.End(second == first ? Mode::Idle : second);  // another's end changes nothing
            EXPECT_EQ(state.Current(), first);
            state.End(first);
            EXPECT_TRUE(state.Idle());
        }
    }
    WindowState state;
    EXPECT_FALSE(state.Start(Mode::Cancelling));
    EXPECT_FALSE(state.Start(Mode::Closing));
    EXPECT_FALSE(state.Start(Mode::Idle));
    EXPECT_TRUE(state.Idle());
}

TEST(WindowState, CancelOnceAndTheLastBox) {
    WindowState state;
    EXPECT_FALSE(state.Cancel());  // nothing to cancel
    ASSERT_TRUE(state.Start(Mode::Downloading));
    EXPECT_TRUE(state.Downloading());
    EXPECT_FALSE(state.LastBoxShown());
    EXPECT_TRUE(state.Cancel());
    EXPECT_TRUE(state.CancelAsked());
    EXPECT_TRUE(state.Downloading());
    EXPECT_FALSE(state.Cancel());  // asked already
    state.ShowsLastBox();
    EXPECT_TRUE(state.LastBoxShown());
    state.End(Mode::Downloading);  // a cancelled download ends as a download
    EXPECT_TRUE(state.Idle());
    EXPECT_FALSE(state.LastBoxShown());
    // A read's box is no download's.
    ASSERT_TRUE(state.Start(Mode::Reading));
    state.ShowsLastBox();
    EXPECT_FALSE(state.LastBoxShown());
    EXPECT_FALSE(state.Cancel());
}

TEST(WindowState, ReadsWaitAndAConnectReadTakesARereadsPlace) {
    const struct {
        const char* name;
        std::vector<Next> wanted;
        Next taken;
    } rows[] = {
        {"none", {}, Next::None},
        {"a re-read", {Next::Reread}, Next::Reread},
        {"a connect read", {Next::ConnectRead}, Next::ConnectRead},
        {"re-read, then connect read", {Next::Reread, Next::ConnectRead}, Next::ConnectRead},
        {"connect read, then re-read", {Next::ConnectRead, Next::Reread}, Next::ConnectRead},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WindowState state;
        ASSERT_TRUE(state.Start(Mode::Downloading));
        for (const Next next : row.wanted) {
            state.Want(next);
        }
        EXPECT_EQ(state.TakeNext(), Next::None);  // not while busy
        state.End(Mode::Downloading);
        EXPECT_EQ(state.TakeNext(), row.taken);
        EXPECT_EQ(state.TakeNext(), Next::None);  // once
    }
    // A programmer pulled out: nothing of it waits.
    WindowState state;
    state.Want(Next::Reread);
    state.Forget();
    EXPECT_EQ(state.TakeNext(), Next::None);
}

TEST(WindowState, ClosingIsForGood) {
    WindowState state;
    ASSERT_TRUE(state.Start(Mode::Downloading));
    state.Want(Next::Reread);
    state.Close();
    EXPECT_TRUE(state.Closing());
    EXPECT_FALSE(state.Downloading());
    state.End(Mode::Downloading);  // its job ends while it closes
    EXPECT_TRUE(state.Closing());
    EXPECT_FALSE(state.Start(Mode::Reading));
    state.Want(Next::ConnectRead);
    EXPECT_EQ(state.TakeNext(), Next::None);
}
