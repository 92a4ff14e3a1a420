// The Encode and Decode commands, method detection, error texts and the palette hiding
// operations as members of the dialog.
#include <array>

#include "app/mirel_dlg.h"
#include "hiding/load_scope.h"
#include "hiding/methods.h"

namespace {

// One row per HidingMethod, in combo-box order.
struct MethodOperations {
    PicError (CMirelDlg::*encode)();
    PicError (CMirelDlg::*decode)(const std::string&);
};

constexpr std::array<MethodOperations, 5> kDispatch{{
    {&CMirelDlg::Encode78, &CMirelDlg::Decode78},
    {&CMirelDlg::Encode68, &CMirelDlg::Decode68},
    {&CMirelDlg::Encode886, &CMirelDlg::Decode886},
    {&CMirelDlg::Encode777, &CMirelDlg::Decode777},
    {&CMirelDlg::Encode666, &CMirelDlg::Decode666},
}};

// Detection order: the first probe that recognises the file decides.
struct ProbeRow {
    int (CMirelDlg::*probe)(const std::string&);
    int method;
};

constexpr std::array<ProbeRow, 5> kProbeOrder{{
    {&CMirelDlg::Probe68, mirel::Palette68},
    {&CMirelDlg::Probe78, mirel::Palette78},
    {&CMirelDlg::Probe666, mirel::Rgb666},
    {&CMirelDlg::Probe886, mirel::Rgb886},
    {&CMirelDlg::Probe777, mirel::Rgb777},
}};

bool ValidMethod(int method) { return method >= 0 && method < static_cast<int>(kDispatch.size()); }

}  // namespace

PicError CMirelDlg::Encode68() { return mirel::Encode68(*this, m_imageFile, m_dataFile, m_outputFile); }
PicError CMirelDlg::Encode78() { return mirel::Encode78(*this, m_imageFile, m_dataFile, m_outputFile); }

PicError CMirelDlg::Decode68(const std::string& path) { return mirel::Decode68(*this, path); }
PicError CMirelDlg::Decode78(const std::string& path) { return mirel::Decode78(*this, path); }

int CMirelDlg::Probe68(const std::string& path) { return mirel::Probe68(*this, path); }
int CMirelDlg::Probe78(const std::string& path) { return mirel::Probe78(*this, path); }

std::string CMirelDlg::ErrorText(PicError code) {
    if (const char* text = PicErrorText(code)) return text;
    return "Error #" + std::to_string(code);
}

int CMirelDlg::DetectMethod(const std::string& path) {
    for (const ProbeRow& row : kProbeOrder)
        if ((this->*row.probe)(path) == 1) return row.method;
    return -1;
}

PicError CMirelDlg::EncodeWith(int method) {
    // The combo box always has one of its five items selected; any other value is a caller's
    // mistake, reported as such rather than run.
    if (!ValidMethod(method)) return kPicInvalidParameter;
    return (this->*kDispatch[static_cast<std::size_t>(method)].encode)();
}

PicError CMirelDlg::DecodeWith(int method, const std::string& path) {
    if (!ValidMethod(method)) return kPicInvalidParameter;
    return (this->*kDispatch[static_cast<std::size_t>(method)].decode)(path);
}

void CMirelDlg::OnEncode() {
    UpdateData(true);
    if (m_imageFile.empty()) return ShowMessage("You must choose a source image file");
    if (m_dataFile.empty()) return ShowMessage("You must choose a data file");
    if (m_outputFile.empty()) return ShowMessage("You must choose a destination image");

    BeginWaitCursor();
    InitProgress();
    const PicError result = EncodeWith(m_method);
    ResetProgress();
    if (result != 0) ShowMessage(ErrorText(result));
    EndWaitCursor();
}

void CMirelDlg::OnDecode() {
    BeginWaitCursor();
    UpdateData(true);
    if (m_inputFile.empty()) {
        ShowMessage("You must select a file to process");
        EndWaitCursor();
        return;
    }
    InitProgress();

    PicError result = 0;
    {
        // Detection and decoding share one load of a 24-bit picture instead of one per probe.
        mirel::ImageLoadScope shareLoads;
        const int method = DetectMethod(m_inputFile);
        if (method >= 0) result = DecodeWith(method, m_inputFile);
        else ShowMessage("This file was not encoded by Mirel");
    }

    Pause(500);
    ResetProgress();
    if (result != 0) ShowMessage(ErrorText(result));
    SetStatus("");
    EndWaitCursor();
}
