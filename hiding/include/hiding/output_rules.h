// Checks on an output name made before any work, so that nothing is read, quantized or written
// for an output that cannot be had.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hiding/method_table.h"

namespace mirel {

// Nothing when the method can write a picture of that name; else the refusal saying why not (its
// front names the names that work).
std::optional<Outcome> CheckOutputName(const MethodRow& method, const std::string& output);

// Nothing when the output is none of the inputs; else the refusal naming the input it is, by the
// name given, which both fronts share (the window's fields and the command line's operands have no
// common words). Names are compared by the files they lead to (device and inode, through any
// link), and the output must not be a folder, a pipe or a device.
std::optional<Outcome> CheckOutputTarget(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace mirel
