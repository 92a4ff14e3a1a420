// The settings of the dialog's file choosers: plain data, shared by the Qt window, the terminal
// front and the tests. The method list's items come from the method table (hiding/method_table.h).
#pragma once

#include <string>
#include <vector>

#include "app/platform.h"

namespace mirel {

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
