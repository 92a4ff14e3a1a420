#include "appqt/about_dlg.h"

#include "appqt/dialog_units.h"
#include "appqt/mirel_icon.h"
#include "mirel_version.h"

#include <QLabel>

#include <algorithm>
#include <QPushButton>

namespace mirelqt {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About Mirel"));
    // The desktop's font at its size: the dialog units follow it.
    const DialogUnits units(font());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    // The icon control takes the icon's own size at its place.
    icon->setPixmap(DrawMirelIcon(32));
    icon->setGeometry(units.X(11), units.Y(17), 32, 32);

    auto* version = new QLabel(QStringLiteral("Mirel Version " MIREL_VERSION ", " MIREL_LICENSE " licence"), this);
    version->setObjectName(QStringLiteral("versionLabel"));
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(units.Rect(40, 10, 119, 8));

    auto* notice = new QLabel(QStringLiteral("Freeware by Vexdyn. Hides one file in a picture."), this);
    notice->setObjectName(QStringLiteral("noticeLabel"));
    notice->setTextFormat(Qt::PlainText);
    notice->setGeometry(units.Rect(40, 25, 157, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    ok->setGeometry(units.Rect(178, 7, 32, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    m_link = new CLinkStatic(this);
    m_link->setObjectName(QStringLiteral("link"));
    m_link->setText(QString::fromLatin1(kMakerAddress));
    m_link->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_link->setGeometry(units.Rect(40, 40, 157, 8));
    m_link->Attach();
    m_link->SetURL(QString::fromLatin1(kMakerAddress));
    m_link->SetUnderline(false);

    // Texts wider at the desktop's font than their dialog-unit places grow to their own width; the
    // OK button and the box's right edge move out to make room.
    int right = units.X(217) - units.X(7);
    for (QLabel* text : {version, notice, static_cast<QLabel*>(m_link)}) {
        if (text->sizeHint().width() > text->width()) text->resize(text->sizeHint().width(), text->height());
        right = std::max(right, text->geometry().right());
    }
    const int okShift = std::max(0, version->geometry().right() + units.X(4) - ok->x());
    ok->move(ok->x() + okShift, ok->y());
    right = std::max(right, ok->geometry().right());

    setWindowIcon(MirelIcon());
    setFixedSize(right + units.X(7), units.Y(55));
    ok->setFocus();
}

}  // namespace mirelqt
