// Text for a control that takes none (a text view with editing off, a page's plain text): such a
// control fetches a paste and changes nothing, so the delivery asks the accessibility layer first
// and hands the text back where it says the control is not editable; where it cannot tell, the
// text goes out as before. One rule for a dictation (pasted, typed, typed live) and for a cleaned
// or reviewed selection pasted back.
#include "delivery/clipboard.h"
#include "delivery/field_injector.h"
#include "delivery/paste_transcription.h"
#include "delivery/uia.h"
#include "support/delivery_rig.h"

#include <gtest/gtest.h>

using namespace corvane;
using test_support::DeliveryRig;
using Mode = test_support::FakeDesktop::AutomationMode;

TEST(readOnlyTargets, ADictationForAControlThatTakesNoTextIsHandedBackWhole) {
    struct Row {
        const char* what;
        PasteMethod method;
        bool accessible; // the accessibility layer can tell
        const char* on_clipboard;
    } rows[] = {
        {"pasted", PasteMethod::CtrlV, true, "Dear [name], see you"},
        {"typed", PasteMethod::Direct, true, "Dear [name], see you"},
        {"terminal's chord", PasteMethod::ShiftInsert, true, "Dear [name], see you"},
        {"pasted, nobody can tell", PasteMethod::CtrlV, false, ""},
        {"typed, nobody can tell", PasteMethod::Direct, false, ""},
    };
    for (const auto& r : rows) {
        DeliveryRig rig;
        rig.change_settings([&](AppSettings& s) {
            s.paste_method = r.method;
            s.field_auto_jump = true;
        });
        rig.fake->set_clipboard_text("previous");
        rig.fake->set_control(rig.editor, "It says: ");
        rig.fake->set_read_only(rig.editor, true);
        if (!r.accessible) rig.fake->set_automation_mode(Mode::Unsupported);
        auto out = paste_transcription(rig.app(), "Dear [name], see you", {}, rig.editor);
        ASSERT_TRUE(out) << r.what << ": " << out.error();
        EXPECT_EQ(out->on_clipboard, r.on_clipboard) << r.what;
        EXPECT_FALSE(out->partly_delivered) << r.what;
        EXPECT_EQ(rig.fake->text(rig.editor), "It says: ") << r.what;
        if (!r.accessible) continue;
        EXPECT_EQ(out->why, HandedBack::ReadOnly) << r.what;
        EXPECT_EQ(rig.fake->clipboard_text(), r.on_clipboard) << r.what;
        EXPECT_TRUE(rig.fake->key_log().empty()) << r.what << ": keys went to the window";
        EXPECT_TRUE(rig.fake->typed().empty()) << r.what;
        EXPECT_FALSE(rig.record()) << r.what;
    }
}

TEST(readOnlyTargets, AnEditableControlGetsTheTextAsBefore) {
    DeliveryRig rig;
    rig.change_settings([](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; });
    rig.fake->set_clipboard_text("previous");
    auto out = paste_transcription(rig.app(), "Dear [name]", {}, rig.editor);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->on_clipboard, "");
    EXPECT_EQ(rig.fake->text(rig.editor), "Dear [name]");
    EXPECT_EQ(rig.fake->clipboard_text(), "previous");
}

// Live typing asks once per dictation, at its first text: none of that dictation goes out, the
// flush hands all of it back, and the next dictation (into a control that takes text) types again.
TEST(readOnlyTargets, LiveTypingIntoAControlThatTakesNoTextHandsItAllBack) {
    DeliveryRig rig;
    rig.fake->set_read_only(rig.editor, true);
    auto injector = ensure_field_injector(rig.app());
    ASSERT_TRUE(injector);
    queue_injector_type(*injector, "one ", 0, rig.editor);
    queue_injector_paste(*injector, "[P] ", rig.editor);
    queue_injector_type(*injector, "two", 1, rig.editor);
    auto flushed = flush_field_injector(rig.app(), *injector);
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(flushed->undelivered, "one [P] two");
    EXPECT_FALSE(flushed->some_arrived);
    EXPECT_EQ(flushed->stop, LiveTypingEnd::Stop::ReadOnly);
    EXPECT_TRUE(rig.fake->key_log().empty());
    EXPECT_TRUE(rig.fake->typed().empty());

    rig.fake->set_read_only(rig.editor, false);
    queue_injector_type(*injector, "three", 0, rig.editor);
    flushed = flush_field_injector(rig.app(), *injector);
    ASSERT_TRUE(flushed) << flushed.error();
    EXPECT_EQ(flushed->undelivered, "");
    EXPECT_EQ(rig.fake->text(rig.editor), "three");
}

// The cleaned (or reviewed) text pasted back over the selection: kept on the clipboard with the
// not-taken failure the callers show the hint for, and no chord is sent.
TEST(readOnlyTargets, ACleanedSelectionForAControlThatTakesNoTextStaysOnTheClipboard) {
    DeliveryRig rig;
    rig.fake->set_control(rig.editor, "the pateint", 0, 11);
    rig.fake->set_read_only(rig.editor, true);
    auto pasted = paste_over_selection("The patient", rig.app());
    ASSERT_FALSE(pasted);
    EXPECT_TRUE(paste_not_taken(pasted.error())) << pasted.error();
    EXPECT_EQ(rig.fake->clipboard_text(), "The patient");
    EXPECT_EQ(rig.fake->text(rig.editor), "the pateint");
    EXPECT_TRUE(rig.fake->key_log().empty());

    rig.fake->set_read_only(rig.editor, false);
    ASSERT_TRUE(paste_over_selection("The patient", rig.app()));
    EXPECT_EQ(rig.fake->text(rig.editor), "The patient");
}

// The answer asked beside the lookup of a dictation's window is used by that dictation's delivery,
// once: the next one asks again, and so does one after the answer was forgotten.
TEST(readOnlyTargets, TheAnswerAskedBeforehandIsUsedOnceForItsWindow) {
    DeliveryRig rig;
    auto& delivery = rig.delivery();
    rig.fake->set_read_only(rig.editor, true);
    field_nav::ask_whether_it_takes_text(delivery, rig.editor);
    EXPECT_TRUE(field_nav::dictation_takes_no_text(delivery, rig.editor));
    rig.fake->set_read_only(rig.editor, false);
    EXPECT_FALSE(field_nav::dictation_takes_no_text(delivery, rig.editor)) << "an answer used twice";

    // Asked while the control was editable; it is not by the delivery.
    field_nav::ask_whether_it_takes_text(delivery, rig.editor);
    field_nav::forget_whether_it_takes_text(delivery);
    rig.fake->set_read_only(rig.editor, true);
    EXPECT_TRUE(field_nav::dictation_takes_no_text(delivery, rig.editor)) << "a forgotten answer used";
}
