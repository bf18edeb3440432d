// The port monitor's Qt windows themselves, offscreen: the user interface of
// libvardport.so, loaded as the printer settings load it, with its dialog 100
// and message boxes answered the way a person would (typing into the edit
// field and pressing the buttons) from a timer on the GUI thread.
#include "hosts/spooler/CPortMonitorHost.h"
#include "tests/portmon/PortKeys.h"
#include "tests/support/TempHome.h"

#include "platform/GlobalMemory.h"
#include "platform/LastError.h"
#include "platform/ModuleLoader.h"
#include "platform/WideString.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Answers each modal window as it comes up, one answer per window, and logs
// what it saw: "title|message" for a message box, "title|edit text" for the
// dialog. A window nobody expected is cancelled, and so is everything once
// the answers stop coming for ten seconds.
class ModalAnswerer {
public:
    struct Answer {
        std::optional<QString> typed; // into the dialog's edit field
        QString button;
    };

    explicit ModalAnswerer(std::vector<Answer> answers) : m_answers(std::move(answers)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
        m_timer.start(10);
    }

    bool Finished() const { return m_next == m_answers.size() && !m_unexpected; }
    std::vector<std::string> log;
    // Labels and buttons whose text does not fit them.
    std::vector<std::string> clipped;

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible() || modal->property("answered").toBool()) {
            if (++m_idlePolls > 1000 && modal) {
                m_unexpected = true;
                modal->close();
            }
            return;
        }
        m_idlePolls = 0;
        modal->setProperty("answered", true);
        if (m_next == m_answers.size()) {
            m_unexpected = true;
            modal->close();
            return;
        }
        const Answer& answer = m_answers[m_next++];
        Look(modal);
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            log.push_back((box->windowTitle() + "|" + box->text()).toStdString());
        } else if (auto* edit = modal->findChild<QLineEdit*>()) {
            log.push_back((modal->windowTitle() + "|" + edit->text()).toStdString());
            if (answer.typed)
                edit->setText(*answer.typed);
        }
        for (QPushButton* button : modal->findChildren<QPushButton*>())
            if (button->text().remove('&') == answer.button) {
                button->click();
                return;
            }
        m_unexpected = true;
        modal->close();
    }

    void Look(QWidget* modal) {
        for (QWidget* child : modal->findChildren<QWidget*>()) {
            QString text;
            // A label that wraps its text cannot cut it.
            if (auto* label = qobject_cast<QLabel*>(child); label && !label->wordWrap())
                text = label->text();
            else if (auto* button = qobject_cast<QPushButton*>(child))
                text = button->text().remove('&');
            if (text.isEmpty() || text.contains('\n') || !child->isVisible())
                continue;
            QFontMetrics metrics(child->font());
            if (metrics.horizontalAdvance(text) > child->width() ||
                metrics.height() > child->height())
                clipped.push_back(text.toStdString());
        }
    }

    std::vector<Answer> m_answers;
    std::size_t m_next = 0;
    bool m_unexpected = false;
    int m_idlePolls = 0;
    QTimer m_timer;
};

// libvardport.so and its user-interface table.
class PortDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        m_module = LoadLibraryA(kPortMonitorModule);
        ASSERT_NE(m_module, nullptr);
        auto initialize =
            GetProc<InitializePrintMonitorUIProc>(m_module, "InitializePrintMonitorUI");
        ASSERT_NE(initialize, nullptr);
        m_ui = initialize();
    }
    void TearDown() override {
        if (m_module)
            FreeLibrary(m_module);
    }

    // AddPortUI as the printer settings call it; the new name, or none.
    std::optional<std::string> AddPortUI(DWORD& error) {
        std::u16string monitor = Utf8ToWide(kPortMonitorName);
        LPWSTR out = nullptr;
        SetLastError(0);
        BOOL added = m_ui->pfnAddPortUI(nullptr, nullptr, monitor.c_str(), &out);
        error = GetLastError();
        if (!added || !out)
            return std::nullopt;
        std::string name = WideToUtf8(WideView(out));
        GlobalFree(GlobalHandle(out));
        return name;
    }

    TempHome m_home;
    HMODULE m_module = nullptr;
    const MONITORUI* m_ui = nullptr;
};

// With the process's own QApplication, as in a program that has windows.
class PortDialogsInApplication : public PortDialogs {
protected:
    void SetUp() override {
        PortDialogs::SetUp();
        m_app = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override {
        m_app.reset();
        PortDialogs::TearDown();
    }

    int m_argc = 1;
    char m_arg0[16] = "portui_tests";
    char* m_argv[2] = {m_arg0, nullptr};
    std::unique_ptr<QApplication> m_app;
};

struct TypedCase {
    const char* name;
    std::optional<QString> typed;
    std::string added;
};

class TypedPortName : public PortDialogsInApplication,
                      public ::testing::WithParamInterface<TypedCase> {};

const TypedCase kTypedCases[] = {
    {"ProposalKept", std::nullopt, "Vardeo1:"},
    {"ColonAppended", QStringLiteral("Büro"), "Büro:"},
    // At most 62 characters are taken, so the name with its colon fits a port.
    {"CutToSixtyTwo", QString(70, 'x'), std::string(62, 'x') + ":"},
    {"CutBeforeASplitCharacter", QString(61, 'a') + QString::fromUtf8("\U0001F5A8"),
     std::string(61, 'a') + ":"},
};

} // namespace

TEST_P(TypedPortName, IsAddedAsEntered) {
    const TypedCase& c = GetParam();
    ModalAnswerer answerer({{c.typed, "OK"}});
    DWORD error = 0;
    std::optional<std::string> added = AddPortUI(error);
    ASSERT_TRUE(added) << "error " << error;
    EXPECT_EQ(*added, c.added);
    EXPECT_TRUE(answerer.Finished());
    EXPECT_EQ(answerer.log, std::vector<std::string>{"Add Vardeo Port|Vardeo1:"});
    EXPECT_TRUE(answerer.clipped.empty()) << answerer.clipped.front();
    EXPECT_EQ(PortKeys(), std::vector<std::string>{c.added});
    EXPECT_EQ(PortDescription(c.added), "Vardeo Port Monitor");
}

namespace {
void PrintTo(const TypedCase& c, std::ostream* out) {
    *out << c.name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P(PortDialogs, TypedPortName, ::testing::ValuesIn(kTypedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortDialogsInApplication, NameInUseIsSaidAndTheDialogComesBackUntilCancelled) {
    AddPortKey("Vardeo1:");
    ModalAnswerer answerer(
        {{QStringLiteral("Vardeo1"), "OK"}, {std::nullopt, "OK"}, {std::nullopt, "Cancel"}});
    DWORD error = 0;
    EXPECT_FALSE(AddPortUI(error));
    EXPECT_EQ(error, ERROR_CANCELLED);
    EXPECT_TRUE(answerer.Finished());
    EXPECT_EQ(answerer.log,
              (std::vector<std::string>{
                  "Add Vardeo Port|Vardeo2:",
                  "Add Vardeo Port|Port \"Vardeo1:\" is already used.  Please select a unique "
                  "port name",
                  "Add Vardeo Port|Vardeo2:"}));
    EXPECT_TRUE(answerer.clipped.empty()) << answerer.clipped.front();
    EXPECT_EQ(PortKeys(), std::vector<std::string>{"Vardeo1:"});
}

TEST_F(PortDialogsInApplication, ConfigureSaysThereIsNothingToConfigure) {
    ModalAnswerer answerer({ModalAnswerer::Answer{std::nullopt, "OK"}});
    std::u16string port = u"Vardeo1:";
    EXPECT_TRUE(m_ui->pfnConfigurePortUI(nullptr, nullptr, port.c_str()));
    EXPECT_TRUE(answerer.Finished());
    EXPECT_EQ(answerer.log,
              std::vector<std::string>{"Vardeo Port Monitor|No configuration to do here!"});
}

namespace {
std::unique_ptr<ModalAnswerer> g_answerer;
bool g_answerNextApplication = false;
// Qt keeps a pre-routine for the life of the process and runs it for every
// QApplication made after it, the other tests' ones included: it answers
// only the one application it was armed for.
void AnswerWithCancel() {
    if (!std::exchange(g_answerNextApplication, false))
        return;
    g_answerer = std::make_unique<ModalAnswerer>(
        std::vector<ModalAnswerer::Answer>{{std::nullopt, "Cancel"}});
}
} // namespace

TEST_F(PortDialogs, WithoutAnApplicationTheEntryMakesOneForItsDuration) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // Runs when the entry makes its QApplication.
    static const bool added = (qAddPreRoutine(AnswerWithCancel), true);
    (void)added;
    g_answerNextApplication = true;
    DWORD error = 0;
    EXPECT_FALSE(AddPortUI(error));
    g_answerNextApplication = false;
    EXPECT_EQ(error, ERROR_CANCELLED);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    ASSERT_TRUE(g_answerer);
    EXPECT_TRUE(g_answerer->Finished());
    EXPECT_EQ(g_answerer->log, std::vector<std::string>{"Add Vardeo Port|Vardeo1:"});
    g_answerer.reset();
    EXPECT_TRUE(PortKeys().empty());
}
