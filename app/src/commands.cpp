// The Encode and Decode commands, method detection and error texts. Operations show their own
// refusals; the commands show the text of a failure's code once the bar is emptied.
#include <cstring>

#include "app/mirel_dlg.h"
#include "hiding/load_scope.h"
#include "app/choosers.h"
#include "hiding/method_table.h"
#include "hiding/output_rules.h"
#include "image/formats.h"

#include <filesystem>
#include <system_error>

namespace {

using mirel::Outcome;
using mirel::OutcomeKind;

}  // namespace

std::string CMirelDlg::ErrorText(PicError code) {
    if (const char* text = PicErrorText(code)) return text;
    return "Error #" + std::to_string(code);
}

std::string CMirelDlg::FailureText(const mirel::Outcome& outcome) {
    std::string text = ErrorText(outcome.code);
    if (!outcome.file.empty()) {
        text += "\n" + outcome.file;
        if (outcome.systemError != 0) text += std::string(": ") + std::strerror(outcome.systemError);
    }
    return text;
}

int CMirelDlg::DetectMethod(const std::string& path) {
    mirel::LastProbeFailure() = kPicOk;
    for (const mirel::MethodRow* row : mirel::DetectionOrder())
        if (row->probe(*this, path) == 1) return row->method;
    return -1;
}

namespace {

// The status line after a command: the full path written stays there until the next command.
void ShowWritten(CMirelDlg& dlg, const Outcome& outcome, const char* verb) {
    if (!outcome.ok() || outcome.path.empty()) return;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(outcome.path, error);
    dlg.SetStatus(std::string(verb) + " " + (error ? outcome.path : absolute.lexically_normal().string()));
}

}  // namespace

Outcome CMirelDlg::OnEncode() {
    UpdateData(true);
    // The last command's result leaves the line once a new one starts.
    if (!m_status.empty()) SetStatus("");
    Outcome outcome = Encode({m_imageFile, m_dataFile, m_outputFile, m_method});
    ShowWritten(*this, outcome, "Wrote");
    return outcome;
}

Outcome CMirelDlg::OnDecode() {
    // The wait cursor shows from the click on, before the controls are read.
    BeginWaitCursor();
    UpdateData(true);
    if (!m_status.empty()) SetStatus("");
    // The hidden file lands beside the picture it came from, not wherever the program started.
    const std::string folder = std::filesystem::path(m_inputFile).parent_path().string();
    Outcome outcome = RunDecode({m_inputFile, std::string(), mirel::OverwritePolicy::Ask, folder});
    ShowWritten(*this, outcome, "Extracted");
    EndWaitCursor();
    return outcome;
}

Outcome CMirelDlg::Encode(const mirel::EncodeRequest& request) {
    const auto refuse = [this](const std::string& text) {
        ShowMessage(text);
        return Outcome::Refusal(text);
    };
    if (request.imageFile.empty()) return refuse("You must choose a source image file");
    if (request.dataFile.empty()) return refuse("You must choose a data file");
    if (request.outputFile.empty()) return refuse("You must choose a destination image");
    // The list always has one of its items selected; any other value is a caller's mistake,
    // reported as such rather than run.
    const mirel::MethodRow* row = mirel::FindMethod(request.method);
    if (!row) {
        ShowMessage(ErrorText(kPicInvalidParameter));
        return Outcome::Failure(kPicInvalidParameter);
    }

    // Everything that can be known before the work is checked before it.
    if (auto refusal = mirel::CheckOutputName(*row, request.outputFile)) return refuse(*refusal);
    if (auto refusal = mirel::CheckOutputTarget(
            request.outputFile, {{request.imageFile, "the carrier picture"}, {request.dataFile, "the data file"}}))
        return refuse(*refusal);
    const std::string output = ResolveTarget(request.outputFile, request.overwrite, mirel::OutputImageChooser(row->method));
    if (output.empty()) {
        Outcome declined;
        declined.kind = OutcomeKind::Declined;
        return declined;
    }
    if (output != request.outputFile) {
        mirel::EncodeRequest renamed = request;
        renamed.outputFile = output;
        renamed.overwrite = mirel::OverwritePolicy::Replace;  // the chooser has asked
        m_outputFile = output;
        UpdateData(false);
        return Encode(renamed);
    }

    BeginWaitCursor();
    InitProgress();
    Outcome outcome = row->encode(*this, request.imageFile, request.dataFile, request.outputFile);
    ResetProgress();
    if (outcome.kind == OutcomeKind::Failed) ShowMessage(FailureText(outcome));
    EndWaitCursor();
    outcome.method = request.method;
    return outcome;
}

Outcome CMirelDlg::Decode(const mirel::DecodeRequest& request) {
    BeginWaitCursor();
    Outcome outcome = RunDecode(request);
    EndWaitCursor();
    return outcome;
}

Outcome CMirelDlg::RunDecode(const mirel::DecodeRequest& request) {
    if (request.inputFile.empty()) {
        ShowMessage("You must select a file to process");
        return Outcome::Refusal("You must select a file to process");
    }
    InitProgress();

    Outcome outcome;
    {
        // Detection and decoding share one load of a 24-bit picture instead of one per probe.
        mirel::ImageLoadScope shareLoads;
        const int method = DetectMethod(request.inputFile);
        if (const mirel::MethodRow* row = mirel::FindMethod(method)) {
            decoding_ = &request;
            outcome = row->decode(*this, request.inputFile);
            decoding_ = nullptr;
            outcome.method = method;
        } else if (const PicError unread = mirel::LastProbeFailure()) {
            // The picture could not be read: it may well hold a record, so say why instead.
            outcome = Outcome::Failure(unread, request.inputFile);
        } else if (!mirel::FormatByContent(request.inputFile)) {
            outcome = Outcome::Refusal(mirel::NotAPictureMessage(request.inputFile));
            ShowMessage(outcome.message);
        } else {
            outcome.kind = OutcomeKind::NotEncoded;
            outcome.message = "This file was not encoded by Mirel";
            ShowMessage(outcome.message);
        }
    }

    Pause(500);
    ResetProgress();
    if (outcome.kind == OutcomeKind::Failed) ShowMessage(FailureText(outcome));
    SetStatus("");
    return outcome;
}
