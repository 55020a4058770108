#pragma once
// Events from the native side to the pages of the program's windows. The shell implements this;
// managers receive it at construction so they can be tested with a recording fake.
#include "common/json_out.h"

#include <string_view>

namespace corvane::shell {

class EventEmitter {
public:
    virtual ~EventEmitter() = default;
    // To every window.
    virtual void emit(std::string_view event, const common::ojson& payload) = 0;
    // To the window with this label only.
    virtual void emit_to(std::string_view label, std::string_view event, const common::ojson& payload) = 0;
};

} // namespace corvane::shell
