// The sealed row's room in a JPEG output, over the sealed method's public functions: the method
// table's view of a carrier, measured as the JPEG encoder takes that carrier.
#pragma once

#include "hiding/method_table.h"

namespace mirel {

// A JPEG carrier's own coefficients; any other carrier's samples compressed at the view's
// quality. Not measured without what the carrier needs.
MethodRoom RoomForSealedJpeg(const CarrierView& carrier);

}  // namespace mirel
