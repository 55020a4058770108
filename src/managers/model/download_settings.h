#pragma once
// What model downloads are built on: the HTTP client's base options (user agent, and in tests the
// CA file and connect-to lines of the loopback servers), the clock of progress throttles and lock
// retries, the file layer whose order makes data durable, and the default model's host address.
#include "common/clock.h"
#include "common/file_layer.h"
#include "common/http.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

// The model host's address of the default model's main file; its companions (licence, notice) lie
// beside it. An empty or blank value sends every request to the model hub.
inline constexpr std::string_view kDefaultModelHostUrl = "https://dl.vemtra.app/models/parakeet-unified-en-0.6b-Q8_0.gguf";

// Writing received data to the disk is started every this many bytes, so that the sync that makes
// a finished file durable does not wait for all of it at once.
inline constexpr std::uint64_t kWritebackStep = 8 << 20;

// A download that receives nothing for this long fails (measured on the settings' clock).
inline constexpr std::chrono::seconds kDownloadStallLimit{30};

struct DownloadSettings {
    common::http::ClientOptions http;
    std::shared_ptr<const common::Clock> clock;
    std::shared_ptr<common::FileLayer> files;
    std::string default_model_host_url = std::string(kDefaultModelHostUrl);

    // The HTTP options measured on `clock` (deadlines and the stall limit).
    common::http::ClientOptions http_options() const;

    // The real values: the program's user agent, no overall deadline but the stall limit, the real
    // clock and files.
    static DownloadSettings defaults();
};

} // namespace corvane
