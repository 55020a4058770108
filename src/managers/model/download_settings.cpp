#include "managers/model/download_settings.h"

#include "brand.h"

namespace corvane {

DownloadSettings DownloadSettings::defaults() {
    DownloadSettings s;
    s.http.user_agent = brand().name;
    // A model of a gigabyte takes its time on a slow line: no deadline, cancellation stops it.
    s.http.timeout = common::http::kNoDeadline;
    s.http.receive_buffer = 256 * 1024;
    s.clock = common::real_clock();
    s.files = common::real_file_layer();
    return s;
}

} // namespace corvane
