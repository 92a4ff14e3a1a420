// What the user reads about methods, formats and options says what the tables say: --help, the
// manual pages, the AppStream metainfo and the bash completion. (The window's list texts are
// checked against the format rules in the dialog's table tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cli_args.h"
#include "hiding/method_table.h"
#include "image/formats.h"
#include "test_support.h"

namespace {

std::string ReadText(const std::string& path) {
    const auto bytes = testsupport::ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

// The words as a reader meets them: scdoc's emphasis and underline marks gone, every run of blanks, tabs and
// line ends one blank.
std::string Flat(const std::string& text) {
    std::string flat;
    for (char c : text) {
        if (c == '*' || c == '_') continue;
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!flat.empty() && flat.back() != ' ') flat += ' ';
        } else {
            flat += c;
        }
    }
    return flat;
}

std::string Join(const std::vector<std::string>& items, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) text += (i == 0 ? "" : i + 1 == items.size() ? last : ", ") + items[i];
    return text;
}

// Whether `word` stands in `text` between one of `before` (or the start) and one of `after` (or the end).
bool HasWord(const std::string& text, const std::string& word, const std::string& before, const std::string& after) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || before.find(text[at - 1]) != std::string::npos) &&
            (end == text.size() || after.find(text[end]) != std::string::npos))
            return true;
    }
    return false;
}

struct Doc {
    std::string name;
    std::string text;  // flat
};

std::vector<Doc> Docs() {
    const std::string source = MIREL_SOURCE_DIR;
    return {
        {"--help", Flat(testsupport::Run(MIREL_BINARY_DIR "/cli/mirel-cli --help").output)},
        {"mirel.1", Flat(ReadText(source + "/data/man/mirel.1.scd"))},
        {"mirel-cli.1", Flat(ReadText(source + "/data/man/mirel-cli.1.scd"))},
        {"metainfo", Flat(ReadText(source + "/data/example.vexdyn.Mirel.metainfo.xml"))},
    };
}

TEST(Docs, MethodsAndFormatsAreTheTables) {
    std::vector<std::string> formats;
    for (const mirel::ImageFormat& format : mirel::ImageFormats()) formats.emplace_back(format.name);
    const std::string carriers = Join(formats, " or ");
    const char* const numbers[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten"};
    ASSERT_LT(mirel::kMethodCount, std::size(numbers));

    for (const Doc& doc : Docs()) {
        SCOPED_TRACE(doc.name);
        ASSERT_FALSE(doc.text.empty());
        // Every format a carrier may be in, in the table's order.
        EXPECT_NE(doc.text.find(carriers), std::string::npos) << "lacks \"" << carriers << "\": " << doc.text;
        for (const mirel::MethodRow& row : mirel::MethodTable()) {
            // The window's page names methods as its list does, the others by command-line name.
            const std::string name = doc.name == "mirel.1" ? row.listName : row.cliName;
            EXPECT_NE(doc.text.find(name), std::string::npos) << name;
            // What each kind of method writes (--help names the extensions, checked by the CLI tests).
            if (doc.name == "--help") continue;
            const std::string writes = std::string(row.output == mirel::OutputKind::Palette8 ? "8-bit palette output: "
                                                                                              : "24-bit output: ") +
                                       mirel::OutputFormatNames(row);
            EXPECT_NE(doc.text.find(writes), std::string::npos) << "lacks \"" << writes << "\"";
        }
        // A count of methods, where one is given, is the table's.
        std::string lower = doc.text;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (std::size_t n = 0; n < std::size(numbers); ++n) {
            if (n == mirel::kMethodCount) continue;
            for (const char* counted : {" methods", " hiding methods"})
                EXPECT_FALSE(HasWord(lower, numbers[n] + std::string(counted), " (>", " .,;:)<"))
                    << "says \"" << numbers[n] << counted << "\"";
        }
    }
}

// probe prints the methods detection finds, never one that needs a passphrase; --help and the
// manual page say so alike.
TEST(Docs, ProbeNamesWhatDetectionFinds) {
    const std::string probed = mirel::ProbedCliNames();
    for (const Doc& doc : Docs()) {
        if (doc.name != "--help" && doc.name != "mirel-cli.1") continue;
        SCOPED_TRACE(doc.name);
        const std::string lead = doc.name == "--help" ? "probe print the method INPUT was encoded with: "
                                                      : "Print the method INPUT was encoded with: ";
        const std::size_t at = doc.text.find(lead);
        ASSERT_NE(at, std::string::npos) << doc.text;
        const std::string said = doc.text.substr(at + lead.size(), 100);
        // The list is the probed rows' and ends there; an unprobed row is named after it, as never found.
        ASSERT_EQ(said.rfind(probed, 0), 0u) << said;
        EXPECT_TRUE(said[probed.size()] == '.' || said.compare(probed.size(), 2, " (") == 0) << said;
        for (const mirel::MethodRow& row : mirel::MethodTable())
            if (row.detectionPlace < 0) {
                EXPECT_NE(said.find(row.cliName, probed.size()), std::string::npos) << said;
            }
    }
}

// The help and both manual pages say which methods protect nothing, naming them as the table does.
TEST(Docs, SayWhichMethodsHaveNoPassphrase) {
    for (const Doc& doc : Docs()) {
        if (doc.name == "metainfo") continue;
        SCOPED_TRACE(doc.name);
        const bool listNames = doc.name == "mirel.1";
        const std::string said = "Only " + mirel::NamesOfRows(true, listNames) + " protects the file: with " +
                                 mirel::NamesOfRows(false, listNames) + " there is " + mirel::kNoPassphraseMark + ".";
        EXPECT_NE(doc.text.find(said), std::string::npos) << "lacks \"" << said << "\": " << doc.text;
    }
}

// The quality a carrier that is no JPEG is compressed at, unless --quality says otherwise, is the
// encoders' default wherever it is told.
TEST(Docs, TheDefaultJpegQualityIsTheEncoders) {
    const std::string quality = std::to_string(mirel::kDefaultJpegQuality);
    const struct {
        const char* doc;
        std::string said;
    } cases[] = {
        {"--help", "(1 to 100; default " + quality + ", 4:2:0)"},
        {"mirel-cli.1", "(1 to 100; " + quality + " without it, 4:2:0 chroma)"},
        {"mirel.1", "compressed at quality " + quality + " first"},
    };
    const std::vector<Doc> docs = Docs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        const auto doc = std::find_if(docs.begin(), docs.end(), [&](const Doc& d) { return d.name == c.doc; });
        ASSERT_NE(doc, docs.end());
        EXPECT_NE(doc->text.find(c.said), std::string::npos) << "lacks \"" << c.said << "\": " << doc->text;
    }
}

TEST(Docs, EveryOptionIsInTheHelpTheManualPageAndTheCompletion) {
    const std::vector<Doc> docs = Docs();
    const std::string completion = ReadText(MIREL_BINARY_DIR "/data/completion/mirel-cli");
    // The installed completion is the one the tables give now.
    EXPECT_EQ(completion, testsupport::Run(MIREL_BINARY_DIR "/cli/mirel-cli --bash-completion").output);
    for (const mirelcli::OptionEntry& option : mirelcli::Options()) {
        if (!option.help) continue;  // hidden
        SCOPED_TRACE(option.longName);
        for (const char* name : {option.longName, option.shortName}) {
            if (!name) continue;
            EXPECT_TRUE(HasWord(docs[0].text, name, " ,[|(", " ,=|])")) << name << " not in --help";
            EXPECT_TRUE(HasWord(docs[2].text, name, " ,[|(", " ,=|])")) << name << " not in mirel-cli.1";
            EXPECT_TRUE(HasWord(completion, name, " '", " ')")) << name << " not in the completion";
        }
    }
}

}  // namespace
