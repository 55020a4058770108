#pragma once
// The texts of the tray menu in the languages of the user interface, compiled into the program,
// with English as the last resort.
#include <string>
#include <string_view>

namespace corvane {

struct TrayLabels {
    std::string cancel;
    std::string check_updates;
    std::string copy_last_transcript;
    std::string model;
    std::string quit;
    std::string settings;
    std::string unload_model;
    std::string press_waiting; // a press of the dictation key waits for the text being delivered
    bool operator==(const TrayLabels&) const = default;
};

// The labels of the code when it is a key of the table (compared exactly), else of its part before
// the first "-" or "_", else English. The table is built once, on the first lookup.
TrayLabels tray_labels_for(std::string_view language);

} // namespace corvane
