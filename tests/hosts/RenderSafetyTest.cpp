// `vardeo render` under pressure: what it does to OUTPUT and to files it did
// not make, Ghostscript's limits and end, termination signals, the page limit
// and other failures in words, and the same bytes whatever the band height or
// the page pipeline.
#include "driver/CPageImage.h"
#include "hosts/render/CGhostscript.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* kTwoPagesPs = R"(%!PS
<< /PageSize [300 200] >> setpagedevice
/Helvetica findfont 24 scalefont setfont
1 1 2 { 20 100 moveto (Page ) show 3 string cvs show showpage } for
)";

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// Whether any process still runs in process group `group` (a zombie has
// ended: it is only waiting to be reaped).
bool GroupRuns(pid_t group) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid pgrp ...
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z' && state != 'X')
            return true;
    }
    return false;
}

// Waits up to five seconds for what `done` looks at.
bool Eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class RenderSafety : public ::testing::Test {
protected:
    void SetUp() override {
        dir = home.Path() + "/work";
        fs::create_directory(dir);
        // Ghostscript as always, but it leaves its process id (its process
        // group) and its address-space limit where the test can see them.
        gs = home.Path() + "/gs";
        WriteFileBytes(gs, "#!/bin/sh\necho $$ > '" + home.Path() + "/gs.pid'\nulimit -v > '" +
                               home.Path() + "/gs.limit'\nexec gs \"$@\"\n");
        fs::permissions(gs, fs::perms::owner_all);
        ::setenv("VARDEO_GS", gs.c_str(), 1);
        WriteFileBytes(dir + "/doc.ps", kTwoPagesPs);
    }
    void TearDown() override { ::unsetenv("VARDEO_GS"); }

    std::string In(const std::string& name) const { return dir + "/" + name; }
    // The process group of the last Ghostscript, 0 when none started.
    pid_t GhostscriptGroup() const {
        std::ifstream file(home.Path() + "/gs.pid");
        long pid = 0;
        return file >> pid ? static_cast<pid_t>(pid) : 0;
    }
    Outcome Render(const std::string& args) {
        return RunShell("cd " + ShellQuote(dir) + " && " + ShellQuote(VardeoProgram()) +
                        " render " + args);
    }
    // Starts `vardeo render ARGS...` in the background.
    pid_t Spawn(const std::vector<std::string>& args) {
        std::vector<std::string> all{VardeoProgram(), "render"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // Whatever the test runner ignores, vardeo starts with every signal's
        // default, as from a terminal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t every;
        sigfillset(&every);
        posix_spawnattr_setsigdefault(&attributes, &every);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    TempHome home;
    std::string dir;
    std::string gs;
};

// OUTPUT is replaced by a whole document or left as it was; nothing the
// command did not make is truncated or removed, and no temporary file stays.
TEST_F(RenderSafety, OutputIsReplacedWholeOrNotAtAll) {
    WriteFileBytes(In("junk"), "GIF89a");
    WriteFileBytes(In("victim"), "keep");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string args;
        int status;
        const char* message; // for a failure
        std::function<void()> check;
    } cases[] = {
        {"a failing document onto a file", [&] { WriteFileBytes(In("out.pdf"), "keep"); },
         "junk out.pdf", 1, "neither PDF",
         [&] { EXPECT_EQ(ReadFileBytes(In("out.pdf")), "keep"); }},
        {"a failing document onto a link", [&] { fs::create_symlink("victim", In("out.pdf")); },
         "junk out.pdf", 1, "neither PDF",
         [&] {
             EXPECT_TRUE(fs::is_symlink(In("out.pdf")));
             EXPECT_EQ(ReadFileBytes(In("victim")), "keep");
         }},
        {"the input as output", [] {}, "doc.ps doc.ps", 1, "doc.ps: is the input file",
         [&] { EXPECT_EQ(ReadFileBytes(In("doc.ps")), kTwoPagesPs); }},
        {"the input through a link", [&] { fs::create_symlink("doc.ps", In("out.pdf")); },
         "doc.ps out.pdf", 1, "out.pdf: is the input file",
         [&] { EXPECT_EQ(ReadFileBytes(In("doc.ps")), kTwoPagesPs); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(In("out.pdf").c_str(), 0600), 0); }, "doc.ps out.pdf",
         1, "not a regular file", [&] { EXPECT_TRUE(fs::is_fifo(In("out.pdf"))); }},
        {"a directory", [&] { fs::create_directory(In("out.pdf")); }, "doc.ps out.pdf", 1,
         "not a regular file", [&] { EXPECT_TRUE(fs::is_directory(In("out.pdf"))); }},
        {"a directory that is not there", [] {}, "doc.ps missing/out.pdf", 1,
         "No such file or directory", [&] { EXPECT_FALSE(fs::exists(In("missing"))); }},
        {"an existing file, whose mode stays",
         [&] {
             WriteFileBytes(In("out.pdf"), "old");
             fs::permissions(In("out.pdf"), fs::perms(0640));
         },
         "doc.ps out.pdf", 0, nullptr,
         [&] {
             EXPECT_EQ(ReadFileBytes(In("out.pdf")).rfind("%PDF-1.4", 0), 0u);
             EXPECT_EQ(fs::status(In("out.pdf")).permissions(), fs::perms(0640));
         }},
        {"the file a link names", [&] { fs::create_symlink("victim", In("out.pdf")); },
         "doc.ps out.pdf", 0, nullptr,
         [&] {
             EXPECT_TRUE(fs::is_symlink(In("out.pdf")));
             EXPECT_EQ(ReadFileBytes(In("victim")).rfind("%PDF-1.4", 0), 0u);
             WriteFileBytes(In("victim"), "keep");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const std::set<std::string> before = Names(dir);
        Outcome run = Render(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        if (c.message) {
            EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        }
        c.check();
        // Nothing new beside OUTPUT, nothing left in TMPDIR.
        std::set<std::string> after = Names(dir);
        if (c.status == 0)
            after.insert("out.pdf");
        EXPECT_EQ(after, c.status == 0 ? [&] {
            std::set<std::string> names = before;
            names.insert("out.pdf");
            return names;
        }()
                                       : before);
        EXPECT_TRUE(fs::is_empty(home.Tmp()));
        fs::remove_all(In("out.pdf"));
    }
}

// Run as root onto a device node, the command once deleted the node.
TEST_F(RenderSafety, ADeviceNodeIsNeverReplaced) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a device node";
    ASSERT_EQ(::mknod(In("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    Outcome run = Render("doc.ps null");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("not a regular file"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::is_character_file(In("null")));
    EXPECT_EQ(Names(dir), (std::set<std::string>{"doc.ps", "null"}));
}

// A reader that closes standard output early: the run ends with a failure,
// not by SIGPIPE, and takes its temporary files with it.
TEST_F(RenderSafety, AClosedPipeEndsTheRunCleanly) {
    // Noise compresses badly: far more PDF than a pipe holds.
    std::string ppm = "P6\n1000 1000\n255\n";
    std::uint32_t x = 12345;
    for (int i = 0; i < 1000 * 1000 * 3; ++i) {
        x = x * 1103515245u + 12345u;
        ppm.push_back(static_cast<char>(x >> 24));
    }
    WriteFileBytes(In("noise.ppm"), ppm);
    Outcome run = RunShell("cd " + ShellQuote(dir) + " && { " + ShellQuote(VardeoProgram()) +
                           " render --color noise.ppm - 2>err; echo $? > status; } | head -c 100 "
                           ">/dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(ReadFileBytes(In("status")), "1\n");
    EXPECT_EQ(ReadFileBytes(In("err")),
              "vardeo: render: standard output: cannot be written: Broken pipe\n");
    EXPECT_TRUE(fs::is_empty(home.Tmp()));
}

// Documents that must not run away. Each fails in words; OUTPUT stays as it
// was; Ghostscript's whole process group is gone and no file is left.
TEST_F(RenderSafety, GhostscriptRunsUnderLimits) {
    WriteFileBytes(In("loop.ps"), "%!PS\n{} loop\n");
    // Forty strings of 100 MB each: 4 GB without a limit.
    WriteFileBytes(In("hog.ps"), "%!PS\n/a [ 0 1 40 { pop 100000000 string } for ] def\n");
    // 9000 x 9000 points: 37500 x 37500 pixels at 300 dpi, 4 GB in colour.
    WriteFileBytes(In("huge.ps"), "%!PS\n<< /PageSize [9000 9000] >> setpagedevice showpage\n");
    // Ghostscript's time: the setting, unless --timeout says otherwise.
    ASSERT_EQ(RunVardeo("settings get RenderTimeout").output, "600\n");
    ASSERT_EQ(RunVardeo("settings set RenderTimeout 1").status, 0);
    EXPECT_EQ(RunVardeo("settings set RenderTimeout 0").status, 2);
    ASSERT_EQ(RunVardeo("settings get RenderTimeout").output, "1\n");
    struct Case {
        const char* name;
        std::string args;
        const char* message;
    } cases[] = {
        {"a document that never ends", "loop.ps", "did not finish within 1 s"},
        {"the same with more time", "--timeout 2 loop.ps", "did not finish within 2 s"},
        {"a document that eats memory", "hog.ps", "Ghostscript ended with status 1"},
        {"a page beyond the page limit", "--color huge.ps",
         "a page of 37500 x 37500 pixels at 300 x 300 dpi (4023 MiB) is larger than the limit of "
         "65500 pixels a side and 1024 MiB a page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(In("out.pdf"), "keep");
        const auto start = std::chrono::steady_clock::now();
        Outcome run = Render(c.args + " out.pdf");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_EQ(ReadFileBytes(In("out.pdf")), "keep");
        const pid_t group = GhostscriptGroup();
        ASSERT_GT(group, 0);
        EXPECT_TRUE(Eventually([&] { return !GroupRuns(group); }));
        EXPECT_TRUE(fs::is_empty(home.Tmp()));
        EXPECT_EQ(Names(dir),
                  (std::set<std::string>{"doc.ps", "hog.ps", "huge.ps", "loop.ps", "out.pdf"}));
        EXPECT_EQ(ReadFileBytes(home.Path() + "/gs.limit"),
                  std::to_string(CGhostscript::kAddressSpaceBytes / 1024) + "\n");
    }
}

// SIGINT, SIGTERM and SIGHUP end the job and then the process, by that
// signal, with Ghostscript and every file of the job gone; after SIGKILL,
// which nobody can handle, the kernel still ends Ghostscript.
TEST_F(RenderSafety, SignalsEndGhostscriptAndTheJob) {
    WriteFileBytes(In("loop.ps"), "%!PS\n{} loop\n");
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(::strsignal(signal));
        WriteFileBytes(In("out.pdf"), "keep");
        fs::remove(home.Path() + "/gs.pid");
        const pid_t vardeo = Spawn({In("loop.ps"), In("out.pdf")});
        ASSERT_TRUE(Eventually([&] { return GhostscriptGroup() > 0; }));
        const pid_t group = GhostscriptGroup();
        ASSERT_EQ(::kill(vardeo, signal), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(vardeo, &status, 0), vardeo);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(Eventually([&] { return !GroupRuns(group); }));
        EXPECT_EQ(ReadFileBytes(In("out.pdf")), "keep");
        if (signal == SIGKILL) {
            // Its files can only be left behind; they are cleared for the next case.
            for (const std::string& name : Names(dir))
                if (name.rfind(".out.pdf.", 0) == 0)
                    fs::remove(In(name));
            fs::remove_all(home.Tmp());
            fs::create_directory(home.Tmp());
            continue;
        }
        EXPECT_TRUE(fs::is_empty(home.Tmp()));
        EXPECT_EQ(Names(dir), (std::set<std::string>{"doc.ps", "loop.ps", "out.pdf"}));
    }
}

// The words of a failure reach the command's standard error, with the codes
// only as a detail: the plug-in's for a page it refuses, the writer's for a
// temporary directory it cannot use; `vardeo print` says the same.
TEST_F(RenderSafety, FailuresAreSaidInWords) {
    // One pixel wider than a JPEG can be; the PNM reader takes up to 65536.
    std::string wide = "P6\n65501 1\n255\n" + std::string(65501 * 3, '\x80');
    WriteFileBytes(In("wide.ppm"), wide);
    const std::string tooLong = "/" + std::string(300, 't');
    struct Case {
        const char* name;
        std::string command;
        const char* message;
    } cases[] = {
        {"render a page wider than a JPEG", "render --color wide.ppm out.pdf",
         "vardeo: render: wide.ppm: render plug-in: ImageProcessing failed: a page of 65501 x 1 "
         "pixels at "
         "300 x 300 dpi (0 MiB) is larger than the limit of 65500 pixels a side and 1024 MiB a "
         "page (0x8007000E, last error 8)\n"},
        {"print it", "print --color wide.ppm",
         "vardeo: print: wide.ppm: render plug-in: ImageProcessing failed: a page of 65501 x 1"},
        {"a temporary directory too long", "render doc.ps out.pdf",
         "vardeo: render: doc.ps: render plug-in: start of document failed: the temporary "
         "directory: "
         "302 characters long, at most 259: File name too long (last error 161)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool longTmp = std::string(c.name).find("too long") != std::string::npos;
        Outcome run = RunShell("cd " + ShellQuote(dir) + " && " +
                               (longTmp ? "TMPDIR=" + tooLong + " " : std::string()) +
                               ShellQuote(VardeoProgram()) + " " + c.command);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(In("out.pdf")));
        EXPECT_TRUE(fs::is_empty(home.Tmp()));
    }
}

// Every band height and the page pipeline on or off give the same bytes (the
// document's clock fixed by SOURCE_DATE_EPOCH): colour pages of several sizes,
// with blank bands among them, and bilevel pages from PostScript.
TEST_F(RenderSafety, EveryWayGivesTheSameBytes) {
    std::string ppm;
    for (auto [w, h] : {std::pair{301, 157}, std::pair{64, 64}, std::pair{203, 311}}) {
        ppm += "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool white = y < h / 3 || w == 64; // blank bands, and a blank page
                ppm.push_back(static_cast<char>(white ? 255 : (x * 7 + y) & 255));
                ppm.push_back(static_cast<char>(white ? 255 : (x ^ y) & 255));
                ppm.push_back(static_cast<char>(white ? 255 : (y * 3) & 255));
            }
    }
    WriteFileBytes(In("pages.ppm"), ppm);
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    for (const char* input : {"--color pages.ppm", "doc.ps"}) {
        SCOPED_TRACE(input);
        std::string first;
        for (const char* pipeline : {"0", "1"}) {
            ::setenv("VARDEO_PAGE_PIPELINE", pipeline, 1);
            for (int rows : {1, 7, 64, 4096}) {
                SCOPED_TRACE(std::string("pipeline ") + pipeline + ", bands of " +
                             std::to_string(rows));
                Outcome run =
                    Render("--band-rows " + std::to_string(rows) + " " + input + " out.pdf");
                ASSERT_EQ(run.status, 0) << run.output;
                const std::string bytes = ReadFileBytes(In("out.pdf"));
                if (first.empty()) {
                    first = bytes;
                    EXPECT_EQ(RunShell("qpdf --check " + ShellQuote(In("out.pdf"))).status, 0);
                }
                EXPECT_TRUE(bytes == first) << "the bytes differ";
            }
        }
    }
    ::unsetenv("VARDEO_PAGE_PIPELINE");
    ::unsetenv("SOURCE_DATE_EPOCH");
}

} // namespace
