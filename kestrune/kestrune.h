#pragma once
// The speech-engine library. It depends on the common library only and knows nothing of the
// application that uses it.
namespace kestrune {
const char* library_name();
}
