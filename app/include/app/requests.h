// What a front asks the Encode and Decode commands to do. The window builds a request from its
// controls, the command line from its arguments; both get an Outcome back.
#pragma once

#include <string>

namespace mirel {

// What to do when a file of the output's name exists.
enum class OverwritePolicy {
    Ask,      // ask the user (Yes replaces, No asks for another name)
    Replace,  // replace it without asking
    Keep,     // keep it: nothing is written
};

struct EncodeRequest {
    std::string imageFile;   // the carrier
    std::string dataFile;    // the file to hide
    std::string outputFile;  // the picture to write
    int method = 0;          // a HidingMethod
};

struct DecodeRequest {
    std::string inputFile;   // the encoded picture
    std::string outputFile;  // where the hidden file goes; "" for its stored name in the current folder
    OverwritePolicy overwrite = OverwritePolicy::Ask;
};

}  // namespace mirel
