#include "appqt/about_dlg.h"
#include "qt_app.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

// The About box names the licence beside the version, uses the desktop's font as the window does,
// and every line of it is shown whole in its fixed geometry.
TEST(AboutBox, NamesTheLicenceAndClipsNoText) {
    qttest::App();
    mirelqt::CAboutDlg about;
    about.show();
    EXPECT_EQ(about.font(), QApplication::font());

    const auto* version = about.findChild<QLabel*>(QStringLiteral("versionLabel"));
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(version->text().startsWith(QStringLiteral("Mirel Version "))) << version->text().toStdString();
    EXPECT_TRUE(version->text().endsWith(QStringLiteral(", MIT licence"))) << version->text().toStdString();

    for (const QLabel* label : about.findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;  // the icon
        const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
        EXPECT_LE(needed, label->contentsRect().width()) << label->objectName().toStdString() << ": "
                                                         << label->text().toStdString();
    }
}
