#include "hiding/method_table.h"
#include "app/choosers.h"
#include "appqt/about_dlg.h"
#include "appqt/mirel_window.h"
#include "appqt/prompts.h"
#include "qt_app.h"
#include "test_support.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

using mirel::ChooserKind;
using mirel::FileFilter;
using mirel::MessageAnswer;
using mirelqt::MirelWindow;
using mirelqt::Prompts;

namespace {

// A 24-bit BMP of a smooth picture, written byte by byte: rows bottom-up, padded to 4 bytes.
void WriteCarrierBmp(const std::string& path, int width, int height) {
    const int stride = (width * 3 + 3) & ~3;
    const std::uint32_t imageSize = static_cast<std::uint32_t>(stride * height);
    std::vector<std::uint8_t> bmp;
    auto put16 = [&](std::uint32_t v) { bmp.push_back(v & 0xFF); bmp.push_back((v >> 8) & 0xFF); };
    auto put32 = [&](std::uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    bmp.push_back('B');
    bmp.push_back('M');
    put32(54 + imageSize);  // file size
    put32(0);               // reserved
    put32(54);              // offset of the pixels
    put32(40);              // info header size
    put32(static_cast<std::uint32_t>(width));
    put32(static_cast<std::uint32_t>(height));
    put16(1);               // planes
    put16(24);              // bits per pixel
    put32(0);               // no compression
    put32(imageSize);
    put32(2835);            // 72 dpi
    put32(2835);
    put32(0);               // colours used
    put32(0);               // colours important
    for (int row = height - 1; row >= 0; --row) {
        for (int x = 0; x < width; ++x) {
            bmp.push_back(static_cast<std::uint8_t>(40 + 3 * row));        // blue
            bmp.push_back(static_cast<std::uint8_t>(60 + 2 * x + row));    // green
            bmp.push_back(static_cast<std::uint8_t>(200 - 2 * x));         // red
        }
        for (int pad = width * 3; pad < stride; ++pad) bmp.push_back(0);
    }
    testsupport::WriteFile(path, bmp);
}

// Runs `act` on the modal window as soon as one is open (it must close it); gives up after a while.
void WhenModalOpens(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (++*tries > 300) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qttest::App();
        Prompts::clear();
        Prompts::setScriptedOnly(true);
        window_ = std::make_unique<MirelWindow>();
        window_->show();
    }
    void TearDown() override {
        EXPECT_EQ(Prompts::takeUnexpected(), 0) << "a prompt came up that the test did not answer";
        EXPECT_FALSE(Prompts::hasPendingAnswers()) << "a scripted answer was not asked for";
        window_.reset();
        Prompts::setScriptedOnly(false);
        Prompts::clear();
    }

    template <class T>
    T* Find(const char* name) {
        T* widget = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    void Type(const char* edit, const QString& text) {
        QLineEdit* box = Edit(edit);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }
    // Chooses a method as a user does, through the combo box's keyboard.
    void SelectMethod(int index) {
        QComboBox* combo = Find<QComboBox>("methodCombo");
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < index; ++i) QTest::keyClick(combo, Qt::Key_Down);
        ASSERT_EQ(combo->currentIndex(), index);
    }
    std::vector<QString> Messages() {
        std::vector<QString> texts;
        for (const auto& shown : Prompts::takeShown()) {
            EXPECT_TRUE(shown.isMessage);
            texts.push_back(shown.text);
        }
        return texts;
    }

    std::unique_ptr<MirelWindow> window_;
};

}  // namespace

TEST_F(WindowTest, OpensWithTheDialogsControls) {
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("Mirel"));
    EXPECT_EQ(window_->minimumSize(), window_->maximumSize());

    QComboBox* combo = Find<QComboBox>("methodCombo");
    const char* const items[] = {
        "Mirel 7/8   (8-bit GIF, PCX, BMP) ",
        "Mirel 6/8   (8-bit GIF, PCX, BMP)",
        "Mirel 886   (24-bit BMP, PCX, TIF, PNG)",
        "Mirel 777   (24-bit BMP, PCX, TIF, PNG)",
        "Mirel 666   (24-bit BMP, PCX, TIF, PNG)",
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(combo->itemText(i), QString::fromLatin1(items[i])) << i;
    // The list is the method table's, row for row.
    const auto rows = mirel::MethodTable();
    ASSERT_EQ(combo->count(), static_cast<int>(rows.size()));
    for (const mirel::MethodRow& row : rows)
        EXPECT_EQ(combo->itemText(row.method), QString::fromLatin1(row.comboText)) << row.cliName;
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), QStringLiteral("Mirel 7/8   (8-bit GIF, PCX, BMP) "));

    EXPECT_TRUE(Find<QPushButton>("encodeButton")->isDefault());
    EXPECT_EQ(Find<QPushButton>("encodeButton")->text(), QStringLiteral("Encode"));
    EXPECT_EQ(Find<QPushButton>("decodeButton")->text(), QStringLiteral("Decode"));
    const struct {
        const char* name;
        const char* text;
    } labels[] = {{"imageLabel", "Image"},
                  {"dataLabel", "Data File"},
                  {"outputLabel", "Output Image"},
                  {"inputLabel", "Input File"},
                  {"flowLabel", "Image + Data File ==> Output Image"}};
    for (const auto& l : labels) EXPECT_EQ(Find<QLabel>(l.name)->text(), QString::fromLatin1(l.text));
    EXPECT_EQ(Find<QGroupBox>("methodGroup")->title(), QStringLiteral("Mirel Method"));
    EXPECT_TRUE(Find<QLabel>("statusLine")->text().isEmpty());

    // Every control lies inside the window and inside its group box.
    const QRect client = window_->rect();
    for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(client.contains(child->geometry())) << child->objectName().toStdString();
    const QRect encodeGroup = Find<QGroupBox>("encodeGroup")->geometry();
    for (const char* name : {"imageEdit", "imageBrowse", "dataEdit", "outputBrowse", "encodeButton", "flowLabel"})
        EXPECT_TRUE(encodeGroup.contains(Find<QWidget>(name)->geometry())) << name;
    const QRect decodeGroup = Find<QGroupBox>("decodeGroup")->geometry();
    for (const char* name : {"inputEdit", "inputBrowse", "decodeButton", "inputLabel"})
        EXPECT_TRUE(decodeGroup.contains(Find<QWidget>(name)->geometry())) << name;
    EXPECT_TRUE(Find<QGroupBox>("methodGroup")->geometry().contains(Find<QComboBox>("methodCombo")->geometry()));

    // The browse buttons sit right of their edit boxes, on the same line.
    for (auto [edit, button] : {std::pair{"imageEdit", "imageBrowse"}, {"dataEdit", "dataBrowse"},
                                {"outputEdit", "outputBrowse"}, {"inputEdit", "inputBrowse"}}) {
        EXPECT_EQ(Edit(edit)->y(), Find<QPushButton>(button)->y()) << edit;
        EXPECT_LT(Edit(edit)->geometry().right(), Find<QPushButton>(button)->x()) << edit;
    }
}

TEST_F(WindowTest, ChoosersFollowTheMethodSelectedAtTheClick) {
    struct Case {
        const char* button;
        int method;
        ChooserKind kind;
        const char* title;
        const std::vector<FileFilter>& filters;
        const char* initialName;
    };
    const Case cases[] = {
        {"imageBrowse", 3, ChooserKind::Open, "Base image", mirel::CarrierImageFilters(),
         "*.BMP;*.JPG;*.JPEG;*.PCX;*.PNG;*.TIF;*.TIFF;*.GIF"},
        {"dataBrowse", 1, ChooserKind::Open, "Data file", mirel::AllFilesFilter(), "*.*"},
        {"outputBrowse", 0, ChooserKind::Save, "Output image", mirel::PaletteOutputFilters(), "*.BMP;*.PCX;*.GIF;"},
        {"outputBrowse", 2, ChooserKind::Save, "Output image", mirel::RgbOutputFilters(),
         "*.BMP;*.PCX;*.PNG;*.TIF;*.TIFF"},
        {"inputBrowse", 1, ChooserKind::Open, "7/8 or 6/8 input file", mirel::PaletteInputFilters(),
         "*.BMP;*.PCX;*.GIF;"},
        {"inputBrowse", 4, ChooserKind::Open, "886, 777, 666 or smear input file", mirel::RgbInputFilters(),
         "*.BMP;*.PCX;*.PNG;*.TIF;*.TIFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " with method " + std::to_string(c.method));
        SelectMethod(c.method);
        Prompts::setNextFileName("");
        Click(c.button);
        const auto shown = Prompts::takeShown();
        ASSERT_EQ(shown.size(), 1u);
        ASSERT_FALSE(shown[0].isMessage);
        const mirel::FileChooser& chooser = shown[0].chooser;
        EXPECT_EQ(chooser.kind, c.kind);
        EXPECT_EQ(chooser.title, c.title);
        EXPECT_EQ(chooser.filters, c.filters);
        EXPECT_EQ(chooser.initialName, c.initialName);
        EXPECT_EQ(chooser.mustExist, c.kind == ChooserKind::Open);
        EXPECT_EQ(chooser.confirmReplace, c.kind == ChooserKind::Save);
    }

    // 886 just before the click: list 3, first entry selected first.
    ASSERT_EQ(mirel::RgbOutputFilters().front(),
              (FileFilter{"Image Files (bmp,pcx,png,tif)", "*.BMP;*.PCX;*.TIF;*.TIFF;*.PNG"}));
    EXPECT_EQ(Prompts::QtFilter(mirel::RgbOutputFilters().front()),
              QStringLiteral("Image Files (bmp,pcx,png,tif) (*.BMP *.bmp *.PCX *.pcx *.TIF *.tif *.TIFF *.tiff "
                             "*.PNG *.png)"));
}

TEST_F(WindowTest, ChoosersKeepTypedTextAndShowTheConfirmedPath) {
    Type("imageEdit", QStringLiteral("typed by hand.bmp "));
    Type("dataEdit", QStringLiteral("notes.txt"));

    // Cancelled: everything stays as typed.
    Prompts::setNextFileName("");
    Click("imageBrowse");
    EXPECT_EQ(Edit("imageEdit")->text(), QStringLiteral("typed by hand.bmp "));
    EXPECT_EQ(Edit("dataEdit")->text(), QStringLiteral("notes.txt"));

    // Confirmed: shown at once, and the text typed elsewhere survives the members being shown.
    Type("inputEdit", QStringLiteral("in.png"));
    Prompts::setNextFileName("/tmp/chosen out.pcx");
    Click("outputBrowse");
    EXPECT_EQ(Edit("outputEdit")->text(), QStringLiteral("/tmp/chosen out.pcx"));
    EXPECT_EQ(Edit("imageEdit")->text(), QStringLiteral("typed by hand.bmp "));
    EXPECT_EQ(Edit("dataEdit")->text(), QStringLiteral("notes.txt"));
    EXPECT_EQ(Edit("inputEdit")->text(), QStringLiteral("in.png"));
    EXPECT_EQ(window_->dlg().m_outputFile, "/tmp/chosen out.pcx");
    EXPECT_EQ(window_->dlg().m_imageFile, "typed by hand.bmp ");
    Prompts::takeShown();
}

TEST_F(WindowTest, AboutFromTheContextMenuAndF1) {
    const QList<QAction*> actions = window_->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("&About Mirel..."));
    EXPECT_EQ(window_->contextMenuPolicy(), Qt::ActionsContextMenu);

    // The About box is modal: look at it and close it from inside its own loop.
    for (bool byKey : {false, true}) {
        QString seenTitle;
        bool seenOk = false;
        if (byKey) {
            QApplication::setActiveWindow(window_.get());
            ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        }
        WhenModalOpens([&](QWidget* modal) {
            seenTitle = modal->windowTitle();
            auto* ok = modal->findChild<QPushButton*>(QStringLiteral("okButton"));
            seenOk = ok && ok->isDefault();
            if (ok) QTest::mouseClick(ok, Qt::LeftButton);
        });
        if (byKey) {
            QTest::keyClick(Edit("imageEdit"), Qt::Key_F1);
        } else {
            actions[0]->trigger();
        }
        EXPECT_EQ(seenTitle, QStringLiteral("About Mirel")) << byKey;
        EXPECT_TRUE(seenOk);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST_F(WindowTest, EnterRunsEncodeAndEscapeEndsTheDialog) {
    // Enter in an edit box, and with the focus on a ".." button: Encode's first check answers.
    Edit("dataEdit")->setFocus();
    Prompts::setNextAnswer(MessageAnswer::Ok);
    QTest::keyClick(Edit("dataEdit"), Qt::Key_Return);
    Find<QPushButton>("outputBrowse")->setFocus();
    Prompts::setNextAnswer(MessageAnswer::Ok);
    QTest::keyClick(Find<QPushButton>("outputBrowse"), Qt::Key_Enter);
    const auto texts = Messages();
    EXPECT_EQ(texts, (std::vector<QString>(2, QStringLiteral("You must choose a source image file"))));

    ASSERT_TRUE(window_->isVisible());
    QTest::keyClick(Edit("imageEdit"), Qt::Key_Escape);
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(window_->result(), QDialog::Rejected);
}

TEST_F(WindowTest, PlatformMessagesCursorAndProgress) {
    mirelqt::QtPlatform& platform = window_->platform();

    Prompts::setNextAnswer(MessageAnswer::No);
    EXPECT_EQ(platform.ShowMessage("a.txt exists\nOverwrite?\nNo to Rename", mirel::MessageButtons::YesNo),
              MessageAnswer::No);
    const auto shown = Prompts::takeShown();
    ASSERT_EQ(shown.size(), 1u);
    // Captioned with the program file's base name.
    EXPECT_EQ(shown[0].caption, QStringLiteral("test_qt"));
    EXPECT_EQ(shown[0].buttons, mirel::MessageButtons::YesNo);

    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    platform.BeginWaitCursor();
    platform.BeginWaitCursor();
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    platform.EndWaitCursor();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    platform.EndWaitCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    platform.EndWaitCursor();  // one end too many does not pop anybody else's cursor
    EXPECT_EQ(platform.WaitCursorCount(), 0);

    QProgressBar* bar = Find<QProgressBar>("progressBar");
    window_->dlg().InitProgress();
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 5);
    for (int i = 1; i <= 5; ++i) {
        window_->dlg().StepProgress();
        EXPECT_EQ(bar->value(), i);
    }
    window_->dlg().StepProgress();  // past the end it starts again
    EXPECT_EQ(bar->value(), 1);
    window_->dlg().ResetProgress();
    EXPECT_EQ(bar->value(), 0);

    window_->dlg().SetStatus("Encoding");
    EXPECT_EQ(Find<QLabel>("statusLine")->text(), QStringLiteral("Encoding"));
}

TEST_F(WindowTest, EncodeThenDecodeClickedThroughTheWindow) {
    testsupport::TempDir dir;
    const std::string carrier = dir / "harbour.bmp";
    WriteCarrierBmp(carrier, 64, 48);
    std::vector<std::uint8_t> secret;
    for (int i = 0; i < 300; ++i) secret.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    std::filesystem::create_directories(dir / "data");
    testsupport::WriteFile(dir / "data/secret.bin", secret);

    // Extracted files go to the current directory under their stored name.
    std::filesystem::create_directories(dir / "out");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir / "out");
    struct RestoreCwd {
        std::filesystem::path path;
        ~RestoreCwd() { std::filesystem::current_path(path); }
    } restore{previous};

    QProgressBar* bar = Find<QProgressBar>("progressBar");
    QLabel* status = Find<QLabel>("statusLine");
    const struct {
        int method;
        const char* output;
    } cases[] = {{2, "encoded 886.bmp"}, {0, "encoded 78.bmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const std::string encoded = dir / c.output;
        const std::string extracted = dir / "out/secret.bin";
        std::filesystem::remove(extracted);

        // Typed paths, no chooser: the next Encode uses them.
        Type("imageEdit", QString::fromStdString(carrier));
        Type("dataEdit", QString::fromStdString(dir / "data/secret.bin"));
        Type("outputEdit", QString::fromStdString(encoded));
        SelectMethod(c.method);
        Click("encodeButton");
        EXPECT_TRUE(Prompts::takeShown().empty());
        ASSERT_TRUE(std::filesystem::exists(encoded));
        EXPECT_EQ(bar->value(), 0);
        EXPECT_TRUE(status->text().isEmpty());
        EXPECT_EQ(window_->platform().WaitCursorCount(), 0);

        if (c.method == 2) {
            // The 24-bit method leaves a picture that another decoder reads as the carrier,
            // changed only in the lowest bits.
            const auto original = testsupport::DecodeWithImageMagick(carrier);
            const auto result = testsupport::DecodeWithImageMagick(encoded);
            ASSERT_TRUE(original.ok && result.ok);
            ASSERT_EQ(result.rgb.size(), original.rgb.size());
            int changed = 0;
            for (std::size_t i = 0; i < original.rgb.size(); ++i) {
                EXPECT_LE(std::abs(original.rgb[i] - result.rgb[i]), 3) << i;
                changed += original.rgb[i] != result.rgb[i];
            }
            EXPECT_GT(changed, 0);
        }

        Type("inputEdit", QString::fromStdString(encoded));
        Click("decodeButton");
        EXPECT_TRUE(Prompts::takeShown().empty());
        EXPECT_EQ(testsupport::ReadFile(extracted), secret);
        EXPECT_EQ(bar->value(), 0);
        EXPECT_TRUE(status->text().isEmpty());

        // Again: the file is there now. No to overwrite, then a new name in the chooser.
        const std::string renamed = dir / "out/renamed.bin";
        Prompts::setNextAnswer(MessageAnswer::No);
        Prompts::setNextFileName(renamed);
        Click("decodeButton");
        const auto shown = Prompts::takeShown();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].text, QStringLiteral("secret.bin exists\nOverwrite?\nNo to Rename"));
        EXPECT_EQ(shown[0].buttons, mirel::MessageButtons::YesNo);
        EXPECT_FALSE(shown[1].isMessage);
        EXPECT_EQ(shown[1].chooser.title, "Output file");
        EXPECT_EQ(testsupport::ReadFile(renamed), secret);
        std::filesystem::remove(renamed);
    }

    // The carrier itself holds nothing.
    Type("inputEdit", QString::fromStdString(carrier));
    Prompts::setNextAnswer(MessageAnswer::Ok);
    Click("decodeButton");
    EXPECT_EQ(Messages(), std::vector<QString>{QStringLiteral("This file was not encoded by Mirel")});
    EXPECT_TRUE(status->text().isEmpty());
}
