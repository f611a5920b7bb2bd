#pragma once

// The framework's toolbox: exceptions, conversions, strings, time, threads, random numbers, network text.
#include "runtime/exception.h"
#include "runtime/stdext_cast.h"
#include "runtime/stdext_checksum.h"
#include "runtime/stdext_demangle.h"
#include "runtime/stdext_net.h"
#include "runtime/stdext_random.h"
#include "runtime/stdext_string.h"
#include "runtime/stdext_thread.h"
#include "runtime/stdext_time.h"
