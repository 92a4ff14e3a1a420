// The Encode and Decode commands, method detection and error texts. Operations show their own
// refusals; the commands show the text of a failure's code once the bar is emptied.
#include <cstring>

#include "app/mirel_dlg.h"
#include "hiding/load_scope.h"
#include "app/choosers.h"
#include "hiding/method_table.h"
#include "hiding/output_rules.h"
#include "image/formats.h"
#include "hiding/sealed_method.h"

#include <filesystem>
#include <system_error>

namespace {

using mirel::Outcome;
using mirel::OutcomeKind;

constexpr const char* kNotEncodedMessage = "This file was not encoded by Mirel";
constexpr const char* kSealPrompt = "Enter the passphrase to seal the data with";
constexpr const char* kOpenPrompt = "This picture carries no Mirel record. If it was sealed, enter its passphrase";

std::shared_ptr<const mirel::Passphrase> Shared(std::optional<mirel::Passphrase> passphrase) {
    if (!passphrase || passphrase->Empty()) return nullptr;
    return std::make_shared<const mirel::Passphrase>(std::move(*passphrase));
}

Outcome Declined() {
    Outcome declined;
    declined.kind = OutcomeKind::Declined;
    return declined;
}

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
    if (output.empty()) return Declined();
    if (output != request.outputFile) {
        mirel::EncodeRequest renamed = request;
        renamed.outputFile = output;
        renamed.overwrite = mirel::OverwritePolicy::Replace;  // the chooser has asked
        m_outputFile = output;
        UpdateData(false);
        return Encode(renamed);
    }

    std::shared_ptr<const mirel::Passphrase> passphrase = request.passphrase;
    if (row->needsPassphrase && !passphrase) {
        passphrase = Shared(platform_.PromptPassphrase(kSealPrompt, true));
        if (!passphrase) return Declined();
    }

    BeginWaitCursor();
    InitProgress();
    Outcome outcome = row->encode(
        *this, {request.imageFile, request.dataFile, request.outputFile, row->needsPassphrase ? passphrase.get() : nullptr});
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
        decoding_ = &request;
        const mirel::MethodRow& sealed = *mirel::FindMethod(mirel::Sealed);
        std::shared_ptr<const mirel::Passphrase> passphrase = request.passphrase;
        // With a passphrase Sealed goes first: a sealed picture looks clean to every probe.
        if (passphrase) outcome = sealed.decode(*this, {request.inputFile, passphrase.get()});
        if (!passphrase || outcome.kind == OutcomeKind::NotEncoded) {
            const int method = DetectMethod(request.inputFile);
            if (const mirel::MethodRow* row = mirel::FindMethod(method)) {
                outcome = row->decode(*this, {request.inputFile, nullptr});
                outcome.method = method;
            } else if (const PicError unread = passphrase ? kPicOk : mirel::LastProbeFailure()) {
                // The picture could not be read: it may well hold a record, so say why instead. With a
                // passphrase given, the sealed answer stands: no sealed data was found.
                outcome = Outcome::Failure(unread, request.inputFile);
            } else if (!passphrase && !mirel::FormatByContent(request.inputFile)) {
                outcome = Outcome::Refusal(mirel::NotAPictureMessage(request.inputFile));
                ShowMessage(outcome.message);
            } else {
                if (!passphrase) {
                    passphrase = Shared(platform_.PromptPassphrase(kOpenPrompt, false));
                    if (passphrase) outcome = sealed.decode(*this, {request.inputFile, passphrase.get()});
                }
                if (!passphrase) {
                    outcome = Outcome();
                    outcome.kind = OutcomeKind::NotEncoded;
                    outcome.message = kNotEncodedMessage;
                }
                if (outcome.kind == OutcomeKind::NotEncoded) ShowMessage(outcome.message);
            }
        }
        if (passphrase && outcome.method < 0 && outcome.kind != OutcomeKind::NotEncoded) outcome.method = mirel::Sealed;
        decoding_ = nullptr;
    }

    Pause(500);
    ResetProgress();
    if (outcome.kind == OutcomeKind::Failed) ShowMessage(FailureText(outcome));
    SetStatus("");
    return outcome;
}
