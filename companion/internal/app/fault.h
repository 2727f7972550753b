// The service's faults are the fault component's (fault/fault.h), named
// here as the service's own.
//
// May use: base, fault.
#pragma once

#include "companion/internal/fault/fault.h"

namespace qv::app {

using fault::Code;
using fault::CodeNamed;
using fault::CodeOf;
using fault::CodeText;
using fault::Fault;
using fault::MakeFault;
using fault::NetCode;
using fault::StatusOf;
using fault::StatusOfCode;

}  // namespace qv::app
