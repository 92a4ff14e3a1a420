#include "appqt/prompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace mirelqt {

std::deque<Prompts::Answer>& Prompts::answers() {
    static std::deque<Answer> queue;
    return queue;
}

std::deque<QString>& Prompts::fileNames() {
    static std::deque<QString> queue;
    return queue;
}

std::vector<Prompts::Shown>& Prompts::shown() {
    static std::vector<Shown> record;
    return record;
}

QString Prompts::ApplicationName() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void Prompts::setNextAnswer(Answer answer) { answers().push_back(answer); }
void Prompts::setNextFileName(const QString& path) { fileNames().push_back(path); }

std::vector<Prompts::Shown> Prompts::takeShown() {
    std::vector<Shown> taken;
    taken.swap(shown());
    return taken;
}

bool Prompts::hasPendingAnswers() { return !answers().empty() || !fileNames().empty(); }

void Prompts::clear() {
    answers().clear();
    fileNames().clear();
    shown().clear();
}

Prompts::Answer Prompts::Message(QWidget* parent, const QString& caption, const QString& text, bool yesNo) {
    if (!answers().empty()) {
        const Answer answer = answers().front();
        answers().pop_front();
        shown().push_back(Shown{true, caption, text, yesNo, {}});
        return answer;
    }
    QMessageBox box(QMessageBox::Warning, caption, text,
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
    box.setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
    const int pressed = box.exec();
    if (!yesNo) return Answer::Ok;
    return pressed == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

namespace {

bool HasWildcard(const QString& name) {
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

// "Image Files (bmp,pcx) (*.BMP *.bmp *.PCX *.pcx)": the patterns in the last parentheses are
// what the chooser applies. Names on this platform are case-sensitive, so each pattern is
// offered in upper and lower case, as the uppercase lists were meant to match either.
QString QtFilter(const Prompts::Filter& filter) {
    QStringList patterns;
    for (const QString& pattern : filter.patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        for (const QString& variant : {pattern, pattern.toLower()}) {
            if (!patterns.contains(variant)) patterns << variant;
        }
    }
    return filter.description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

}  // namespace

std::optional<QString> Prompts::ChooseFile(QWidget* parent, const Chooser& chooser) {
    if (!fileNames().empty()) {
        const QString path = fileNames().front();
        fileNames().pop_front();
        Shown record;
        record.isMessage = false;
        record.chooser = chooser;
        shown().push_back(record);
        if (path.isEmpty()) return std::nullopt;
        return path;
    }

    QFileDialog dialog(parent, chooser.title);
    dialog.setAcceptMode(chooser.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Open: the file must exist. Save: QFileDialog asks before an existing file is replaced.
    dialog.setFileMode(chooser.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QStringList filters;
    for (const Filter& filter : chooser.filters) filters << QtFilter(filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
    // A wildcard name only says what to list, which the selected filter already does.
    if (!chooser.initialName.isEmpty() && !HasWildcard(chooser.initialName)) dialog.selectFile(chooser.initialName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList selected = dialog.selectedFiles();
    if (selected.isEmpty()) return std::nullopt;
    return selected.front();
}

}  // namespace mirelqt
