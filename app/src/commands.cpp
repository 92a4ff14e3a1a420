// The dialog's buttons and commands: each a thin call into the command core, which reports
// through the dialog's Interaction.
#include <filesystem>
#include <system_error>

#include "app/mirel_dlg.h"

using mirel::Outcome;

std::string CMirelDlg::ErrorText(PicError code) { return mirel::ErrorText(code); }

std::string CMirelDlg::FailureText(const mirel::Outcome& outcome) { return mirel::FailureText(outcome); }

int CMirelDlg::DetectMethod(const std::string& path) { return core_.Detect(path).method; }

namespace {

// The status line after a command: the full path written stays there until the next command.
void ShowWritten(CMirelDlg& dlg, const Outcome& outcome, const char* verb) {
    if (!outcome.ok() || outcome.path.empty()) return;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(outcome.path, error);
    dlg.SetStatus(std::string(verb) + " " + (error ? outcome.path : absolute.lexically_normal().string()) +
                  (outcome.note.empty() ? "" : "; " + outcome.note));
}

}  // namespace

Outcome CMirelDlg::OnEncode() {
    UpdateData(true);
    // The last command's result leaves the line once a new one starts.
    if (!m_status.empty()) SetStatus("");
    mirel::EncodeRequest request{m_imageFile, m_dataFile, m_outputFile, m_method};
    request.stripMetadata = m_stripMetadata;
    Outcome outcome = Encode(request);
    ShowWritten(*this, outcome, "Wrote");
    return outcome;
}

Outcome CMirelDlg::OnDecode() {
    // The wait cursor shows from the click on, before the controls are read.
    core_.BeginBusy();
    UpdateData(true);
    if (!m_status.empty()) SetStatus("");
    // The hidden file lands beside the picture it came from, not wherever the program started.
    const std::string folder = std::filesystem::path(m_inputFile).parent_path().string();
    Outcome outcome = core_.Decode({m_inputFile, std::string(), mirel::OverwritePolicy::Ask, folder});
    ShowWritten(*this, outcome, "Extracted");
    core_.EndBusy();
    return outcome;
}

Outcome CMirelDlg::Encode(const mirel::EncodeRequest& request) { return core_.Encode(request); }

Outcome CMirelDlg::Decode(const mirel::DecodeRequest& request) { return core_.Decode(request); }

Outcome CMirelDlg::Probe(const std::string& path) { return core_.Probe(path); }
