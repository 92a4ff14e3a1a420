// The settings of the dialog's file choosers and of its method combo box: plain data, shared by
// the Qt window, the terminal front and the tests.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/platform.h"

namespace mirel {

// Combo-box items in HidingMethod order; the first ends with one blank, as it always has.
inline constexpr std::array<const char*, 5> kMethodItems = {
    "Mirel 7/8   (8-bit GIF, PCX, BMP) ",
    "Mirel 6/8   (8-bit GIF, PCX, BMP)",
    "Mirel 886   (24-bit BMP, PCX, TIF, PNG)",
    "Mirel 777   (24-bit BMP, PCX, TIF, PNG)",
    "Mirel 666   (24-bit BMP, PCX, TIF, PNG)",
};

// The filter lists, each entry's description followed by its patterns.
const std::vector<FileFilter>& CarrierImageFilters();   // every readable format
const std::vector<FileFilter>& PaletteOutputFilters();  // output of 7/8 and 6/8
const std::vector<FileFilter>& RgbOutputFilters();      // output of 886, 777 and 666
const std::vector<FileFilter>& PaletteInputFilters();   // input of 7/8 and 6/8
const std::vector<FileFilter>& RgbInputFilters();       // input of 886, 777 and 666
const std::vector<FileFilter>& AllFilesFilter();        // the single "All Files (*.*)" entry

// The four ".." buttons' choosers; the output and input ones depend on the method selected when
// the button is pressed.
FileChooser CarrierImageChooser();
FileChooser DataFileChooser();
FileChooser OutputImageChooser(int method);
FileChooser InputFileChooser(int method);
// Where an extracted file goes when the user declines to overwrite one of its name.
FileChooser ExtractedFileChooser();

}  // namespace mirel
