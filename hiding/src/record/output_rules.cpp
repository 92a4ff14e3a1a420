#include "hiding/output_rules.h"

#include <sys/stat.h>

#include "image/formats.h"
#include "image/paths.h"

namespace mirel {

std::optional<std::string> CheckOutputName(const MethodRow& method, const std::string& output) {
    const bool palette = method.output == OutputKind::Palette8;
    if (palette ? AcceptsPaletteOutput(output) : AcceptsRgbOutput(output)) return std::nullopt;
    if (WritesJpeg(method, output)) return std::nullopt;

    const std::string works = (palette ? PaletteOutputExtensions() : RgbOutputExtensions()) +
                              (method.jpegOutput ? ", .jpg, .jpeg" : "");
    const std::string name = PathFileName(output);
    const ImageFormat* format = FormatByExtension(output);
    std::string why;
    if (format && format->Has(kFormatLossy))
        why = std::string(format->name) + " compression is lossy: it would destroy the hidden data";
    else if (format && palette && format->Has(kFormatPaletteOutput))
        why = std::string("the 8-bit methods write ") + format->name + " only as " + format->extensions[0];
    else if (format)
        why = std::string(palette ? "the 8-bit" : "the 24-bit") + " methods cannot write " + format->name;
    else
        why = PathExtension(name).empty() ? "it has no extension to choose a format by"
                                          : "Mirel writes no format with that extension";
    return "Cannot write " + name + ": " + why + ".\nUse an output name ending in one of " + works;
}

std::optional<std::string> CheckOutputTarget(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0) return std::nullopt;  // nothing there yet, or a dangling link
    const std::string name = PathFileName(output);
    if (S_ISDIR(target.st_mode)) return output + " is a folder: choose a file name for the output";
    if (!S_ISREG(target.st_mode)) return output + " is not a regular file (a pipe or a device): choose another name";
    for (const std::string& input : inputs) {
        struct stat other {};
        if (::stat(input.c_str(), &other) == 0 && other.st_dev == target.st_dev && other.st_ino == target.st_ino)
            return output + " is the same file as " + input + ": choose another name for the output";
    }
    return std::nullopt;
}

}  // namespace mirel
