// The post-processing step in the dictation actions: with a provider, key, model and prompt
// configured, a dictation of the post-processing shortcut pastes what the plain shortcut pastes,
// and its history row carries neither a post-processed text nor a prompt.
#include "actions/transcribe_action.h"
#include "llm_client/post_process.h"
#include "settings/settings.h"
#include "support/dictation_rig.h"

#include <gtest/gtest.h>

namespace {

using namespace corvane;

void configure_post_processing(AppSettings& s) {
    s.post_process_enabled = true;
    s.post_process_provider_id = "custom";
    for (auto& p : s.post_process_providers) p.base_url = "http://127.0.0.1:9/v1";
    s.post_process_api_keys["custom"] = "sk-configured";
    s.post_process_models["custom"] = "a-model";
    s.post_process_prompts = {{"prompt_1", "Tidy", "Tidy this: ${output}"}};
    s.post_process_selected_prompt_id = "prompt_1";
}

TEST(ai_edition_post_process, ConfiguredPostProcessingPastesTheRecognisedText) {
    test_support::DictationRig rig({.settings = configure_post_processing});
    rig.script->text = "the dose is ten milligrams";
    for (const auto& [binding, post_process] :
         {std::pair{"transcribe", false}, std::pair{"transcribe_with_post_process", true}}) {
        transcribe_start(rig.app(), binding);
        ASSERT_TRUE(rig.audio->is_recording());
        rig.speak();
        transcribe_stop(rig.app(), binding, post_process);
        ASSERT_TRUE(rig.wait_processing_finished()) << binding;
    }
    EXPECT_EQ(rig.desktop->text(rig.editor), "the dose is ten milligramsthe dose is ten milligrams");
    const auto rows = rig.rows(); // newest first
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].post_process_requested);
    EXPECT_FALSE(rows[0].post_processed_text);
    EXPECT_FALSE(rows[0].post_process_prompt);
    EXPECT_EQ(rows[0].transcription_text, rows[1].transcription_text);
}

TEST(ai_edition_post_process, TheStepYieldsNothingWhateverTheSettingsHold) {
    AppSettings configured = default_app_settings();
    configure_post_processing(configured);
    AppSettings empty = default_app_settings();
    empty.post_process_providers.clear();
    empty.post_process_prompts.clear();
    for (const auto* s : {&configured, &empty})
        for (const char* text : {"", "  ", "a transcript"}) EXPECT_FALSE(post_process_transcription(*s, text)) << text;
}

} // namespace
