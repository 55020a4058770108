#include "managers/model/download_settings.h"

#include "brand/brand.h"

namespace corvane {

common::http::ClientOptions DownloadSettings::http_options() const {
    common::http::ClientOptions o = http;
    if (!o.clock) o.clock = clock;
    return o;
}

DownloadSettings DownloadSettings::defaults() {
    DownloadSettings s;
    s.http.user_agent = brand().name;
    // A model of a gigabyte takes its time on a slow line: no deadline, cancellation stops it. A
    // server that stops sending fails the transfer (what arrived stays for the next try).
    s.http.timeout = common::http::kNoDeadline;
    s.http.stall_timeout = kDownloadStallLimit;
    s.http.receive_buffer = 256 * 1024;
    s.clock = common::real_clock();
    s.files = common::real_file_layer();
    return s;
}

} // namespace corvane
