// The traits of each method, for the method table and the rules shared outside the frame.
#pragma once

#include "hiding/frame.h"

namespace mirel {

extern const MethodTraits kTraits78;
extern const MethodTraits kTraits68;
extern const MethodTraits kTraits886;
extern const MethodTraits kTraits777;
extern const MethodTraits kTraits666;

}  // namespace mirel
