#include "catalog/builtin_models.h"

#include <fmt/core.h>

#include <string>

namespace corvane {

namespace {

// Whisper's 100 language codes.
const std::vector<std::string>& whisper_languages() {
    static const std::vector<std::string> list = {
        "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
        "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
        "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
        "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
        "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
        "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};
    return list;
}

// The 25 European languages of Parakeet V3 and Canary 1B v2.
const std::vector<std::string>& european_languages() {
    static const std::vector<std::string> list = {"bg", "hr", "cs", "da", "nl", "en", "et", "fi", "fr",
                                                  "de", "el", "hu", "it", "lv", "lt", "mt", "pl", "pt",
                                                  "ro", "sk", "sl", "es", "sv", "ru", "uk"};
    return list;
}

// One built-in model; whether it is a file or a folder follows from its family.
struct Row {
    const char* id;
    const char* name;
    const char* description;
    const char* filename;
    const char* download;
    const char* sha256;
    EngineType engine;
    std::uint64_t size_mb;
    float accuracy, speed;
    bool translate, recommended, selection, detection;
    std::vector<std::string> languages;
};

} // namespace

std::vector<ModelInfo> builtin_models(std::string_view host_base) {
    using E = EngineType;
    const auto& W = whisper_languages();
    const auto& EU = european_languages();
    const Row rows[] = {
        {"small", "Whisper Small", "Fast and fairly accurate.", "ggml-small.bin", "ggml-small.bin",
         "08164c347ad9b43fe6de36ff3a6f560967bbf1e38928859f38bc777e79c965eb", E::TranscribeCpp, 465, 0.60f, 0.85f,
         true, false, true, true, W},
        {"medium", "Whisper Medium", "Good accuracy, medium speed", "whisper-medium-q4_1.bin", "whisper-medium-q4_1.bin",
         "5e4231e4b504e1c8560868f9d824df8bf2cef91771422977c0914547ce870a3c", E::TranscribeCpp, 469, 0.75f, 0.60f,
         true, false, true, true, W},
        {"turbo", "Whisper Turbo", "Balanced accuracy and speed.", "ggml-large-v3-turbo.bin", "ggml-large-v3-turbo.bin",
         "0e627810609abdfbcab7a65658eb1cd4e4dd84fdb3b562e5278459bbb8cb4f94", E::TranscribeCpp, 1549, 0.80f, 0.40f,
         false, false, true, true, W},
        {"large", "Whisper Large", "Good accuracy, but slow.", "ggml-large-v3-q5_0.bin", "ggml-large-v3-q5_0.bin",
         "3dc59999602c64c7b533168f7ea882222cccc2c6da4f0b84f16423036ec6d190", E::TranscribeCpp, 1031, 0.85f, 0.30f,
         true, false, true, true, W},
        {"breeze-asr", "Breeze ASR", "Optimized for Taiwanese Mandarin. Code-switching support.", "breeze-asr-q5_k.bin",
         "breeze-asr-q5_k.bin", "2b897b59ef67cbede7c5393eee6558fd9f3e51a6df27c2fbf2559d15a3f94e9c", E::TranscribeCpp,
         1030, 0.85f, 0.35f, false, false, true, true, W},
        {"parakeet-tdt-0.6b-v2", "Parakeet V2", "English only. The best model for English speakers.",
         "parakeet-tdt-0.6b-v2-int8", "parakeet-v2-int8.tar.gz",
         "523e4317c076ef3dfe4ba8e09bb1bf17f63ab49762a1f8ac901ae54e31d6e2e1", E::Parakeet, 451, 0.85f, 0.85f, false,
         false, false, true, {"en"}},
        {"parakeet-tdt-0.6b-v3", "Parakeet V3", "Fast and accurate. Supports 25 European languages.",
         "parakeet-tdt-0.6b-v3-int8", "parakeet-v3-int8.tar.gz",
         "d7ee70a1e8934adbfb9b9dbfdd2ff4f40646653f6c763ccd623946b39a67f9ff", E::Parakeet, 456, 0.80f, 0.85f, false,
         true, false, true, EU},
        {"moonshine-base", "Moonshine Base", "Very fast, English only. Handles accents well.", "moonshine-base",
         "moonshine-base.tar.gz", "c73c046694b4aaccb269e5fed4d65ec9596c7a8c59d79be92d4af92b99cd730f", E::Moonshine, 55,
         0.70f, 0.90f, false, false, false, true, {"en"}},
        {"moonshine-tiny-streaming-en", "Moonshine V2 Tiny", "Ultra-fast, English only", "moonshine-tiny-streaming-en",
         "moonshine-tiny-streaming-en.tar.gz", "d3853d50153a592137cf224f263947137774a0770f0bcc12e5a3e8342581bf47",
         E::MoonshineStreaming, 31, 0.55f, 0.95f, false, false, false, true, {"en"}},
        {"moonshine-small-streaming-en", "Moonshine V2 Small", "Fast, English only. Good balance of speed and accuracy.",
         "moonshine-small-streaming-en", "moonshine-small-streaming-en.tar.gz",
         "2c3229605b4164844c070f8ca452f7c912d26fd9c54c0d9f6ed1fb8626d003d3", E::MoonshineStreaming, 99, 0.65f, 0.90f,
         false, false, false, true, {"en"}},
        {"moonshine-medium-streaming-en", "Moonshine V2 Medium", "English only. High quality.",
         "moonshine-medium-streaming-en", "moonshine-medium-streaming-en.tar.gz",
         "10ab798b2d3c7c7fab719c28c3d904f02923021e84cda0af3e82bdcafda12519", E::MoonshineStreaming, 192, 0.75f, 0.80f,
         false, false, false, true, {"en"}},
        {"sense-voice-int8", "SenseVoice", "Very fast. Chinese, English, Japanese, Korean, Cantonese.", "sense-voice-int8",
         "sense-voice-int8.tar.gz", "5b74fdcee622315e4f26166c542720f6df6bc9f1b6d1dc420421690e6d201485", E::SenseVoice,
         152, 0.65f, 0.95f, false, false, true, true, {"zh", "en", "yue", "ja", "ko"}},
        {"gigaam-v3-e2e-ctc", "GigaAM v3", "Russian speech recognition. Fast and accurate.", "giga-am-v3-int8",
         "giga-am-v3-int8.tar.gz", "0bf96ca43cafd119fa62ac8587e53287792fe516705b4f44d88d8bae11ea4990", E::GigaAM, 151,
         0.85f, 0.75f, false, false, false, true, {"ru"}},
        {"canary-180m-flash", "Canary 180M Flash", "Very fast. English, German, Spanish, French. Supports translation.",
         "canary-180m-flash", "canary-180m-flash.tar.gz",
         "0e7d431b0cfa554ce70a68f9cec09a873789a9415d2bb152250637bd1a0dd753", E::Canary, 146, 0.75f, 0.85f, true,
         false, true, false, {"en", "de", "es", "fr"}},
        {"canary-1b-v2", "Canary 1B v2", "Accurate multilingual. 25 European languages. Supports translation.",
         "canary-1b-v2", "canary-1b-v2.tar.gz", "435516a69d166478a3983d9db969fe2c26cd20c2eab2301115e2e3dab229a3de",
         E::Canary, 691, 0.85f, 0.70f, true, false, true, false, EU},
        {"cohere-int8", "Cohere", "A large, slower, but very accurate multilingual model.", "cohere-int8",
         "cohere-int8.tar.gz", "a0f66050a5e43bad079a1b2d30577531657a84e7b1501ee4818d3616f1b30acc", E::Cohere, 1708,
         0.90f, 0.60f, false, false, true, true,
         {"en", "fr", "de", "it", "es", "pt", "el", "nl", "pl", "zh", "ja", "ko", "vi", "ar"}},
    };

    std::vector<ModelInfo> out;
    out.reserve(std::size(rows));
    for (const Row& r : rows) {
        ModelInfo m;
        m.id = r.id;
        m.name = r.name;
        m.description = r.description;
        m.filename = r.filename;
        m.source = ModelSource{ModelSource::Url{fmt::format("{}/{}", host_base, r.download), std::string(r.sha256)}};
        m.size_mb = r.size_mb;
        m.is_directory = engine_family(r.engine).model_is_folder();
        m.engine_type = r.engine;
        m.accuracy_score = r.accuracy;
        m.speed_score = r.speed;
        m.supports_translation = r.translate;
        m.is_recommended = r.recommended;
        m.supported_languages = r.languages;
        m.supports_language_selection = r.selection;
        m.supports_language_detection = r.detection;
        out.push_back(std::move(m));
    }
    return out;
}

} // namespace corvane
