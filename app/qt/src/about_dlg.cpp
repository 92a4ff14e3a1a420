#include "appqt/about_dlg.h"

#include "appqt/dialog_units.h"
#include "appqt/mirel_icon.h"
#include "mirel_version.h"

#include <QLabel>
#include <QPushButton>

namespace mirelqt {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About Mirel"));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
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

    setWindowIcon(MirelIcon());
    setFixedSize(units.X(217), units.Y(55));
    ok->setFocus();
}

}  // namespace mirelqt
