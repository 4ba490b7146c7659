// The fixture writer lives below the tests and the tools: testkit/sf2_writer.h.
#pragma once

#include "testkit/sf2_writer.h"
