// Every modal prompt of the window (message boxes and file choosers) goes through here, so
// that tests can answer them instead of a user: queue an answer and the next prompt takes it
// without showing anything, and is recorded.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <deque>
#include <optional>
#include <vector>

namespace mirelqt {

class Prompts {
public:
    enum class Answer { Ok, Yes, No };

    // The caption of every message box: the program file's base name.
    static QString ApplicationName();

    // A modal message box with the warning icon and OK, or Yes and No.
    static Answer Message(QWidget* parent, const QString& caption, const QString& text, bool yesNo);

    struct Filter {
        QString description;
        QString patterns;            // separated by semicolons: "*.BMP;*.PCX"
    };
    struct Chooser {
        bool save = false;           // save chooser (confirms before replacing) or open chooser
        QString title;
        std::vector<Filter> filters; // the first is selected first
        QString initialName;         // may hold wildcards
    };
    // The full path the user confirmed, or nothing when the chooser was cancelled.
    static std::optional<QString> ChooseFile(QWidget* parent, const Chooser& chooser);

    // Test hooks.
    struct Shown {
        bool isMessage = true;
        QString caption, text;       // messages
        bool yesNo = false;
        Chooser chooser;             // choosers
    };
    static void setNextAnswer(Answer answer);
    static void setNextFileName(const QString& path);  // an empty string cancels
    static std::vector<Shown> takeShown();
    static bool hasPendingAnswers();
    static void clear();

private:
    static std::deque<Answer>& answers();
    static std::deque<QString>& fileNames();
    static std::vector<Shown>& shown();
};

}  // namespace mirelqt
