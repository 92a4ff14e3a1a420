#include "appqt/mirel_window.h"

#include "app/choosers.h"
#include "appqt/about_dlg.h"
#include "appqt/dialog_units.h"
#include "appqt/mirel_icon.h"
#include "hiding/method_table.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

namespace mirelqt {

MirelWindow::MirelWindow(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("mirelWindow"));
    setWindowTitle(QStringLiteral("Mirel"));
    setFont(QFont(QStringLiteral("Arial"), 8));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    const DialogUnits units(font());

    // Group boxes first, so that they lie beneath the controls they frame.
    auto group = [&](const char* name, const char* title, QRect rect) {
        auto* box = new QGroupBox(QString::fromLatin1(title), this);
        box->setObjectName(QString::fromLatin1(name));
        box->setGeometry(rect);
        box->lower();
        return box;
    };
    auto label = [&](const char* name, const char* text, QRect rect) {
        auto* item = new QLabel(QString::fromLatin1(text), this);
        item->setObjectName(QString::fromLatin1(name));
        item->setTextFormat(Qt::PlainText);
        item->setGeometry(rect);
        return item;
    };
    auto edit = [&](const char* name, QRect rect) {
        auto* item = new QLineEdit(this);
        item->setObjectName(QString::fromLatin1(name));
        item->setGeometry(rect);
        return item;
    };
    auto button = [&](const char* name, const char* text, QRect rect) {
        auto* item = new QPushButton(QString::fromLatin1(text), this);
        item->setObjectName(QString::fromLatin1(name));
        // Enter anywhere runs Encode, not the button that happens to have the focus.
        item->setAutoDefault(false);
        item->setGeometry(rect);
        return item;
    };

    group("encodeGroup", "Encode", units.Rect(7, 7, 166, 120));
    group("decodeGroup", "Decode", units.Rect(175, 7, 162, 52));
    group("methodGroup", "Mirel Method", units.Rect(176, 62, 161, 32));

    // Controls in tab order.
    m_controls.imageFile = edit("imageEdit", units.Rect(11, 35, 144, 12));
    QPushButton* browseImage = button("imageBrowse", "..", units.Rect(157, 35, 10, 12));
    m_controls.dataFile = edit("dataEdit", units.Rect(11, 63, 144, 12));
    QPushButton* browseData = button("dataBrowse", "..", units.Rect(157, 63, 10, 12));
    m_controls.outputFile = edit("outputEdit", units.Rect(11, 92, 144, 12));
    QPushButton* browseOutput = button("outputBrowse", "..", units.Rect(157, 92, 10, 12));
    QPushButton* encode = button("encodeButton", "Encode", units.Rect(125, 15, 43, 14));
    encode->setAutoDefault(true);
    encode->setDefault(true);
    m_controls.inputFile = edit("inputEdit", units.Rect(179, 35, 144, 12));
    QPushButton* browseInput = button("inputBrowse", "..", units.Rect(324, 35, 10, 12));

    m_controls.method = new QComboBox(this);
    m_controls.method->setObjectName(QStringLiteral("methodCombo"));
    for (const mirel::MethodRow& row : mirel::MethodTable())
        m_controls.method->addItem(QString::fromLatin1(row.comboText));
    // 78 units include the dropped list; closed, the box is as tall as its text needs.
    const QRect comboRect = units.Rect(179, 73, 145, 78);
    m_controls.method->setGeometry(comboRect.x(), comboRect.y(), comboRect.width(),
                                   m_controls.method->sizeHint().height());

    QPushButton* decode = button("decodeButton", "Decode", units.Rect(288, 14, 43, 14));

    label("imageLabel", "Image", units.Rect(12, 23, 26, 8));
    label("dataLabel", "Data File", units.Rect(11, 53, 68, 8));
    label("outputLabel", "Output Image", units.Rect(11, 80, 53, 8));
    label("inputLabel", "Input File", units.Rect(182, 23, 68, 8));

    m_controls.status = label("statusLine", "", units.Rect(176, 114, 161, 10));
    m_controls.status->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    label("flowLabel", "Image + Data File ==> Output Image", units.Rect(12, 113, 120, 10));

    m_controls.progress = new QProgressBar(this);
    m_controls.progress->setObjectName(QStringLiteral("progressBar"));
    m_controls.progress->setTextVisible(false);
    m_controls.progress->setRange(0, 100);
    m_controls.progress->setValue(0);
    m_controls.progress->setGeometry(units.Rect(176, 99, 161, 10));

    m_platform = std::make_unique<QtPlatform>(this, m_controls);
    m_dlg = std::make_unique<CMirelDlg>(*m_platform);

    connect(browseImage, &QPushButton::clicked, this, [this] { m_dlg->OnBrowseImage(); });
    connect(browseData, &QPushButton::clicked, this, [this] { m_dlg->OnBrowseDataFile(); });
    connect(browseOutput, &QPushButton::clicked, this, [this] { m_dlg->OnBrowseOutput(); });
    connect(browseInput, &QPushButton::clicked, this, [this] { m_dlg->OnBrowseInput(); });
    connect(encode, &QPushButton::clicked, this, [this] { m_dlg->OnEncode(); });
    connect(decode, &QPushButton::clicked, this, [this] { m_dlg->OnDecode(); });

    m_aboutAction = new QAction(QStringLiteral("&About Mirel..."), this);
    m_aboutAction->setObjectName(QStringLiteral("aboutAction"));
    m_aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
    m_aboutAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_aboutAction, &QAction::triggered, this, &MirelWindow::OnAbout);
    addAction(m_aboutAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowIcon(MirelIcon());
    setFixedSize(units.X(343), units.Y(130));

    m_dlg->OnInitDialog();
    m_controls.imageFile->setFocus();
}

MirelWindow::~MirelWindow() = default;

void MirelWindow::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

}  // namespace mirelqt
