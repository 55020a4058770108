#pragma once
// The list of typed events the program sends to its pages, declared once: set-up mounts it into
// the running application, and the bindings generator writes a type for each.
#include "ipc/typed_events.h"

#include <string>
#include <typeindex>
#include <vector>

namespace corvane::shell {
class App;
}

namespace corvane::ipc {

struct TypedEventDeclaration {
    std::string name;
    std::type_index payload;
    TypeExpr (*describe)(TypeCollection&);
};

// The typed events in declaration order.
const std::vector<TypedEventDeclaration>& typed_event_declarations();

// Mounts every declared event into the application (creating the registry state when missing).
// Two declarations under one name stop the program.
void register_typed_events(shell::App& app);

} // namespace corvane::ipc
