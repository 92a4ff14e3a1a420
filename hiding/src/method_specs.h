// The method descriptions, looked up by HidingMethod, for rules shared outside the frame.
#pragma once

#include "hiding/frame.h"
#include "hiding/methods.h"

namespace mirel {

// The description of a 24-bit or a palette method, or null for any other value.
const MethodSpec* RgbMethodSpec(HidingMethod method);
const MethodSpec* PaletteMethodSpec(HidingMethod method);

}  // namespace mirel
