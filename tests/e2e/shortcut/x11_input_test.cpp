// The X11 input layer on a private X server: jobs on the display thread with their time limit,
// the keymap following mapping changes, and raw keys and clicks from XTest reaching subscribers.
#include <gtest/gtest.h>

#include "common/thread_name.h"
#include "platform/x11/desktop.h"
#include "platform/x11/display.h"
#include "platform/x11/key_grabs.h"
#include "platform/x11/raw_input.h"
#include "support/wait.h"
#include "support/x11_input.h"
#include "support/x_requests.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/Xproto.h>
#undef Status

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>

namespace {
using namespace corvane::platform::x11;
using test_support::wait_until;
using test_support::xdotool;

class shortcutX11Display : public ::testing::Test {
protected:
    std::shared_ptr<X11Display> open(std::shared_ptr<common::Clock> clock = nullptr) {
        auto d = X11Display::open({.name = x_.display(), .clock = std::move(clock)});
        if (!d) throw std::runtime_error(d.error());
        return *d;
    }
    test_support::Xvfb x_;
};

TEST_F(shortcutX11Display, JobsRunOnTheDisplayThreadAndAnswer) {
    auto display = open();
    EXPECT_EQ(display->run([](Display*) { return common::current_thread_name(); }), "corvane-x11");
    EXPECT_EQ(display->run([](Display* d) { return ScreenCount(d); }), 1);
    EXPECT_TRUE(display->run([](Display*) {}));
    auto failed = display->run([](Display*) -> common::Result<int> { return common::err("step failed"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "step failed") << "a job's own Result comes back as it is";
    // A job that asks the display again runs the inner job at once.
    auto nested = display->run([display](Display*) { return display->run([](Display*) { return 7; }); });
    EXPECT_EQ(nested, 7);

    auto missing = X11Display::open({.name = ":99999", .clock = nullptr});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to open X display ':99999'");
}

TEST_F(shortcutX11Display, AJobThatDoesNotAnswerInTimeGivesTheLimitError) {
    auto clock = std::make_shared<common::FakeClock>();
    auto display = open(clock);
    std::latch release(1);
    display->post([&release](Display*) { release.wait(); });
    auto late = std::async(std::launch::async, [display] { return display->run([](Display*) { return 1; }); });
    ASSERT_TRUE(test_support::wait_for_sleepers(*clock, 1));
    clock->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(late.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock->advance(std::chrono::milliseconds(1));
    auto answer = late.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "X display did not answer within 2s");
    release.count_down();
    EXPECT_EQ(display->run([](Display*) { return 2; }), 2) << "the thread serves again once the job has ended";
}

// A job that must be done (a hold's release, which lets go of the server's keyboards) still runs
// when the display thread reaches it after its caller has stopped waiting; run() leaves such a job
// out, and a release left out kept every keyboard grabbed, the user's keys reaching no window until
// the program ended.
TEST_F(shortcutX11Display, AJobThatMustBeDoneRunsAfterItsCallerStoppedWaiting) {
    auto clock = std::make_shared<common::FakeClock>();
    auto display = open(clock);
    std::latch busy(1);
    display->post([&busy](Display*) { busy.wait(); });
    std::atomic<bool> skipped_ran{false}, kept_ran{false};
    auto skipped = std::async(std::launch::async, [&] { return display->run([&](Display*) { skipped_ran = true; }); });
    ASSERT_TRUE(test_support::wait_for_sleepers(*clock, 1));
    auto kept = std::async(std::launch::async, [&] { return display->run_to_the_end([&](Display*) { kept_ran = true; }); });
    ASSERT_TRUE(test_support::wait_for_sleepers(*clock, 2));
    clock->advance(std::chrono::seconds(2));
    EXPECT_EQ(skipped.get().error(), "X display did not answer within 2s");
    EXPECT_EQ(kept.get().error(), "X display did not answer within 2s");
    busy.count_down();
    EXPECT_TRUE(display->run([](Display*) {})) << "the thread serves again";
    EXPECT_FALSE(skipped_ran.load()) << "a job of run() is left out once its caller has stopped waiting";
    EXPECT_TRUE(kept_ran.load()) << "a job that must be done runs all the same";
}

// A job posted for later runs on the display thread once its time has come on the display's clock,
// not before, and jobs posted meanwhile do not wait for it.
TEST_F(shortcutX11Display, AJobPostedForLaterRunsOnceItsTimeHasCome) {
    auto clock = std::make_shared<common::FakeClock>();
    auto display = open(clock);
    std::atomic<bool> ran{false};
    std::string thread;
    display->post_after(std::chrono::milliseconds(100), [&](Display*) {
        thread = common::current_thread_name();
        ran = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(display->run([](Display*) { return 1; }), 1);
    EXPECT_FALSE(ran.load()) << "it ran before its time";
    clock->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(wait_until([&] { return ran.load(); }));
    EXPECT_EQ(thread, "corvane-x11");
}

// A job posted for later is work that must be done (the key simulator gives keys back with one):
// when the display closes before its time, it runs then, with the connection still open.
TEST_F(shortcutX11Display, AJobPostedForLaterRunsWhenTheDisplayClosesBeforeItsTime) {
    auto display = open(std::make_shared<common::FakeClock>());
    std::atomic<bool> ran{false};
    Atom atom = None;
    display->post_after(std::chrono::hours(1), [&](Display* d) {
        atom = XInternAtom(d, "WM_PROTOCOLS", False);
        ran = true;
    });
    EXPECT_EQ(display->run([](Display*) { return 1; }), 1);
    EXPECT_FALSE(ran.load());
    display.reset();
    EXPECT_TRUE(ran.load());
    EXPECT_NE(atom, Atom(None)) << "the connection was closed before it ran";
}

TEST_F(shortcutX11Display, EventHandlersSeeTheConnectionsEvents) {
    auto display = open();
    std::atomic<int> seen{0};
    auto id = display->add_event_handler([&seen](Display*, XEvent& e) {
        if (e.type == PropertyNotify) ++seen;
    });
    Atom atom = 0;
    ASSERT_TRUE(display->run([&atom](Display* d) {
        atom = XInternAtom(d, "VEMTRA_TEST", False);
        XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
        const unsigned char v = 1;
        XChangeProperty(d, DefaultRootWindow(d), atom, XA_CARDINAL, 8, PropModeReplace, &v, 1);
    }));
    ASSERT_TRUE(wait_until([&] { return seen.load() == 1; }));
    display->remove_event_handler(id);
    ASSERT_TRUE(display->run([atom](Display* d) { XDeleteProperty(d, DefaultRootWindow(d), atom); }));
    ASSERT_TRUE(display->run([](Display* d) { XSync(d, False); }));
    EXPECT_EQ(seen.load(), 1) << "a removed handler is not called again";
}

// The highest keycode that types nothing (0: none).
int spare_keycode(Display* d) {
    int min_kc = 0, max_kc = 0;
    XDisplayKeycodes(d, &min_kc, &max_kc);
    for (int kc = max_kc; kc >= min_kc; --kc) {
        int per = 0;
        KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(kc), 1, &per);
        bool empty = true;
        for (int i = 0; i < per; ++i) empty &= syms[i] == NoSymbol;
        XFree(syms);
        if (empty) return kc;
    }
    return 0;
}

TEST_F(shortcutX11Display, KeymapsFollowAMappingChange) {
    auto display = open();
    auto source = RawInputSource::open({x_.display()});
    ASSERT_TRUE(source) << source.error();
    Display* other = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(other, nullptr);
    const int spare = spare_keycode(other);
    ASSERT_NE(spare, 0);
    const std::uint16_t f20 = 0x83;
    EXPECT_EQ(*display->run([display, f20](Display*) { return display->keymap().keycode_for_vk(f20); }),
              std::nullopt);

    KeySym sym = XK_F20;
    XChangeKeyboardMapping(other, spare, 1, &sym, 1);
    XSync(other, False);
    auto display_finds = [&] {
        auto kc = display->run([display, f20](Display*) { return display->keymap().keycode_for_vk(f20); });
        return kc && *kc == static_cast<unsigned>(spare);
    };
    EXPECT_TRUE(wait_until(display_finds));
    EXPECT_TRUE(wait_until([&] { return (*source)->vk_for_keycode(spare) == f20; }));

    sym = NoSymbol;
    XChangeKeyboardMapping(other, spare, 1, &sym, 1);
    XCloseDisplay(other);
}

// The keyboard mapping changes whenever live typing lends a spare key a character: a change that
// leaves a grabbed chord's key where it was leaves its grab as it is (it was taken again, round
// trips under the lock the user's raw keys wait for), and one that moves the key takes it again.
TEST_F(shortcutX11Display, AMappingChangeRegrabsOnlyTheChordsWhoseKeyMoved) {
    auto display = open();
    auto source = RawInputSource::open({x_.display()});
    ASSERT_TRUE(source) << source.error();
    auto grabs = KeyGrabs::create(display, *source);
    ASSERT_TRUE(grabs) << grabs.error();
    const corvane::platform::KeyChord chord{.ctrl = true, .key = std::uint16_t(0x20)}; // Control+Space
    ASSERT_TRUE((*grabs)->grab(chord, {}));
    const auto ours = display->run([](Display* d) {
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XSync(d, False);
        return w;
    });
    ASSERT_TRUE(ours);
    Display* other = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(other, nullptr);
    const int spare = spare_keycode(other);
    ASSERT_NE(spare, 0);
    const int space = XKeysymToKeycode(other, XK_space);
    // Maps the key to the keysym (the space bar's or F20's) and waits until the display has seen
    // the change; a key mapped to nothing is not waited for.
    auto map = [&](int kc, KeySym sym) {
        XChangeKeyboardMapping(other, kc, 1, &sym, 1);
        XSync(other, False);
        if (sym == NoSymbol) return true;
        const std::uint16_t vk = sym == XK_space ? 0x20 : 0x83;
        return wait_until([&] {
            auto seen = display->run([display, vk](Display*) { return display->keymap().keycode_for_vk(vk); });
            return seen && *seen == static_cast<unsigned>(kc);
        });
    };
    // The grabs follow a change on the display's thread as it takes in the change: once its keymap
    // has the change, they have followed it too (and a sync sends what they asked).
    auto grab_requests_while = [&](const std::function<void()>& change) {
        return test_support::requests_of(x_.display(), *ours, {X_GrabKey, X_UngrabKey}, [&] {
            change();
            ASSERT_TRUE(display->run([](Display* d) { XSync(d, False); }));
        });
    };
    EXPECT_EQ(grab_requests_while([&] { ASSERT_TRUE(map(spare, XK_F20)); }), 0u) << "a spare key lent a character";
    EXPECT_GT(grab_requests_while([&] {
                  ASSERT_TRUE(map(space, NoSymbol));
                  ASSERT_TRUE(map(spare, XK_space));
              }),
              0u)
        << "the space bar moved to another key";
    map(spare, NoSymbol);
    map(space, XK_space);
    XCloseDisplay(other);
}

struct Recorded {
    RawInputEvent event;
    PressedKeys down;
};

class Recorder {
public:
    RawInputSource::Subscriber subscriber() {
        return [this](const RawInputEvent& e, const PressedKeys& down) {
            std::lock_guard lock(mu_);
            events_.push_back({e, down});
        };
    }
    std::vector<Recorded> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::size_t size() { return events().size(); }

private:
    std::mutex mu_;
    std::vector<Recorded> events_;
};

class shortcutRawInput : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = RawInputSource::open({x_.display()});
        ASSERT_TRUE(s) << s.error();
        source_ = *s;
    }
    test_support::Xvfb x_;
    std::shared_ptr<RawInputSource> source_;
};

TEST_F(shortcutRawInput, KeysFromXTestReachEverySubscriberInOrder) {
    Recorder a, b;
    auto sub_a = source_->subscribe(a.subscriber());
    auto sub_b = source_->subscribe(b.subscriber());
    ASSERT_EQ(xdotool(x_.display(), {"key", "ctrl+shift+u"}), 0);
    ASSERT_TRUE(wait_until([&] { return a.size() == 6 && b.size() == 6; }));
    const auto events = a.events();
    std::vector<std::pair<std::uint16_t, bool>> seen;
    for (const auto& r : events) {
        EXPECT_EQ(r.event.kind, RawInputEvent::Kind::Key);
        EXPECT_TRUE(r.event.injected) << "XTest input is marked as synthetic";
        EXPECT_FALSE(r.event.repeat);
        EXPECT_EQ(r.event.source_device, events[0].event.source_device);
        EXPECT_EQ(r.down.test(r.event.code), r.event.pressed) << "the set holds the key while it is down";
        seen.emplace_back(r.event.vk, r.event.pressed);
    }
    const std::vector<std::pair<std::uint16_t, bool>> presses(seen.begin(), seen.begin() + 3);
    EXPECT_EQ(presses, (std::vector<std::pair<std::uint16_t, bool>>{{0xA2, true}, {0xA0, true}, {0x55, true}}));
    EXPECT_EQ(events[2].down.count(), 3u) << "ctrl, shift and u are down together";
    EXPECT_EQ(events.back().down.count(), 0u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(b.events()[i].event.code, events[i].event.code);

    sub_a.reset();
    ASSERT_EQ(xdotool(x_.display(), {"key", "b"}), 0);
    ASSERT_TRUE(wait_until([&] { return b.size() == 8; }));
    EXPECT_EQ(a.size(), 6u) << "an ended subscription gets nothing more";
}

TEST_F(shortcutRawInput, APressOfAKeyThatIsDownIsARepeatAndASecondReleaseIsDropped) {
    Recorder r;
    auto sub = source_->subscribe(r.subscriber());
    for (const char* step : {"keydown", "keydown", "keyup", "keyup"}) ASSERT_EQ(xdotool(x_.display(), {step, "a"}), 0);
    ASSERT_EQ(xdotool(x_.display(), {"key", "b"}), 0); // a marker after the second release
    ASSERT_TRUE(wait_until([&] { return r.size() >= 5; }));
    const auto events = r.events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_TRUE(events[0].event.pressed && !events[0].event.repeat);
    EXPECT_TRUE(events[1].event.pressed && events[1].event.repeat);
    EXPECT_FALSE(events[2].event.pressed);
    EXPECT_EQ(events[3].event.vk, 0x42) << "the second release of a was dropped";
    EXPECT_FALSE(source_->pressed_keys().any());
}

// The user's keyboard and the synthetic device keep separate accounts: the program typing a space
// while the user holds the space bar neither makes its press a repeat nor swallows the user's
// release.
TEST_F(shortcutRawInput, TheUsersKeysAreTheirOwnAndASyntheticReleaseLeavesTheUsersKeyDown) {
    Recorder r;
    auto sub = source_->subscribe(r.subscriber());
    test_support::UserKeyboard kb(x_.display());
    kb.key_down("space");
    ASSERT_TRUE(wait_until([&] { return r.size() == 1; }));
    ASSERT_EQ(xdotool(x_.display(), {"key", "space"}), 0);
    ASSERT_TRUE(wait_until([&] { return r.size() == 3; }));
    EXPECT_TRUE(source_->pressed_keys().test(r.events()[0].event.code)) << "the user still holds it";
    kb.key_up("space");
    kb.key("b"); // a marker
    ASSERT_TRUE(wait_until([&] { return r.size() >= 6; }));
    const auto events = r.events();
    ASSERT_EQ(events.size(), 6u);
    const std::vector<std::pair<bool, bool>> seen = {
        {events[0].event.injected, events[0].event.pressed}, {events[1].event.injected, events[1].event.pressed},
        {events[2].event.injected, events[2].event.pressed}, {events[3].event.injected, events[3].event.pressed}};
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, true}, {true, true}, {true, false}, {false, false}}))
        << "the user's press, the synthetic press and release, the user's release";
    EXPECT_FALSE(events[1].event.repeat) << "a synthetic press is not a repeat of the user's";
    EXPECT_NE(events[0].event.source_device, events[1].event.source_device);
    EXPECT_EQ(events[4].event.vk, 0x42);
    EXPECT_FALSE(source_->pressed_keys().any());
}

// The keys the program's keyboard simulator sends are its own (whatever the piece: text or a run
// of keys); another program's keys through the same XTEST device are injected but the user's, and
// those of the user's keyboard are neither.
TEST_F(shortcutRawInput, OnlyTheProgramsOwnKeysAreMarkedItsOwn) {
    Recorder r;
    auto sub = source_->subscribe(r.subscriber());
    auto display = X11Display::open({.name = x_.display(), .clock = nullptr});
    ASSERT_TRUE(display) << display.error();
    auto sim = make_key_sim(*display, nullptr, source_);
    test_support::UserKeyboard kb(x_.display());
    ASSERT_TRUE(sim->text("a"));
    ASSERT_EQ(xdotool(x_.display(), {"key", "b"}), 0);
    kb.key("c");
    const corvane::platform::KeyStroke own[] = {{0x44, corvane::platform::KeyDirection::Click}};
    ASSERT_TRUE(sim->keys(own));
    ASSERT_EQ(xdotool(x_.display(), {"key", "e"}), 0);
    ASSERT_TRUE(wait_until([&] { return r.size() >= 10; }));
    std::vector<std::tuple<std::uint16_t, bool, bool, bool>> seen; // vk, pressed, injected, own
    for (const auto& e : r.events()) seen.emplace_back(e.event.vk, e.event.pressed, e.event.injected, e.event.own);
    EXPECT_EQ(seen, (std::vector<std::tuple<std::uint16_t, bool, bool, bool>>{
                        {0x41, true, true, true}, {0x41, false, true, true},     // the program's text
                        {0x42, true, true, false}, {0x42, false, true, false},   // xdotool
                        {0x43, true, false, false}, {0x43, false, false, false}, // the user's keyboard
                        {0x44, true, true, true}, {0x44, false, true, true},     // the program's run of keys
                        {0x45, true, true, false}, {0x45, false, true, false}}));
    for (const auto& e : r.events()) EXPECT_EQ(is_user_key(e.event), !e.event.own);
}

TEST_F(shortcutRawInput, ButtonPressesCarryTheButtonAndTheSyntheticMark) {
    Recorder r;
    auto sub = source_->subscribe(r.subscriber());
    ASSERT_EQ(xdotool(x_.display(), {"click", "3"}), 0);
    ASSERT_TRUE(wait_until([&] { return r.size() == 1; }));
    const auto e = r.events()[0].event;
    EXPECT_EQ(e.kind, RawInputEvent::Kind::Button);
    EXPECT_EQ(e.code, 3u);
    EXPECT_TRUE(e.pressed);
    EXPECT_TRUE(e.injected);
}

} // namespace
