// The fifteen hiding operations as members of the dialog, on its paths: each runs its row of the
// method table through the command core.
#include "app/mirel_dlg.h"
#include "hiding/method_table.h"

namespace {

// The result of FindMethod is dereferenced with no check, so a method passed here must have a row
// in the table. The five used below must keep theirs.
const mirel::MethodRow& RowOf(mirel::HidingMethod method) { return *mirel::FindMethod(method); }

}  // namespace

// The encoders take their three paths from the members as they stand and don't read the controls,
// so UpdateData(true) has to come first if the user may have typed something new. The caller gets
// only the PicError that CodeOf draws from the core's result.
PicError CMirelDlg::Encode666() { return CodeOf(core_.RunEncoder(RowOf(mirel::Rgb666), {m_imageFile, m_dataFile, m_outputFile})); }
PicError CMirelDlg::Encode777() { return CodeOf(core_.RunEncoder(RowOf(mirel::Rgb777), {m_imageFile, m_dataFile, m_outputFile})); }
PicError CMirelDlg::Encode886() { return CodeOf(core_.RunEncoder(RowOf(mirel::Rgb886), {m_imageFile, m_dataFile, m_outputFile})); }
PicError CMirelDlg::Encode68() { return CodeOf(core_.RunEncoder(RowOf(mirel::Palette68), {m_imageFile, m_dataFile, m_outputFile})); }
PicError CMirelDlg::Encode78() { return CodeOf(core_.RunEncoder(RowOf(mirel::Palette78), {m_imageFile, m_dataFile, m_outputFile})); }

// The file to decode comes in as the argument; m_inputFile plays no part here.
PicError CMirelDlg::Decode666(const std::string& path) { return CodeOf(core_.RunDecoder(RowOf(mirel::Rgb666), path)); }
PicError CMirelDlg::Decode777(const std::string& path) { return CodeOf(core_.RunDecoder(RowOf(mirel::Rgb777), path)); }
PicError CMirelDlg::Decode886(const std::string& path) { return CodeOf(core_.RunDecoder(RowOf(mirel::Rgb886), path)); }
PicError CMirelDlg::Decode68(const std::string& path) { return CodeOf(core_.RunDecoder(RowOf(mirel::Palette68), path)); }
PicError CMirelDlg::Decode78(const std::string& path) { return CodeOf(core_.RunDecoder(RowOf(mirel::Palette78), path)); }

// The answer is a plain 1 or 0 and carries no PicError, so a caller can't learn from a 0 why the
// probe said no.
int CMirelDlg::Probe666(const std::string& path) { return core_.RunProbe(RowOf(mirel::Rgb666), path) ? 1 : 0; }
int CMirelDlg::Probe777(const std::string& path) { return core_.RunProbe(RowOf(mirel::Rgb777), path) ? 1 : 0; }
int CMirelDlg::Probe886(const std::string& path) { return core_.RunProbe(RowOf(mirel::Rgb886), path) ? 1 : 0; }
int CMirelDlg::Probe68(const std::string& path) { return core_.RunProbe(RowOf(mirel::Palette68), path) ? 1 : 0; }
int CMirelDlg::Probe78(const std::string& path) { return core_.RunProbe(RowOf(mirel::Palette78), path) ? 1 : 0; }
