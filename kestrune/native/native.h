#pragma once
// The binding of the native speech library (libtranscribe): everything in one include.
#include "kestrune/native/architectures.h"
#include "kestrune/native/devices.h"
#include "kestrune/native/error.h"
#include "kestrune/native/library.h"
#include "kestrune/native/logging.h"
#include "kestrune/native/model.h"
#include "kestrune/native/stream.h"
#include "kestrune/native/version.h"
