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
const std::vector<FileFilter>& AllFilesFilter();        // the single "All Files (*)" entry

// The four ".." buttons' choosers; the output and input ones depend on the method selected when
// the button is pressed.
FileChooser CarrierImageChooser();
FileChooser DataFileChooser();
FileChooser OutputImageChooser(int method);
FileChooser InputFileChooser(int method);
// Where an extracted file goes when the user declines to overwrite one of its name.
FileChooser ExtractedFileChooser();

// The folder a chooser for a field holding `fieldText` opens in: the field's folder when it names
// an existing one (or a path inside one), else "" (the chooser's own default).
std::string ChooserFolder(const std::string& fieldText);
// The extension (lower case, without its dot) a save chooser adds for this filter: its first
// plain "*.EXT" pattern; "" when it has none ("All files").
std::string FilterExtension(const FileFilter& filter);
// `path` with the filter's extension added when its file name has none.
std::string WithFilterExtension(const std::string& path, const FileFilter& filter);

}  // namespace mirel
