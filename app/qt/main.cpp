// Mirel: the window. Everything lives in the mirel_qt library; this only starts it.
#include "appqt/mirel_window.h"

#include <QApplication>
#include <QStyleFactory>

#include "image/signal_cleanup.h"

int main(int argc, char** argv) {
    // Before any thread exists: a closed session or a kill removes what is half written.
    mirel::InstallTemporaryCleanup();
    QApplication app(argc, argv);
    // The classic three-dimensional control look the dialog was laid out for.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) QApplication::setStyle(style);
    // The dialog is the program: when it ends, so does the program.
    mirelqt::MirelWindow window;
    // "mirel FILE...", as the desktop's "Open With" starts it: each file fills the field its
    // content belongs in. Qt has taken its own options out already.
    QStringList files = QApplication::arguments().mid(1);
    if (!files.isEmpty() && files.front() == QStringLiteral("--")) files.removeFirst();
    window.OpenFiles(files);
    window.exec();
    return 0;
}
