// The main window: the Mirel dialog, laid out in dialog units, running the
// toolkit-free CMirelDlg through the Qt platform.
#pragma once

#include "app/mirel_dlg.h"
#include "appqt/qt_platform.h"

#include <QAction>
#include <QDialog>
#include <QPushButton>

#include <memory>

namespace mirelqt {

class MirelWindow : public QDialog {
    Q_OBJECT

public:
    explicit MirelWindow(QWidget* parent = nullptr);
    ~MirelWindow() override;

    CMirelDlg& dlg() { return *m_dlg; }
    QtPlatform& platform() { return *m_platform; }
    QAction* aboutAction() const { return m_aboutAction; }

public slots:
    // Runs the About box modally; the desktop has no system menu to extend, so it sits in the
    // window's context menu and on F1.
    void OnAbout();

private:
    DialogControls m_controls;
    std::unique_ptr<QtPlatform> m_platform;
    std::unique_ptr<CMirelDlg> m_dlg;
    QAction* m_aboutAction = nullptr;
};

}  // namespace mirelqt
