#include "appqt/prompts.h"

#include "app/choosers.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace mirelqt {

namespace {

// A chooser that gives a typed name without an extension the selected filter's, before it
// checks whether that file exists, so the replace question asks about the file really written.
class ChooserDialog : public QFileDialog {
public:
    ChooserDialog(QWidget* parent, const QString& title, const std::vector<mirel::FileFilter>& filters)
        : QFileDialog(parent, title), m_filters(filters) {}

    const mirel::FileFilter* selectedFilter() const {
        // The dialog drops the blank that starts the later descriptions.
        const QString selected = selectedNameFilter().trimmed();
        for (const mirel::FileFilter& filter : m_filters)
            if (Prompts::QtFilter(filter).trimmed() == selected) return &filter;
        return nullptr;
    }

    void accept() override {
        const mirel::FileFilter* filter = acceptMode() == AcceptSave ? selectedFilter() : nullptr;
        setDefaultSuffix(filter ? QString::fromStdString(mirel::FilterExtension(*filter)) : QString());
        QFileDialog::accept();
    }

private:
    std::vector<mirel::FileFilter> m_filters;
};

}  // namespace

std::deque<mirel::MessageAnswer>& Prompts::answers() {
    static std::deque<mirel::MessageAnswer> queue;
    return queue;
}

std::deque<std::string>& Prompts::passphrases() {
    static std::deque<std::string> queue;
    return queue;
}

std::deque<std::string>& Prompts::fileNames() {
    static std::deque<std::string> queue;
    return queue;
}

std::vector<Prompts::Shown>& Prompts::shown() {
    static std::vector<Shown> record;
    return record;
}

QString Prompts::ApplicationName() {
    return QString::fromStdString(mirel::ProgramName(QCoreApplication::applicationFilePath().toStdString()));
}

bool Prompts::s_scriptedOnly = false;
int Prompts::s_unexpected = 0;

void Prompts::setScriptedOnly(bool on) { s_scriptedOnly = on; }

int Prompts::takeUnexpected() { return std::exchange(s_unexpected, 0); }

void Prompts::setNextAnswer(mirel::MessageAnswer answer) { answers().push_back(answer); }
void Prompts::setNextFileName(const std::string& path) { fileNames().push_back(path); }
void Prompts::setNextPassphrase(const std::string& text) { passphrases().push_back(text); }

std::vector<Prompts::Shown> Prompts::takeShown() {
    std::vector<Shown> taken;
    taken.swap(shown());
    return taken;
}

bool Prompts::hasPendingAnswers() { return !answers().empty() || !fileNames().empty() || !passphrases().empty(); }

void Prompts::clear() {
    answers().clear();
    fileNames().clear();
    passphrases().clear();
    shown().clear();
}

mirel::MessageAnswer Prompts::Message(QWidget* parent, const QString& text, mirel::MessageButtons buttons) {
    const bool yesNo = buttons == mirel::MessageButtons::YesNo;
    if (!answers().empty() || s_scriptedOnly) {
        mirel::MessageAnswer answer = yesNo ? mirel::MessageAnswer::No : mirel::MessageAnswer::Ok;
        if (answers().empty()) {
            ++s_unexpected;
        } else {
            answer = answers().front();
            answers().pop_front();
        }
        Shown record;
        record.caption = ApplicationName();
        record.text = text;
        record.buttons = buttons;
        shown().push_back(record);
        return answer;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationName(), text,
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, parent);
    box.setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
    const int pressed = box.exec();
    if (!yesNo) return mirel::MessageAnswer::Ok;
    return pressed == QMessageBox::Yes ? mirel::MessageAnswer::Yes : mirel::MessageAnswer::No;
}

PassphraseDialog::PassphraseDialog(QWidget* parent, const QString& text, bool confirm) : QDialog(parent) {
    setWindowTitle(Prompts::ApplicationName());
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    layout->addWidget(label);
    m_entry = new QLineEdit(this);
    m_entry->setObjectName(QStringLiteral("passphraseEdit"));
    m_entry->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_entry);
    if (confirm) {
        layout->addWidget(new QLabel(QStringLiteral("Type it again:"), this));
        m_again = new QLineEdit(this);
        m_again->setObjectName(QStringLiteral("confirmEdit"));
        m_again->setEchoMode(QLineEdit::Password);
        layout->addWidget(m_again);
    }
    m_show = new QCheckBox(QStringLiteral("Show passphrase"), this);
    layout->addWidget(m_show);
    m_note = new QLabel(this);
    layout->addWidget(m_note);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_show, &QCheckBox::toggled, this, [this](bool shown) {
        const auto mode = shown ? QLineEdit::Normal : QLineEdit::Password;
        m_entry->setEchoMode(mode);
        if (m_again) m_again->setEchoMode(mode);
    });
    connect(m_entry, &QLineEdit::textChanged, this, [this] { Update(); });
    if (m_again) connect(m_again, &QLineEdit::textChanged, this, [this] { Update(); });
    Update();
}

PassphraseDialog::~PassphraseDialog() {
    m_entry->clear();
    if (m_again) m_again->clear();
}

QPushButton* PassphraseDialog::okButton() const { return m_buttons->button(QDialogButtonBox::Ok); }

void PassphraseDialog::Update() {
    QString why;
    if (m_entry->text().isEmpty()) why = QStringLiteral("The passphrase cannot be empty.");
    else if (m_again && m_again->text() != m_entry->text()) why = QStringLiteral("The two entries differ.");
    m_note->setText(why);
    okButton()->setEnabled(why.isEmpty());
}

std::optional<mirel::Passphrase> PassphraseDialog::take() {
    if (!okButton()->isEnabled()) return std::nullopt;
    QByteArray bytes = m_entry->text().toUtf8();
    auto passphrase = mirel::Passphrase::From(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    bytes.fill('\0');
    return passphrase;
}

std::optional<mirel::Passphrase> Prompts::Passphrase(QWidget* parent, const QString& text, bool confirm) {
    if (!passphrases().empty() || s_scriptedOnly) {
        Shown record;
        record.isMessage = false;
        record.isPassphrase = true;
        record.caption = ApplicationName();
        record.text = text;
        record.confirm = confirm;
        shown().push_back(record);
        if (passphrases().empty()) {
            ++s_unexpected;
            return std::nullopt;
        }
        const std::string typed = passphrases().front();
        passphrases().pop_front();
        return mirel::Passphrase::From(typed);
    }
    PassphraseDialog dialog(parent, text, confirm);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.take();
}

QString Prompts::QtFilter(const mirel::FileFilter& filter) {
    // The chooser applies the patterns in the last parentheses. Names on this platform are
    // case-sensitive, so each pattern is offered in upper and lower case: the uppercase lists
    // were meant to match either.
    QStringList patterns;
    for (const QString& pattern :
         QString::fromStdString(filter.patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        for (const QString& variant : {pattern, pattern.toLower()}) {
            if (!patterns.contains(variant)) patterns << variant;
        }
    }
    return QString::fromStdString(filter.description) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
           QLatin1Char(')');
}

std::optional<std::string> Prompts::ChooseFile(QWidget* parent, const mirel::FileChooser& chooser) {
    if (!fileNames().empty() || s_scriptedOnly) {
        std::string path;
        if (fileNames().empty()) {
            ++s_unexpected;
        } else {
            path = fileNames().front();
            fileNames().pop_front();
        }
        Shown record;
        record.isMessage = false;
        record.chooser = chooser;
        shown().push_back(record);
        if (path.empty()) return std::nullopt;
        return path;
    }

    const bool save = chooser.kind == mirel::ChooserKind::Save;
    ChooserDialog dialog(parent, QString::fromStdString(chooser.title), chooser.filters);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(chooser.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !chooser.confirmReplace);
    QStringList filters;
    for (const mirel::FileFilter& filter : chooser.filters) filters << QtFilter(filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) dialog.selectNameFilter(filters.front());
    if (!chooser.initialFolder.empty()) dialog.setDirectory(QString::fromStdString(chooser.initialFolder));
    // A name with wildcards only says what to list, which the first filter already does.
    const QString initial = QString::fromStdString(chooser.initialName);
    if (!initial.isEmpty() && !initial.contains(QLatin1Char('*')) && !initial.contains(QLatin1Char('?')))
        dialog.selectFile(initial);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList selected = dialog.selectedFiles();
    if (selected.isEmpty()) return std::nullopt;
    // A native dialog returns without our accept(): add the extension here as well.
    std::string path = selected.front().toStdString();
    if (save) {
        if (const mirel::FileFilter* filter = dialog.selectedFilter()) path = mirel::WithFilterExtension(path, *filter);
    }
    return path;
}

}  // namespace mirelqt
