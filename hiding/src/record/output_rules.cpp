#include "hiding/output_rules.h"

#include <sys/stat.h>

#include "image/formats.h"
#include "image/paths.h"

namespace mirel {

std::optional<Outcome> CheckOutputName(const MethodRow& method, const std::string& output) {
    const bool palette = method.output == OutputKind::Palette8;
    if (palette ? AcceptsPaletteOutput(output) : AcceptsRgbOutput(output)) return std::nullopt;
    if (WritesJpeg(method, output)) return std::nullopt;

    const ImageFormat* format = FormatByExtension(output);
    RefusalReason why;
    if (format && format->Has(kFormatLossy))
        why = RefusalReason::OutputLossy;
    else if (format && palette && format->Has(kFormatPaletteOutput))
        why = RefusalReason::OutputPaletteOnlyAs;
    else if (format)
        why = RefusalReason::OutputFormatNotWritten;
    else
        why = PathExtension(PathFileName(output)).empty() ? RefusalReason::OutputWithoutExtension
                                                          : RefusalReason::OutputUnknownExtension;
    Outcome refused = Outcome::Refusal(why, output);
    refused.method = method.method;
    return refused;
}

std::optional<Outcome> CheckOutputTarget(const std::string& output, const std::vector<std::string>& inputs) {
    struct stat target {};
    if (::stat(output.c_str(), &target) != 0) return std::nullopt;  // nothing there yet, or a dangling link
    if (S_ISDIR(target.st_mode)) return Outcome::Refusal(RefusalReason::OutputIsFolder, output);
    if (!S_ISREG(target.st_mode)) return Outcome::Refusal(RefusalReason::OutputNotRegular, output);
    for (const std::string& input : inputs) {
        struct stat other {};
        if (::stat(input.c_str(), &other) == 0 && other.st_dev == target.st_dev && other.st_ino == target.st_ino) {
            Outcome refused = Outcome::Refusal(RefusalReason::OutputIsInput, output);
            refused.otherFile = input;
            return refused;
        }
    }
    return std::nullopt;
}

}  // namespace mirel
