// Jobs signed with a key on a token: the monitor asks for the PIN in its PIN
// dialog (offscreen, answered here as a user would), signs with it, delivers
// unsigned when the user cancels, and keeps the document when the token
// refuses the PIN.
#include "tests/monitor/JobFixture.h"

#include "monitor/CPinDialog.h"
#include "tests/crypto/TestToken.h"
#include "tests/support/RunShell.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Answers every PIN dialog that opens, in turn, from `answers` (an empty one
// cancels), and notes what each dialog said.
class PinAnswerer {
public:
    explicit PinAnswerer(std::vector<std::string> answers) : m_answers(std::move(answers)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start(10);
    }
    std::vector<std::pair<std::string, std::string>> seen; // question, warning

private:
    void Poll() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CPinDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            seen.emplace_back(dialog->Question().toStdString(), dialog->Warning().toStdString());
            const std::string answer = m_next < m_answers.size() ? m_answers[m_next++] : "";
            if (answer.empty()) {
                dialog->reject();
            } else {
                dialog->PinEdit()->setText(QString::fromStdString(answer));
                dialog->accept();
            }
        }
    }

    QTimer m_timer;
    std::vector<std::string> m_answers;
    std::size_t m_next = 0;
};

struct PinCase {
    const char* what;
    std::vector<std::string> answers;
    bool delivered; // saved as 1.pdf (else kept)
    bool signedValid;
    const char* balloonTitle; // empty: none
    const char* balloonText;  // expected part of the balloon's text
};

void PrintTo(const PinCase& c, std::ostream* out) {
    *out << c.what;
}

class TokenJob : public JobFixture, public ::testing::WithParamInterface<PinCase> {};

} // namespace

TEST_P(TokenJob, AsksForThePinInTheDialogAndSignsOrSaysWhyNot) {
    const PinCase& c = GetParam();
    TestToken token(home.Tmp());
    ASSERT_TRUE(token.Ready()) << token.Why();
    SetCertificateName(TestToken::kRsaName);
    SaveToDisk(saveDir);
    const std::string path = MakeJob(1, MinimalPdf("token job"));

    PinAnswerer answerer(c.answers);
    Handle(path);

    ASSERT_FALSE(answerer.seen.empty());
    EXPECT_NE(std::string::npos, answerer.seen[0].first.find(TestToken::kLabel));
    EXPECT_NE(std::string::npos, answerer.seen[0].first.find(TestToken::kRsaName));
    EXPECT_EQ("", answerer.seen[0].second);
    // SoftHSM counts wrong PINs and says so: the dialog passes that on.
    if (answerer.seen.size() > 1) {
        EXPECT_EQ("The PIN was wrong. Only a few tries are left.", answerer.seen[1].second);
    }

    EXPECT_FALSE(fs::exists(path));
    const std::string saved = saveDir + "/1.pdf";
    EXPECT_EQ(c.delivered, fs::exists(saved));
    if (c.delivered) {
        const std::string report = RunShell("pdfsig " + ShellQuote(saved)).output;
        EXPECT_EQ(c.signedValid, report.find("Signature is Valid") != std::string::npos) << report;
    } else {
        EXPECT_FALSE(Entries(KeptDir()).empty());
    }
    if (*c.balloonTitle == '\0') {
        EXPECT_TRUE(balloons.empty());
    } else {
        ASSERT_EQ(1u, balloons.size());
        EXPECT_EQ(c.balloonTitle, balloons[0].first);
        EXPECT_NE(std::string::npos, balloons[0].second.find(c.balloonText)) << balloons[0].second;
    }
    EXPECT_FALSE(ProgressLeftOnScreen());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenJob,
    ::testing::Values(
        PinCase{"the right PIN signs", {TestToken::kPin}, true, true, "", ""},
        PinCase{"a wrong PIN is asked again", {"0000", TestToken::kPin}, true, true, "", ""},
        PinCase{"cancelled: delivered unsigned",
                {""},
                true,
                false,
                "Document not signed",
                "No PIN was given"},
        PinCase{"wrong, then cancelled: kept",
                {"0000", ""},
                false,
                false,
                "Document not delivered",
                "the PIN or passphrase was wrong"}),
    [](const ::testing::TestParamInfo<PinCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });
