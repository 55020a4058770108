#include "kestrune/kestrune.h"

namespace kestrune {
const char* library_name() { return "kestrune"; }
}
