// The fixture writer lives below the tests and the tools: testkit/sf2_writer.h.
// The sound-font tests also take the library's file-name helpers from here.
#pragma once

#include "framework/platform.h"
#include "testkit/sf2_writer.h"
