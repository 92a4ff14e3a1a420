// The About box: name, version, a notice line, OK and the maker's web address as a link.
#pragma once

#include "appqt/link_static.h"

#include <QDialog>

namespace mirelqt {

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* kMakerAddress = "https://www.vexdyn.example/mirel/";

    explicit CAboutDlg(QWidget* parent = nullptr);

    CLinkStatic& link() { return *m_link; }

private:
    CLinkStatic* m_link = nullptr;
};

}  // namespace mirelqt
